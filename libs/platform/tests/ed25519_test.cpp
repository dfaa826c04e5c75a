/*
 * Checks Ed25519 signing and verification against published vectors, against libsodium, and at the
 * limits of what is accepted. The table holds hex strings; hex and arr turn them into bytes, and
 * sign and verify pick the library call from the form of the row, so one parameterised test covers
 * all three forms. Later tests take keys from the same table by position, so the order of its rows
 * matters: VerificationIsStrict, for one, checks the signature of row 0 as a plain one over an
 * empty message.
 */
#include "platform/ed25519.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

namespace ed25519_test {

using namespace platform::ed25519;
using Bytes = std::vector<std::uint8_t>;

// Takes two digits per byte, so "af82" gives af 82. The bound i + 1 < size() drops an odd last
// digit and, unlike size() - 1, cannot wrap round on an empty string. A pair that does not start
// with a hex digit makes std::stoul throw.
Bytes hex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}
// A wrong length is reported but does not stop the test, since ASSERT needs a function returning
// void. The copy is therefore limited to the shorter length, and missing bytes stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view s) {
  const auto b = hex(s);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}
// Takes the characters themselves as bytes, where hex decodes digits: text("foo") equals
// hex("666f6f").
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Plain signs the message with no prefix. Ctx and Ph put dom2 in front, with phflag 0 and 1, and
// Ph signs the SHA-512 hash of the message instead of the message.
enum class Form { Plain, Ctx, Ph };

// The strings after the form are hex. The name ends up in the test's name, so it must be unique
// and made of letters, digits or underscores. The context is not used for Plain.
struct Vector {
  const char* name;
  Form form;
  const char* secret;
  const char* public_key;
  const char* message;
  const char* context;
  const char* signature;
};

