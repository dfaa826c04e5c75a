/*
 * Shortens type names and formats identity texts in one pass without parsing templates:
 * "a::B<c::D, e::F>" becomes "B<D, F>".
 */
#include "actask/type_name.h"

namespace actask::util {

std::string long_name_of(std::string_view full) {
  std::string out;
  out.reserve(full.size());
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    if (c == ' ' || c == ',' || c == '<' || c == '>') {
      if (start != std::string_view::npos) {
        out.append(full.substr(start, i - start));
        start = std::string_view::npos;
      }
      out.push_back(c);
    } else if (c == ':') {
      // Drops the path component read so far; the second colon of "::" finds nothing left to drop.
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  // A name that ends the text has no delimiter to flush it: "a::B" yields its "B" here.
  if (start != std::string_view::npos) out.append(full.substr(start));
  return out;
}

std::string id_text(std::string_view short_type, const void* where) {
  return fmt::format("{}<{}>", short_type, address_text(where));
}

}  // namespace actask::util
