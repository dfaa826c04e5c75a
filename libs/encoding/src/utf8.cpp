#include <fmt/format.h>

#include "encoding/serialize.h"

namespace encoding::detail {

namespace {

// Length of the invalid sequence starting at `i`: the longest prefix that could still have begun a
// valid character (at least 1), or 0 when the input ends inside a sequence that was valid so far.
std::size_t invalid_length(std::span<const std::uint8_t> s, std::size_t i, std::size_t need,
                           std::uint8_t lo, std::uint8_t hi) {
  // The second byte has a narrowed range (no overlongs, surrogates or values above U+10FFFF).
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = s[i + k];
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return k;
  }
  return need + 1;  // valid
}

}  // namespace

std::optional<std::string> utf8_error(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    const std::size_t n = invalid_length(s, i, need, lo, hi);
    if (n == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (n <= need) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", n, i);
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace encoding::detail