// RFC 8032 §7.1 tests 1-3, §7.2 and §7.3.
const Vector kVectors[] = {
    {"test1", Form::Plain, "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test2", Form::Plain, "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72", "",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", Form::Plain, "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82", "",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"foo", Form::Ctx, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8", "666f6f",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b21f4b888e4e7edb0d"},
    {"bar", Form::Ctx, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8", "626172",
     "fc60d5872fc46b3aa69f8b5b4351d5808f92bcc044606db097abab6dbcb1aee3216c48e8b3b66431b5b186d1d28f8ee15a5ca2df6668346291c2043d4eb3e90d"},
    {"foo2", Form::Ctx, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "508e9e6882b979fea900f62adceaca35", "666f6f",
     "8b70c1cc8310e1de20ac53ce28ae6e7207f33c3295e03bb5c0732a1d20dc64908922a8b052cf99b7c4fe107a5abb5b2c4085ae75890d02df26269d8945f84b0b"},
    {"foo3", Form::Ctx, "ab9c2853ce297ddab85c993b3ae14bcad39b2c682beabc27d6d4eb20711d6560",
     "0f1d1274943b91415889152e893d80e93275a1fc0b65fd71b4b0dda10ad7d772", "f726936d19c800494e3fdaff20b276a8", "666f6f",
     "21655b5f1aa965996b3f97b3c849eafba922a0a62992f73b3d1b73106a84ad85e9b86a7b6005ea868337ff2d20a7f5fbd4cd10b0be49a68da2b2e0dc0ad8960f"},
    {"abc", Form::Ph, "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263", "",
     "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406"},
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const Vector& c, std::ostream* os) { *os << c.name; }
class Rfc8032 : public ::testing::TestWithParam<Vector> {};

// Dereferences the results unchecked, so the context of a row must be short enough to be accepted.
// The return after the switch is reached only by a value outside the enum.
Signature sign(const SigningKey& key, const Vector& v) {
  const auto message = hex(v.message);
  const auto context = hex(v.context);
  switch (v.form) {
    case Form::Plain:
      return key.sign(message);
    case Form::Ctx:
      return *key.sign_ctx(message, context);
    case Form::Ph:
      return *key.sign_prehashed(message, context);
  }
  return {};
}

// The message is a parameter of its own, so that a caller can pass a changed one while form and
// context still come from the row.
platform::Result<void, SignatureError> verify(const VerifyingKey& key, const Vector& v, const Signature& sig,
                                              const Bytes& message) {
  const auto context = hex(v.context);
  switch (v.form) {
    case Form::Plain:
      return key.verify(sig, message);
    case Form::Ctx:
      return key.verify_ctx(sig, message, context);
    case Form::Ph:
      return key.verify_prehashed(sig, message, context);
  }
  return {};
}

// Signatures can be compared byte for byte because Ed25519 derives its nonce from the key and the
// message, not from random data.
TEST_P(Rfc8032, SignsAndVerifiesTheVector) {
  const Vector& v = GetParam();
  const SigningKey key(arr<32>(v.secret));
  EXPECT_EQ(key.public_key(), arr<32>(v.public_key));
  const auto sig = sign(key, v);
  EXPECT_EQ(sig, arr<64>(v.signature));

  auto vk = VerifyingKey::from_bytes(arr<32>(v.public_key));
  ASSERT_TRUE(vk.has_value());
  EXPECT_TRUE(verify(*vk, v, sig, hex(v.message)).has_value());

  // Appending a byte changes the message whatever its length, even an empty one, where there would
  // be no bit to flip.
  auto changed = hex(v.message);
  changed.push_back(0);
  EXPECT_FALSE(verify(*vk, v, sig, changed).has_value());
  auto flipped = sig;
  // Byte 5 lies in R, the first 32 bytes; S fills the other 32.
  flipped[5] ^= 1;
  EXPECT_FALSE(verify(*vk, v, flipped, hex(v.message)).has_value());
}

// The generator gives names such as Vectors/Rfc8032.SignsAndVerifiesTheVector/test1, so one vector
// can be chosen by a filter.
INSTANTIATE_TEST_SUITE_P(Vectors, Rfc8032, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ed25519, ContextSeparatesTheForms) {
  // The same key and message under another context, another phflag or no domain at all must not
  // verify: the signature binds dom2 in full.
  const SigningKey key(arr<32>(kVectors[3].secret));
  const auto vk = *VerifyingKey::from_bytes(key.public_key());
  const auto msg = hex(kVectors[3].message);
  const auto foo = text("foo");
  const auto sig = *key.sign_ctx(msg, foo);
  EXPECT_TRUE(vk.verify_ctx(sig, msg, foo).has_value());
  EXPECT_FALSE(vk.verify_ctx(sig, msg, text("bar")).has_value());
  // The context is the right one here, so only the phflag and the hashing of the message differ.
  EXPECT_FALSE(vk.verify_prehashed(sig, msg, foo).has_value());
  EXPECT_FALSE(vk.verify(sig, msg).has_value());
}

// libsodium's prehashed calls take no context, so the empty one is the only case they can confirm.
// Each side must accept what the other signed.
TEST(Ed25519, PrehashedWithEmptyContextMatchesLibsodium) {
  const SigningKey key(arr<32>(kVectors[0].secret));
  Bytes message(1000);
  // The cast wraps modulo 256: index 37 gives 259, stored as 3. At 1000 bytes the message spans
  // several SHA-512 blocks.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);

  // libsodium's secret key is 64 bytes: the 32-byte seed followed by the public key.
  std::array<std::uint8_t, 64> sk{};
  std::copy(key.secret().begin(), key.secret().end(), sk.begin());
  std::copy(key.public_key().begin(), key.public_key().end(), sk.begin() + 32);
  crypto_sign_ed25519ph_state state;
  crypto_sign_ed25519ph_init(&state);
  crypto_sign_ed25519ph_update(&state, message.data(), message.size());
  Signature theirs{};
  crypto_sign_ed25519ph_final_create(&state, theirs.data(), nullptr, sk.data());

  const auto ours = *key.sign_prehashed(message, {});
  EXPECT_EQ(ours, theirs);

  const auto vk = *VerifyingKey::from_bytes(key.public_key());
  EXPECT_TRUE(vk.verify_prehashed(theirs, message, {}).has_value());
  // The state was used up by creating the signature, so it must be initialised again before the
  // same message is hashed for verification.
  crypto_sign_ed25519ph_init(&state);
  crypto_sign_ed25519ph_update(&state, message.data(), message.size());
  EXPECT_EQ(crypto_sign_ed25519ph_final_verify(&state, ours.data(), key.public_key().data()), 0);
}

// dom2 stores the context length in one byte, so 255 is the longest that can be encoded.
TEST(Ed25519, ContextOfAtMost255Bytes) {
  const SigningKey key(arr<32>(kVectors[0].secret));
  const auto vk = *VerifyingKey::from_bytes(key.public_key());
  const Bytes msg = text("m");
  const Bytes longest(255, 'c');
  const Bytes too_long(256, 'c');

  auto sig = key.sign_prehashed(msg, longest);
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(vk.verify_prehashed(*sig, msg, longest).has_value());

  for (auto result : {key.sign_prehashed(msg, too_long), key.sign_ctx(msg, too_long)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), SignatureError::Kind::ContextTooLong);
  }
  // The signature is valid for the longest context. The expected kind shows that the length is
  // reported, not a mismatch.
  auto refused = vk.verify_prehashed(*sig, msg, too_long);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SignatureError::Kind::ContextTooLong);
}

