/*
 * Checks how a request becomes signed bytes and how a receiver turns them back into a user id, a
 * request and a timestamp. The tests on the Signing fixture freeze the wall clock, so the
 * timestamp inside the signed bytes is known and can be compared byte for byte. Signing takes the
 * key pair and context from the credentials; verification takes the public key from the message,
 * and its context must match the signer's. The remaining tests pin the rules for a signing context
 * and one signature made under the default context.
 */
#include "vzk_runtime/authentication_message.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "encoding/codec.h"
#include "platform/ed25519.h"
#include "testing/capturing_recorder.h"

namespace authentication_message_test {

using namespace std::chrono;
using vzk_runtime::AuthenticationError;
using vzk_runtime::AuthenticationMessage;
using vzk_runtime::UserCredentials;
using Bytes = std::vector<std::uint8_t>;

// 2024-08-28T12:30:45Z
const platform::WallClock::TimePoint kNow{seconds(1724848245)};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Views the characters without copying them, so the text behind the view must outlive the span. It
// is used here on the default signing context.
std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// No context is passed, so these credentials sign under the default one; the blob test relies on
// that when it verifies with kDefaultSigningContext.
UserCredentials credentials() {
  return UserCredentials(*user_keypair::PublicPrivateKey::generate_from_seed(bytes_of("abc")));
}

// Installs a fixed wall clock for the length of each test. The declaration order matters: scoped_
// is initialised from clock_, so clock_ must come first, and on teardown scoped_ goes before the
// pointer it was built from. Tests keep using clock_ to move the time that signing and
// verification see.
class Signing : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FixedWallClock> clock_ = std::make_shared<platform::FixedWallClock>(kNow);
  platform::ScopedWallClock scoped_{clock_};
};

TEST_F(Signing, BlobSignsToTimestampedFixedWidthBytes) {
  const auto creds = credentials();
  auto signed_blob = AuthenticationMessage<Bytes>::create(creds, bytes_of("abc"));
  ASSERT_TRUE(signed_blob.has_value());

  // The signed bytes use eight-byte little-endian lengths: 0x14 is 20, the number of characters in
  // "2024-08-28T12:30:45Z". The request follows the timestamp directly, with its own eight-byte
  // length 3 before "abc", so the whole is 8 + 20 + 8 + 3 = 39 bytes.
  Bytes expected = {0x14, 0, 0, 0, 0, 0, 0, 0};
  for (char c : std::string_view("2024-08-28T12:30:45Z")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0x03, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63});
  EXPECT_EQ(signed_blob->message, expected);

  const auto& pk = creds.key_pair()->public_key().as_bytes();
  EXPECT_EQ(signed_blob->public_key, Bytes(pk.begin(), pk.end()));
  ASSERT_EQ(signed_blob->authentication_token.size(), 64u);

  // In the envelope the three byte sequences carry variable-length lengths.
  auto wire = encoding::MessageCodec{}.encode(*signed_blob);
  ASSERT_TRUE(wire.has_value());
  // After the leading zero byte come key, token and message, each behind a length that fits one
  // byte here: 0x20 is 32, 0x40 is 64 and 0x27 is 39, the size of the signed bytes. The signed
  // bytes keep their inner eight-byte lengths, since they travel as an opaque sequence.
  Bytes envelope = {0x00, 0x20};
  envelope.insert(envelope.end(), pk.begin(), pk.end());
  envelope.push_back(0x40);
  envelope.insert(envelope.end(), signed_blob->authentication_token.begin(), signed_blob->authentication_token.end());
  envelope.push_back(0x27);
  envelope.insert(envelope.end(), expected.begin(), expected.end());
  EXPECT_EQ(*wire, envelope);
  auto back = encoding::MessageCodec{}.decode<AuthenticationMessage<Bytes>>(*wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *signed_blob);

  // The token verifies over the signed bytes under the signing context; one changed byte fails.
  platform::ed25519::Signature token;
  // The copy into the fixed-size signature relies on the size assertion above, which ends the test
  // unless the token has exactly 64 bytes.
  std::copy(signed_blob->authentication_token.begin(), signed_blob->authentication_token.end(), token.begin());
  const auto& key = creds.key_pair()->public_key();
  EXPECT_TRUE(key.verify_with_context(token, signed_blob->message, span_of(vzk_runtime::kDefaultSigningContext)));
  // One index for each region of the signed bytes: 0 is the low byte of the timestamp's length, 10
  // is the third character of the timestamp (the text starts at 8), and the last is the final byte
  // of the request. A token that left out one of these regions would still verify after the
  // change.
  for (std::size_t i : {std::size_t{0}, std::size_t{10}, expected.size() - 1}) {
    auto changed = signed_blob->message;
    changed[i] ^= 0x01;
    EXPECT_FALSE(key.verify_with_context(token, changed, span_of(vzk_runtime::kDefaultSigningContext))) << i;
  }
}

