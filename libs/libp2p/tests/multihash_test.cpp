/*
 * Checks the byte form of a multihash, which is a varint code, a varint digest length and the
 * digest, by building hashes, parsing them back and feeding the parser malformed bytes.
 */
#include "libp2p/multihash.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace libp2p {
namespace multihash_test {

using test::from_hex;
using test::to_hex;

TEST(Multihash, Sha256OfKnownInput) {
  const std::string text = "abc";
  auto hash = Multihash::sha2_256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(to_hex(hash.to_bytes()), "1220ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto back = Multihash::from_bytes(hash.to_bytes());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, hash);
}

// Code 00 and length 03 stand before the three data bytes, which are stored unhashed. One byte
// over the maximum is refused.
TEST(Multihash, IdentityKeepsTheDataAndLimitsItsSize) {
  auto hash = Multihash::identity(from_hex("0a0b0c"));
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(to_hex(hash->to_bytes()), "00030a0b0c");
  EXPECT_EQ(hash->code(), Multihash::kIdentity);
  std::vector<std::uint8_t> big(Multihash::kMaxDigestSize + 1);
  EXPECT_EQ(Multihash::identity(big).error(), Multihash::Error::DigestTooLong);
}

TEST(Multihash, RefusesMalformedBytes) {
  struct Case {
    const char* hex;
    Multihash::Error error;
  };
  // "0041" announces 65 bytes and holds none, yet the error is DigestTooLong, so the limit wins
  // over the absent data. "1202aabb" is consistent in itself, but a SHA-256 digest cannot have 2
  // bytes.
  const Case cases[] = {
      {"", Multihash::Error::Truncated},
      {"00", Multihash::Error::Truncated},
      {"00030a0b", Multihash::Error::Truncated},
      {"00020a0b0c", Multihash::Error::TrailingBytes},
      {"0041", Multihash::Error::DigestTooLong},
      {"1202aabb", Multihash::Error::InvalidDigestSize},
      {"8000", Multihash::Error::InvalidVarint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto hash = Multihash::from_bytes(from_hex(c.hex));
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error(), c.error);
  }
}

}  // namespace multihash_test
}  // namespace libp2p