TEST(Ed25519, PublicKeyMustBeACanonicalPointOutsideTheSmallSubgroup) {
  PublicKeyBytes identity{};
  identity[0] = 1;
  // The encoding is little-endian and p = 2^255 - 19 is ed ff ... ff 7f, so adding one changes
  // just the first byte, to ee. Reduced modulo p this is y = 1, the identity again under a second
  // encoding.
  PublicKeyBytes non_canonical_identity;  // y = p + 1
  non_canonical_identity.fill(0xff);
  non_canonical_identity[0] = 0xee;
  non_canonical_identity[31] = 0x7f;
  PublicKeyBytes not_on_curve{};
  not_on_curve[0] = 2;  // y = 2 has no x on the curve
  for (const auto& bytes : {identity, non_canonical_identity, not_on_curve, PublicKeyBytes{}}) {
    auto key = VerifyingKey::from_bytes(bytes);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind(), SignatureError::Kind::InvalidPublicKey);
  }
}

TEST(Ed25519, VerificationIsStrict) {
  const Vector& v = kVectors[0];
  const auto vk = *VerifyingKey::from_bytes(arr<32>(v.public_key));
  const auto sig = arr<64>(v.signature);
  const Bytes message;
  ASSERT_TRUE(vk.verify(sig, message).has_value());

  // S + L verifies under the lax reading of RFC 8032; here it must not.
  auto malleated = sig;
  // Adds L to S, the upper half of the signature, byte by byte from the lowest. The first step is
  // 0x5f + 0xed = 0x14c, which stores 0x4c and carries 1.
  unsigned carry = 0;
  // L, the order of the base point, with its lowest byte first.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = malleated[32 + i] + kOrder[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L and L is below 2^253, so the sum fits in 32 bytes; a carry left over would mean
  // it had been cut off.
  ASSERT_EQ(carry, 0u);
  // L times the base point is the identity, so S + L satisfies the same equation, and only a range
  // check on S can refuse it.
  EXPECT_FALSE(vk.verify(malleated, message).has_value());

  // R of small order (the identity) with any S.
  Signature small_r{};
  // S stays zero, which is in range, so the bound on S cannot be the reason for the refusal.
  small_r[0] = 1;
  EXPECT_FALSE(vk.verify(small_r, message).has_value());
}

TEST(Ed25519, SmallOrderEncodingsAreRecognised) {
  // The small-order points, each checked here to reach the identity after three doublings.
  const char* kPoints[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  PublicKeyBytes identity{};
  identity[0] = 1;
  for (const char* text : kPoints) {
    auto p = arr<32>(text);
    // Three doublings multiply by 8, the cofactor, which brings every point of order 1, 2, 4 or 8
    // to the identity.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(crypto_core_ed25519_add(p.data(), p.data(), p.data()), 0) << text;
    EXPECT_EQ(p, identity) << text;
    // Decoded afresh, because the doublings overwrote p.
    auto point = arr<32>(text);
    EXPECT_TRUE(detail::has_small_order(point.data())) << text;
    // The top bit is the sign of x. Negating a point keeps its order, so the check must hold with
    // the bit set as well.
    point[31] |= 0x80;
    EXPECT_TRUE(detail::has_small_order(point.data())) << text;
    EXPECT_FALSE(VerifyingKey::from_bytes(arr<32>(text)).has_value()) << text;
  }
  // The reverse check: ordinary public keys must not be taken for small-order points.
  for (const auto& v : kVectors) EXPECT_FALSE(detail::has_small_order(arr<32>(v.public_key).data())) << v.name;
}

}  // namespace ed25519_test
