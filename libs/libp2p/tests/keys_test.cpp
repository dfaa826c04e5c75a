/*
 * Tests Ed25519 keys from their protobuf form to their signatures. Fixed vectors pin the exact
 * bytes of encodings and signatures, and generated keys cover round trips and refused signatures.
 * The refusal tests mostly start from the valid private encoding and damage one thing at a time,
 * so each error code can be tied to a single cause.
 */
#include "libp2p/keys.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace libp2p {
namespace keys_test {

using test::from_hex;
using test::to_hex;

// The published libp2p Ed25519 key-encoding vectors.
constexpr const char* kPrivateProtobuf =
    "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3"
    "cacf6010f0e42d474fce27e";
// 08 01 is the key type and 12 20 announces 32 key bytes. The private form announces 64 (hex 40):
// the secret half, then these same 32 public bytes.
constexpr const char* kPublicProtobuf = "080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";

TEST(Keys, ReadsAndWritesThePublishedVectors) {
  auto keypair = Keypair::decode_protobuf(from_hex(kPrivateProtobuf));
  ASSERT_TRUE(keypair.has_value()) << to_string(keypair.error());
  EXPECT_EQ(to_hex(keypair->encode_protobuf()), kPrivateProtobuf);
  EXPECT_EQ(to_hex(keypair->public_key().encode_protobuf()), kPublicProtobuf);

  auto pub = PublicKey::decode_protobuf(from_hex(kPublicProtobuf));
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(*pub, keypair->public_key());
}

TEST(Keys, SignsAsRfc8032) {
  // RFC 8032 section 7.1, test 1 (empty message).
  auto keypair = Keypair::from_secret(from_hex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
  ASSERT_TRUE(keypair.has_value());
  EXPECT_EQ(to_hex(keypair->public_key().bytes()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signatures are deterministic, so the result can be compared with fixed bytes.
  const auto signature = keypair->sign({});
  EXPECT_EQ(to_hex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
            "5141438e7a100b");
  EXPECT_TRUE(keypair->public_key().verify({}, signature));
}

TEST(Keys, VerifyRefusesAlteredMessageOrSignature) {
  const auto keypair = Keypair::generate();
  const std::vector<std::uint8_t> message{1, 2, 3};
  auto signature = keypair.sign(message);
  EXPECT_TRUE(keypair.public_key().verify(message, signature));
  EXPECT_FALSE(keypair.public_key().verify(std::vector<std::uint8_t>{1, 2, 4}, signature));
  // A signature one byte short is refused, not read past its end.
  EXPECT_FALSE(keypair.public_key().verify(message, std::span(signature).first(63)));
  // Changes the signature in place, so the checks that need it intact have to come before.
  signature[0] ^= 1;
  EXPECT_FALSE(keypair.public_key().verify(message, signature));
  // Signs afresh because the old signature is now damaged; the foreign key is then the only reason
  // for refusal.
  EXPECT_FALSE(Keypair::generate().public_key().verify(message, keypair.sign(message)));
}

TEST(Keys, GeneratedKeyPairsDifferAndRoundTrip) {
  const auto a = Keypair::generate();
  const auto b = Keypair::generate();
  EXPECT_NE(a, b);
  auto back = Keypair::decode_protobuf(a.encode_protobuf());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_key(), a.public_key());
  EXPECT_TRUE(std::ranges::equal(back->secret(), a.secret()));
}

TEST(Keys, RefusesBadEncodings) {
  auto pair_bytes = from_hex(kPrivateProtobuf);
  auto mismatched = pair_bytes;
  // Four header bytes and 32 secret bytes put the public half at 36 to 67, so this alters its last
  // byte.
  mismatched.at(67) ^= 1;  // public half no longer matches the secret half
  auto rsa = pair_bytes;
  rsa[1] = 0;
  auto short_data = from_hex("0801123f");
  // Takes 63 bytes to match the announced 3f. The protobuf is thus well formed and only the key
  // length is wrong.
  short_data.insert(short_data.end(), pair_bytes.begin() + 4, pair_bytes.end() - 1);
  auto extra_field = pair_bytes;
  // Appends field 3 as a varint, which the strict decoder does not ignore.
  extra_field.insert(extra_field.end(), {0x18, 0x01});
  auto duplicated_type = from_hex("0801");
  // Puts a second, equal type field in front: repetition alone is enough for refusal.
  duplicated_type.insert(duplicated_type.end(), pair_bytes.begin(), pair_bytes.end());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    KeyError error;
  };
  const Case cases[] = {
      {"mismatched halves", mismatched, KeyError::KeyPairMismatch},
      {"rsa type", rsa, KeyError::UnsupportedKeyType},
      {"63 data bytes", short_data, KeyError::InvalidKeyLength},
      {"unknown field", extra_field, KeyError::MalformedProtobuf},
      {"type twice", duplicated_type, KeyError::MalformedProtobuf},
      {"type only", from_hex("0801"), KeyError::MalformedProtobuf},
      {"truncated data", from_hex("08011240aabb"), KeyError::MalformedProtobuf},
      {"empty", {}, KeyError::MalformedProtobuf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keypair = Keypair::decode_protobuf(c.bytes);
    ASSERT_FALSE(keypair.has_value());
    EXPECT_EQ(keypair.error(), c.error);
  }
}

TEST(Keys, RefusesPublicKeysThatAreNotPoints) {
  // y = 2 has no x on the curve; the all-zero encoding is a small-order point.
  EXPECT_EQ(PublicKey::from_bytes(from_hex("0200000000000000000000000000000000000000000000000000000000000000")).error(),
            KeyError::InvalidPublicKey);
  EXPECT_EQ(PublicKey::from_bytes(std::vector<std::uint8_t>(32, 0)).error(), KeyError::InvalidPublicKey);
  // A wrong length has its own error, different from that of 32 bytes that are no usable point.
  EXPECT_EQ(PublicKey::from_bytes(std::vector<std::uint8_t>(31, 1)).error(), KeyError::InvalidKeyLength);
}

TEST(Keys, ErrorTextsCarryNoKeyMaterial) {
  auto mismatched = from_hex(kPrivateProtobuf);
  mismatched.at(67) ^= 1;
  const std::string text(to_string(Keypair::decode_protobuf(mismatched).error()));
  EXPECT_EQ(text, "key decoding failed: public key does not match the secret key");
  // These are the first hex digits of the secret half in kPrivateProtobuf, right after its header.
  EXPECT_EQ(text.find("7e0830"), std::string::npos);
}

}  // namespace keys_test
}  // namespace libp2p
