#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

// Unsigned variable-length integers (LEB128 without sign): seven bits a byte, lowest group first,
// the top bit set on every byte but the last. Encodings must be minimal.
namespace libp2p::varint {

enum class VarintError {
  Truncated,   // input ended inside the number
  Overflow,    // more bytes than allowed, or a value above 64 bits
  NotMinimal,  // a trailing zero group: the same value has a shorter encoding
};

// "varint truncated", "varint overflow", "varint not minimal".
std::string_view to_string(VarintError e);

// Multiformats restrict their varints to 9 bytes (63 bits).
inline constexpr std::size_t kMultiformatsMaxBytes = 9;
// The largest a 64-bit value can need.
inline constexpr std::size_t kMaxBytes = 10;

[[nodiscard]] std::size_t encoded_size(std::uint64_t value);
void encode(std::uint64_t value, std::vector<std::uint8_t>& out);
[[nodiscard]] std::vector<std::uint8_t> encode(std::uint64_t value);

struct Decoded {
  std::uint64_t value;
  std::size_t length;  // bytes taken from the input
};

// Reads one varint from the front of `input`, using at most `max_bytes` bytes.
platform::Result<Decoded, VarintError> decode(std::span<const std::uint8_t> input,
                                              std::size_t max_bytes = kMultiformatsMaxBytes);

// Incremental decoder for reading a varint one byte at a time from a stream.
class Decoder {
 public:
  explicit Decoder(std::size_t max_bytes = kMultiformatsMaxBytes) : max_bytes_(max_bytes) {}
  // Feeds one byte. Returns true once the number is complete; an error ends decoding.
  platform::Result<bool, VarintError> push(std::uint8_t byte);
  [[nodiscard]] std::uint64_t value() const { return value_; }
  [[nodiscard]] std::size_t length() const { return count_; }

 private:
  std::size_t max_bytes_;
  std::size_t count_ = 0;
  std::uint64_t value_ = 0;
};

}  // namespace libp2p::varint
