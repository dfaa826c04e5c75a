/*
 * Turns names and values into the application/x-www-form-urlencoded form used in a query string.
 * Pairs are joined in the order given, with each side escaped on its own.
 */
#include "client_metrics/form_encoding.h"

namespace client_metrics {

std::string form_urlencode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Bytes from 0x80 up are negative where char is signed and would index outside hex. Multi-byte
    // UTF-8 is escaped byte by byte: é, bytes C3 A9, becomes %C3%A9.
    auto b = static_cast<unsigned char>(c);
    bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    if (alnum || b == '*' || b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
  return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Once a pair is written, out holds at least its '=', so this test works even when the first
    // key and value are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(key);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace client_metrics
