/*
 * Runs the unsigned varint codec through tables of values and of malformed byte strings, each with
 * the exact encoding or error it must give, then feeds an encoded number to the incremental
 * decoder one byte at a time. Inputs are written as hex, so two characters stand for one byte and
 * half the string length is the expected byte count.
 */
#include "libp2p/varint.h"

#include <gtest/gtest.h>

#include <limits>

#include "hex.h"

namespace libp2p::varint {
namespace varint_test {

using test::from_hex;
using test::to_hex;

TEST(Varint, EncodesMinimallyAndRoundTrips) {
  struct Case {
    std::uint64_t value;
    const char* hex;
  };
  // Lengths change at 127/128, where a second byte becomes necessary. For 300, the low seven bits
  // are 0x2c, which with the continuation bit give ac, and 300 >> 7 leaves 02.
  const Case cases[] = {
      {0, "00"},       {1, "01"},           {127, "7f"},
      {128, "8001"},   {255, "ff01"},       {300, "ac02"},
      {16384, "808001"}, {(1ull << 63) - 1, "ffffffffffffffff7f"},
      {std::numeric_limits<std::uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_hex(encode(c.value)), c.hex);
    EXPECT_EQ(encoded_size(c.value), std::string_view(c.hex).size() / 2);
    auto decoded = decode(from_hex(c.hex), kMaxBytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->value, c.value);
    EXPECT_EQ(decoded->length, std::string_view(c.hex).size() / 2);
  }
}

TEST(Varint, DecodeStopsAtTheEndOfTheNumber) {
  // The trailing ff belongs to whatever follows the number, so it must be neither read as part of
  // it nor counted in the length.
  auto decoded = decode(from_hex("ac02ff"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->value, 300u);
  EXPECT_EQ(decoded->length, 2u);
}

TEST(Varint, RefusesMalformedInput) {
  struct Case {
    const char* hex;
    std::size_t max_bytes;
    VarintError error;
  };
  // 8100 carries the value 1 in its first byte and adds nothing with the second, so the shorter 01
  // is the one accepted form.
  const Case cases[] = {
      {"", kMultiformatsMaxBytes, VarintError::Truncated},
      {"80", kMultiformatsMaxBytes, VarintError::Truncated},
      {"ff80", kMultiformatsMaxBytes, VarintError::Truncated},
      {"8100", kMultiformatsMaxBytes, VarintError::NotMinimal},
      {"808000", kMaxBytes, VarintError::NotMinimal},
      // 2^63 needs ten bytes: above the multiformats limit, fine with the 64-bit one.
      {"80808080808080808001", kMultiformatsMaxBytes, VarintError::Overflow},
      // Past 64 bits in the tenth byte.
      {"ffffffffffffffffff02", kMaxBytes, VarintError::Overflow},
      // Eleven bytes.
      {"8080808080808080808001", kMaxBytes, VarintError::Overflow},
      // Limit reached with a continuation bit and no more input.
      {"ffffffffffffffffff", kMultiformatsMaxBytes, VarintError::Overflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto decoded = decode(from_hex(c.hex), c.max_bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
  EXPECT_EQ(to_string(VarintError::NotMinimal), "varint not minimal");
}

TEST(Varint, IncrementalDecoderMatchesWholeDecode) {
  Decoder decoder(kMaxBytes);
  const auto bytes = encode(1234567890123ull);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto done = decoder.push(bytes[i]);
    ASSERT_TRUE(done.has_value());
    // The value has 41 bits and so takes six bytes: push must report false five times and true on
    // the sixth.
    EXPECT_EQ(*done, i + 1 == bytes.size());
  }
  EXPECT_EQ(decoder.value(), 1234567890123ull);
  EXPECT_EQ(decoder.length(), bytes.size());
}

}  // namespace varint_test
}  // namespace libp2p::varint
