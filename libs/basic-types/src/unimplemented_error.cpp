#include "basic_types/unimplemented_error.h"

#include <fmt/format.h>

namespace basic_types {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_string(const UnimplementedError& e) { return "UnimplementedError(" + quoted(e.what) + ")"; }

}  // namespace basic_types
