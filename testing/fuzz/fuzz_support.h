#pragma once

// What every fuzz target provides and may use. A target defines `fuzz_one` (one input) and
// `fuzz_seeds` (valid inputs made by our own encoders); fuzz_support.cpp supplies libFuzzer's entry
// points around them. Run with `-write_seeds=DIR` first, a target writes its seeds into DIR and
// exits: the seed corpus is always what the current encoders produce.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavrix_fuzz {

using Bytes = std::vector<std::uint8_t>;

void fuzz_one(std::span<const std::uint8_t> input);
std::vector<Bytes> fuzz_seeds();

// A broken property: prints what broke and aborts, so libFuzzer keeps the input.
[[noreturn]] void property_failed(std::string_view what, const char* file, int line);

// Splits the first byte off as a selector for targets that drive several decoders.
struct Selected {
  std::uint8_t selector;
  std::span<const std::uint8_t> rest;
};
inline Selected select(std::span<const std::uint8_t> input) {
  if (input.empty()) return {0, {}};
  return {input[0], input.subspan(1)};
}
inline Bytes prefixed(std::uint8_t selector, std::span<const std::uint8_t> body) {
  Bytes out{selector};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace tavrix_fuzz

#define FUZZ_CHECK(condition)                                                                     \
  do {                                                                                            \
    if (!(condition)) ::tavrix_fuzz::property_failed(#condition, __FILE__, __LINE__);             \
  } while (false)
