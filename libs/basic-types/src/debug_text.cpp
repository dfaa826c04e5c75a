/*
 * Turns text into a double-quoted form in which quotes, backslashes and unprintable characters
 * appear as escapes. The text is walked one UTF-8 sequence at a time; each decoded code point is
 * looked up in sorted range tables and then either copied through unchanged or written as an
 * escape. A malformed sequence uses up a single byte, so the walk advances on every step.
 */
#include "basic_types/debug_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "unicode_tables.h"

namespace basic_types {

namespace {

template <std::size_t N>
bool in_ranges(const std::array<unicode::CodePointRange, N>& table, char32_t c) {
  // The search stops at the first range starting after c, so only the range just before it can
  // contain c. When the search stops at begin(), no range starts at or below c and there is
  // nothing to step back to.
  auto it = std::upper_bound(table.begin(), table.end(), c,
                             [](char32_t value, const unicode::CodePointRange& r) { return value < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

// One UTF-8 sequence at text[i]: its code point and length, or none (and one byte) when malformed.
std::pair<std::optional<char32_t>, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {std::nullopt, 1};
  }
  // A sequence cut short by the end of the text uses up only its first byte; the rest are then
  // judged on their own.
  if (i + len > text.size()) return {std::nullopt, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6) | 0x29
    // = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms are refused through min: C0 80 yields 0, below the 0x80 a two-byte form must
  // reach. Surrogates and values past the last code point are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, 1};
  return {cp, len};
}

}  // namespace

bool printable(char32_t code_point) { return !in_ranges(unicode::kUnprintable, code_point); }

bool combining_mark(char32_t code_point) { return in_ranges(unicode::kCombiningMarks, code_point); }

std::string quoted(std::string_view text, CombiningMarks marks) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [decoded, len] = decode_utf8(text, i);
    // A malformed byte borrows U+FFFD for its escape. The test of decoded below keeps it apart
    // from a genuine U+FFFD in the text, which is printable and copied as it is.
    const char32_t cp = decoded.value_or(0xFFFD);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (!decoded || !printable(cp) || (marks == CombiningMarks::escaped && combining_mark(cp))) {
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

std::string quoted(std::string_view text) { return quoted(text, CombiningMarks::shown); }

}  // namespace basic_types