// A request type whose encoding can be observed. The counter is static, so all instances and tests
// share it, and each test that reads it resets it first.
struct CountedRequest {
  static inline int encoded = 0;
  std::string text;
};
template <encoding::WireWriter W>
void encode(W& w, const CountedRequest& r) {
  // Counts passes, not requests: a codec that walks the value twice, say to measure and then to
  // write, adds two for one request.
  ++CountedRequest::encoded;
  w.put(r.text);
}

TEST_F(Signing, WithoutAKeyPairNothingIsWritten) {
  CountedRequest::encoded = 0;
  // Default credentials hold no key pair. The refusal must come before the request is encoded,
  // which the untouched counter shows below.
  auto refused = AuthenticationMessage<CountedRequest>::create(UserCredentials(), CountedRequest{"x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AuthenticationError::PasswordAuthenticationNotSupported);
  EXPECT_EQ(fmt::format("{}", refused.error()), "password authentication not supported");
  EXPECT_EQ(CountedRequest::encoded, 0);
}

TEST_F(Signing, TextFieldsAndTimeFractionsTakeFixedWidthLengths) {
  // A fraction lengthens the timestamp from 20 to 27 characters, the point plus six digits, so the
  // first length byte becomes 27 and the request moves back by seven bytes.
  clock_->set(kNow + 123456us);
  CountedRequest::encoded = 0;
  auto signed_request = AuthenticationMessage<CountedRequest>::create(credentials(), CountedRequest{"hi"});
  ASSERT_TRUE(signed_request.has_value());
  // Asks only for more than zero, which leaves the number of encoding passes open.
  EXPECT_GT(CountedRequest::encoded, 0);
  Bytes expected = {27, 0, 0, 0, 0, 0, 0, 0};
  for (char c : std::string_view("2024-08-28T12:30:45.123456Z")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'});
  EXPECT_EQ(signed_request->message, expected);
}

TEST_F(Signing, SigningsAtDifferentTimesDiffer) {
  const auto creds = credentials();
  auto first = AuthenticationMessage<Bytes>::create(creds, bytes_of("abc"));
  // One millisecond is enough to change the timestamp text, and with it the message and the token,
  // although key and request stay the same.
  clock_->advance(1ms);
  auto second = AuthenticationMessage<Bytes>::create(creds, bytes_of("abc"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->message, second->message);
  EXPECT_NE(first->authentication_token, second->authentication_token);
  EXPECT_EQ(first->public_key, second->public_key);
}

TEST_F(Signing, ReceiverCheckGivesTheSignersUserId) {
  const auto creds = credentials();
  auto signed_blob = AuthenticationMessage<Bytes>::create(creds, bytes_of("abc"));
  ASSERT_TRUE(signed_blob.has_value());

  // The check works from the message alone: the user id is derived from the public key it carries,
  // and the request and timestamp are decoded from the signed bytes.
  auto verified = vzk_runtime::verify_authentication_message(*signed_blob);
  ASSERT_TRUE(verified.has_value()) << vzk_runtime::to_string(verified.error());
  EXPECT_EQ(verified->user_id,
            user_keypair::UserId::from_public_key(creds.key_pair()->public_key().as_bytes()));
  EXPECT_EQ(verified->request.message, bytes_of("abc"));
  EXPECT_EQ(verified->request.timestamp, kNow);

  struct Case {
    const char* name;
    AuthenticationMessage<Bytes> message;
    AuthenticationError error;
  };
  // Each variant spoils one thing and keeps the original token or key otherwise. Here the last
  // byte turns from 'c' (0x63) to 'b' (0x62), so the bytes still decode as a valid request and
  // only the signature can refuse them.
  auto tampered = *signed_blob;
  tampered.message.back() ^= 1;
  auto short_token = *signed_blob;
  short_token.authentication_token.pop_back();
  auto no_point = *signed_blob;
  // Keeps the right length of 32 bytes, but the value encodes no point on the curve, so the
  // refusal is about the key itself and not about a signature mismatch.
  no_point.public_key.assign(32, 0);
  no_point.public_key[0] = 2;
  auto short_key = *signed_blob;
  short_key.public_key.pop_back();
  auto other_signer = *signed_blob;
  // This key is well formed and merely belongs to someone else, so the error is a failed
  // authentication and not an invalid key.
  const auto other = *user_keypair::PublicPrivateKey::generate_from_seed(bytes_of("other"));
  const auto& other_key = other.public_key().as_bytes();
  other_signer.public_key.assign(other_key.begin(), other_key.end());
  const Case cases[] = {
      {"tampered", tampered, AuthenticationError::FailedPubKeyAuthentication},
      {"short token", short_token, AuthenticationError::FailedPubKeyAuthentication},
      {"other signer", other_signer, AuthenticationError::FailedPubKeyAuthentication},
      {"no point", no_point, AuthenticationError::InvalidAuthenticationKeys},
      {"short key", short_key, AuthenticationError::InvalidAuthenticationKeys},
  };
  for (const auto& c : cases) {
    auto refused = vzk_runtime::verify_authentication_message(c.message);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }

  // Another context does not verify.
  const std::string other_context(64, 'x');
  // The context has a valid length and valid characters, so the refusal comes from the signature,
  // which covers the context.
  EXPECT_EQ(vzk_runtime::verify_authentication_message(*signed_blob, other_context),
            std::unexpected(AuthenticationError::FailedPubKeyAuthentication));

  // Signed bytes that are not a timestamped request of the expected type.
  auto one_byte = AuthenticationMessage<std::uint8_t>::create(creds, 5);
  ASSERT_TRUE(one_byte.has_value());
  // Reuses key, token and bytes unchanged under another request type, so the signature holds and
  // the failure comes from decoding. After the timestamp only the single byte 5 is left, while a
  // string needs an eight-byte length first.
  const AuthenticationMessage<std::string> as_text{one_byte->public_key, one_byte->authentication_token,
                                                   one_byte->message};
  EXPECT_EQ(vzk_runtime::verify_authentication_message(as_text),
            std::unexpected(AuthenticationError::MessageDeserialization));

  // Stale by the time it is checked.
  clock_->advance(31s);
  // The message was signed at kNow, so it is now 31 seconds old, although its signature is still
  // good. This step stays last because the clock is not set back, and the earlier cases need a
  // fresh timestamp.
  EXPECT_EQ(vzk_runtime::verify_authentication_message(*signed_blob),
            std::unexpected(AuthenticationError::InvalidTimestamp));
}

TEST_F(Signing, CredentialsCarryTheirSigningContext) {
  const std::string context(64, 'q');
  // The key pair is the usual one, so the context is the only difference from credentials().
  auto creds = UserCredentials::create(credentials().key_pair(), context);
  ASSERT_TRUE(creds.has_value());
  auto signed_blob = AuthenticationMessage<Bytes>::create(*creds, bytes_of("abc"));
  ASSERT_TRUE(signed_blob.has_value());
  // The context is not taken from the message: the receiver has to pass the one the signer used,
  // and leaving it out means the default, which fails below.
  EXPECT_TRUE(vzk_runtime::verify_authentication_message(*signed_blob, context).has_value());
  EXPECT_EQ(vzk_runtime::verify_authentication_message(*signed_blob),
            std::unexpected(AuthenticationError::FailedPubKeyAuthentication));
}

TEST_F(Signing, CopiesOfOneCredentialSignOnManyThreadsAtOnce) {
  const auto creds = credentials();
  // Serves as the reference for all threads. The clock stands still and Ed25519 signatures are
  // deterministic, so the same key, context and request must give the same message and token each
  // time.
  const auto expected = AuthenticationMessage<Bytes>::create(creds, bytes_of("abc"));
  ASSERT_TRUE(expected.has_value());
  // Sized before the threads start and not resized afterwards, because each thread holds a
  // reference to its own element. No two threads write the same element, so no lock is needed.
  std::vector<std::optional<AuthenticationMessage<Bytes>>> results(4);
  {
    // The inner block makes the jthreads join when the vector is destroyed, so the results are
    // read only after the last write.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      // Each thread signs with its own copy of the credentials; whatever state the copies share is
      // used from several threads at once.
      threads.emplace_back([copy = creds, &result] {
        for (int i = 0; i < 20; ++i) {
          auto signed_blob = AuthenticationMessage<Bytes>::create(copy, bytes_of("abc"));
          if (!signed_blob) return;
          result = std::move(*signed_blob);
        }
      });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, *expected);
  }
}

TEST(UserCredentials, SigningContextMustBe64PrintableAsciiCharacters) {
  EXPECT_EQ(UserCredentials().signing_context(), "tavrix.client.signed-request.ed25519ph.context.v1.00000000000000");
  EXPECT_FALSE(UserCredentials().key_pair().has_value());
  // '~' (0x7e) and the space (0x20) are the two ends of the printable ASCII range, so both must be
  // accepted.
  const std::string ok(64, '~');
  EXPECT_TRUE(UserCredentials::create(std::nullopt, ok).has_value());
  EXPECT_TRUE(UserCredentials::create(std::nullopt, std::string(64, ' ')).has_value());
  // The first three fail on length: 0, 63 and 65. The others are exactly 64 bytes and fail on
  // content: tab, 0x7f just past '~', a two-byte UTF-8 character after 62 others, and a NUL. The
  // NUL is built with a count because a literal "\0" would convert to an empty string.
  for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'), ok.substr(1) + "\t",
                                 ok.substr(1) + "\x7f", ok.substr(2) + "\xc3\xa9", ok.substr(1) + std::string(1, '\0')}) {
    auto refused = UserCredentials::create(std::nullopt, bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().to_string(), "signing context must be 64 printable ASCII characters");
  }
}

TEST(SigningContext, DefaultContextSignatureOfTheRfcPrehashVector) {
  // RFC 8032's Ed25519ph key and message, signed under the default context.
  const platform::ed25519::SecretKey secret = {0x83, 0x3f, 0xe6, 0x24, 0x09, 0x23, 0x7b, 0x9d, 0x62, 0xec, 0x77,
                                               0x58, 0x75, 0x20, 0x91, 0x1e, 0x9a, 0x75, 0x9c, 0xec, 0x1d, 0x19,
                                               0x75, 0x5b, 0x7d, 0xa9, 0x01, 0xb9, 0x6d, 0xca, 0x3d, 0x42};
  // Works on the signing key directly, without credentials, clock or message layout, so a failure
  // here points at the signature scheme or the context.
  const platform::ed25519::SigningKey key(secret);
  const auto context = span_of(vzk_runtime::kDefaultSigningContext);
  auto signature = key.sign_prehashed(bytes_of("abc"), context);
  ASSERT_TRUE(signature.has_value());
  std::string hex;
  for (auto b : *signature) hex += fmt::format("{:02x}", b);
  // Pins the exact signature. Changing a single character of the default context changes this
  // value, and peers holding the old context would refuse signatures made with the new one.
  EXPECT_EQ(hex,
            "1cce877b256e83cc92a9ed4c747c382e8cfb3a5e15c18c2f0be4a15c47bcd27e802f510de9a6e3d006b12d88840f9cfb4d159c9e62"
            "95ee8edb2f91d9b0950d0f");

  const auto verifier = key.verifying_key();
  EXPECT_TRUE(verifier.verify_prehashed(*signature, bytes_of("abc"), context).has_value());
  // The same signature under an empty context must fail, which shows that the context is bound
  // into it.
  EXPECT_FALSE(verifier.verify_prehashed(*signature, bytes_of("abc"), {}).has_value());
  // phflag 0 over the same message, and over its digest, under the same context.
  EXPECT_FALSE(verifier.verify_ctx(*signature, bytes_of("abc"), context).has_value());
  // The prehashed variant signs the SHA-512 digest of the message with a flag of 1. Giving the
  // core check that same digest and context but flag 0 leaves the flag as the only difference, so
  // this refusal shows that the flag is bound into the signature too.
  const platform::ed25519::Domain phflag_zero{0, context};
  Bytes digest(64);
  crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_FALSE(verifier.verify_core(*signature, &phflag_zero, digest).has_value());
}

}  // namespace authentication_message_test
