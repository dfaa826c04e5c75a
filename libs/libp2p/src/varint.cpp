/*
 * Writes and reads unsigned 64-bit integers as seven-bit groups, lowest group first, where a set
 * high bit means that another byte follows. The encoders append to a vector. For reading, `decode`
 * feeds a `Decoder` one byte at a time until it reports the last byte or an error, so the format
 * checks sit in `push` alone.
 */
#include "libp2p/varint.h"

namespace libp2p::varint {

std::string_view to_string(VarintError e) {
  switch (e) {
    case VarintError::Truncated: return "varint truncated";
    case VarintError::Overflow: return "varint overflow";
    case VarintError::NotMinimal: return "varint not minimal";
  }
  return "varint error";
}

std::size_t encoded_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void encode(std::uint64_t value, std::vector<std::uint8_t>& out) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits: 300 gives 0xAC here, and the 2 left after the shift is
    // written last as 0x02.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::vector<std::uint8_t> encode(std::uint64_t value) {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_size(value));
  encode(value, out);
  return out;
}

platform::Result<bool, VarintError> Decoder::push(std::uint8_t byte) {
  if (count_ >= max_bytes_) return platform::fail(VarintError::Overflow);
  const unsigned shift = static_cast<unsigned>(7 * count_);
  const std::uint64_t group = byte & 0x7f;
  // The tenth byte may only carry the single top bit of a 64-bit value.
  if (shift == 63 && group > 1) return platform::fail(VarintError::Overflow);
  value_ |= group << shift;
  ++count_;
  if (byte & 0x80) return false;
  // A last group of zero adds nothing, so 80 00 is refused, while a lone 00 is the value zero.
  if (byte == 0 && count_ > 1) return platform::fail(VarintError::NotMinimal);
  return true;
}

platform::Result<Decoded, VarintError> decode(std::span<const std::uint8_t> input, std::size_t max_bytes) {
  Decoder decoder(max_bytes);
  for (std::uint8_t byte : input) {
    auto done = decoder.push(byte);
    if (!done) return platform::fail(done.error());
    // Input beyond the value is not looked at; the length tells the caller where it begins.
    if (*done) return Decoded{decoder.value(), decoder.length()};
  }
  // Ran out of input: past the limit it is an overflow whatever follows.
  if (decoder.length() >= max_bytes) return platform::fail(VarintError::Overflow);
  return platform::fail(VarintError::Truncated);
}

}  // namespace libp2p::varint
