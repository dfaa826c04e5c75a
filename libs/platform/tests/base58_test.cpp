/*
 * Checks base58 encoding and decoding against fixed vectors, bad characters, the 132-byte limit on
 * decoded data and generated round trips.
 */
#include "platform/base58.h"

#include <gtest/gtest.h>

namespace platform::base58 {
namespace base58_test {

using Bytes = std::vector<std::uint8_t>;

TEST(Base58Test, EncodesKnownVectors) {
  struct Case { Bytes bytes; std::string text; };
  // Each leading zero byte becomes a 1; the rest is a number in base 58, with digits running from
  // 1 for zero to z for 57. So 0x3a, which is 58 = 1 * 58 + 0, gives 21.
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "1"},
      {{0x00, 0x00}, "11"},
      {{0x00, 0x01}, "12"},
      {{0x39}, "z"},
      {{0x3a}, "21"},
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "StV1DL6CwTryKyV"},
      {{0x00, 0x00, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    auto decoded = decode(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base58Test, RefusesCharactersOutsideTheAlphabet) {
  // The last text starts with valid digits, so a bad character must be found at the end too.
  for (std::string text : {"0", "O", "I", "l", "+", "/", " 2", "2 ", "\xc3\xa9", "1110"}) {
    auto decoded = decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(to_string(decoded.error()), "Invalid character found");
  }
}

TEST(Base58Test, LengthLimitCountsLeadingZeros) {
  Bytes max(132, 0xff);
  auto text = encode(max);
  ASSERT_TRUE(decode(text));
  EXPECT_EQ(decode(text)->size(), 132u);

  auto over = decode(text + "1");  // one more digit: needs more than 132 bytes
  ASSERT_FALSE(over);
  EXPECT_EQ(to_string(over.error()), "Invalid length");

  // 131 zero bytes and a 1 encode as 131 ones and a 2, which is exactly 132 bytes again; 133 ones
  // would make 133 zero bytes.
  Bytes zeros_and_value(132, 0);
  zeros_and_value.back() = 1;
  EXPECT_TRUE(decode(encode(zeros_and_value)));
  auto too_many_ones = decode(std::string(133, '1'));
  ASSERT_FALSE(too_many_ones);
  EXPECT_EQ(too_many_ones.error(), DecodeError::InvalidLength);
}

TEST(Base58Test, RoundTripsRandomBytes) {
  // The fixed seed makes each run use the same bytes.
  std::uint32_t state = 12345;
  for (int n = 0; n < 200; ++n) {
    Bytes bytes(static_cast<std::size_t>(n % 70));
    for (auto& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    // Forces a leading zero, which plain number conversion would lose.
    if (n % 3 == 0 && !bytes.empty()) bytes[0] = 0;
    auto decoded = decode(encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace base58_test
}  // namespace platform::base58
