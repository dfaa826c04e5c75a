#include "compiler_backend/debug_text.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace compiler_backend {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Code points shown escaped although they are assigned: controls, format characters, separators
// other than the plain space, and combining marks (which would otherwise attach to the quote).
constexpr std::array<Range, 22> kEscaped = {{
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
    {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202E}, {0x205F, 0x206F},
    {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
}};

bool shown_escaped(char32_t c) {
  for (const auto& [lo, hi] : kEscaped) {
    if (c >= lo && c <= hi) return true;
  }
  if ((c & 0xFFFE) == 0xFFFE) return true;  // noncharacters U+xxFFFE, U+xxFFFF
  if (c >= 0xE000 && c <= 0xF8FF) return true;  // private use
  if (c >= 0xF0000) return true;  // supplementary private use
  return false;
}

// Decodes one UTF-8 sequence at text[i]; on malformed input yields U+FFFD and one byte.
std::pair<char32_t, std::size_t> decode_one(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > text.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

}  // namespace

std::string quoted_debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, len] = decode_one(text, i);
    const bool malformed = cp == 0xFFFD && text.substr(i, len) != "\xEF\xBF\xBD";
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (malformed || shown_escaped(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace compiler_backend
