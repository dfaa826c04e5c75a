/*
 * Checks and repairs UTF-8 by stepping through bytes one sequence at a time. scan applies the
 * encoding rules at one position; the validity check stops at its first failure, while the lossy
 * conversion writes a replacement character and skips what scan consumed. Cutting to a byte limit
 * does not scan and relies on text that is valid already.
 */
#include "utf8.h"

namespace client_metrics::detail {

namespace {

struct Scan {
  std::size_t valid;    // length of the well-formed sequence, or 0
  std::size_t consumed; // bytes to replace by one U+FFFD when not well formed (maximal subpart)
};

// Reads the first byte without a size check, so callers must rule out empty text.
Scan scan(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {1, 1};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte (excludes overlongs, surrogates)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t i = 1;
  for (; i < n && i < text.size(); ++i) {
    unsigned char b = byte(i);
    bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {0, i};
  }
  // The text ended inside a sequence: E2 82 alone gives {0, 2}, so both bytes become one
  // replacement character.
  if (i < n) return {0, i};
  return {n, n};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) { return text.empty() ? 0 : scan(text).valid; }

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto n = utf8_sequence_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto s = scan(bytes);
    if (s.valid == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(0, s.valid));
    }
    bytes.remove_prefix(s.consumed);
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte cut off. If it is a continuation byte the cut splits a character,
  // so a two-byte character with a limit of 1 backs up to 0.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace client_metrics::detail
