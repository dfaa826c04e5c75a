/*
 * Signs request bytes with the user's key and checks the public key, signature and timestamp of a
 * message. Signing and checking both bind the bytes to a signing context, so the two sides must
 * use the same one. A successful check yields the user id derived from the public key. Failures
 * come back as AuthenticationError values, and a timestamp outside the window is also logged with
 * its distance from it.
 */
#include "vzk_runtime/authentication_message.h"

#include <algorithm>

#include "platform/tracing.h"

namespace vzk_runtime {
namespace {

constexpr std::string_view kTarget = "vzk_runtime::authentication_message";

// "2024-08-28 12:30:45.5 UTC" style: date, blank, time of day with its fraction, blank, UTC.
std::string display_time(Timestamp t) {
  // The edits rely on the RFC 3339 form: a T between date and time, and a single closing character
  // for UTC, which pop_back removes.
  std::string text = platform::rfc3339::format_utc(t);
  text[text.find('T')] = ' ';
  text.pop_back();
  text += " UTC";
  return text;
}

// ISO 8601 duration of a span of nanoseconds: "P0D", or "PT<seconds>[.<fraction>]S".
std::string display_duration(std::uint64_t d) {
  // The fraction takes 3, 6 or 9 digits, the fewest of these that lose nothing. For 1'500'000'000
  // the rest is 500'000'000, a whole number of milliseconds, giving "PT1.500S". For 1'000'250'000
  // the rest is 250'000, whole microseconds, giving "PT1.000250S". The zero padding keeps the
  // digits in their decimal places.
  if (d == 0) return "P0D";
  const auto secs = d / 1'000'000'000;
  const auto nanos = d % 1'000'000'000;
  if (nanos == 0) return fmt::format("PT{}S", secs);
  if (nanos % 1'000'000 == 0) return fmt::format("PT{}.{:03}S", secs, nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format("PT{}.{:06}S", secs, nanos / 1'000);
  return fmt::format("PT{}.{:09}S", secs, nanos);
}

// How far `later` lies after `earlier`: the span of two 64-bit instants can exceed the signed range.
std::uint64_t span_between(Timestamp earlier, Timestamp later) {
  // Unsigned subtraction wraps, so the difference is right even across the epoch: from -5 to 10
  // gives 15. The arguments must be in order, since a later first argument would wrap to a huge
  // span.
  return static_cast<std::uint64_t>(later.time_since_epoch().count()) -
         static_cast<std::uint64_t>(earlier.time_since_epoch().count());
}

}  // namespace

std::string_view to_string(AuthenticationError e) {
  switch (e) {
    case AuthenticationError::PasswordAuthenticationNotSupported:
      return "password authentication not supported";
    case AuthenticationError::FailedPubKeyAuthentication:
      return "failed authentication using public key";
    case AuthenticationError::InvalidAuthenticationKeys:
      return "the authentication keys used are invalid/unparseable";
    case AuthenticationError::Hashing:
      return "hashing error";
    case AuthenticationError::Signing:
      return "error while signing";
    case AuthenticationError::MessageSerialization:
      return "unable to serialize message";
    case AuthenticationError::MessageDeserialization:
      return "unable to deserialize message";
    case AuthenticationError::InvalidTimestamp:
      return "message timestamp outside tolerance bounds";
  }
  // Reached just for a value outside the enumeration; the same holds for the last return of
  // debug_string.
  return "unknown authentication error";
}

std::string_view debug_string(AuthenticationError e) {
  switch (e) {
    case AuthenticationError::PasswordAuthenticationNotSupported:
      return "PasswordAuthenticationNotSupported";
    case AuthenticationError::FailedPubKeyAuthentication:
      return "FailedPubKeyAuthentication";
    case AuthenticationError::InvalidAuthenticationKeys:
      return "InvalidAuthenticationKeys";
    case AuthenticationError::Hashing:
      return "Hashing";
    case AuthenticationError::Signing:
      return "Signing";
    case AuthenticationError::MessageSerialization:
      return "MessageSerialization";
    case AuthenticationError::MessageDeserialization:
      return "MessageDeserialization";
    case AuthenticationError::InvalidTimestamp:
      return "InvalidTimestamp";
  }
  return "Unknown";
}

// The window is half open, from 30 seconds behind the local clock up to, but not including, 60
// seconds ahead. With the clock at 100 s, a timestamp of 70 s passes and one of 160 s is refused.
platform::Result<void, AuthenticationError> validate_timestamp(Timestamp t) {
  const Timestamp now = std::chrono::time_point_cast<std::chrono::nanoseconds>(platform::wall_now());
  const Timestamp upper = now + std::chrono::seconds(60);
  const Timestamp lower = now - std::chrono::seconds(30);
  if (lower <= t && t < upper) return {};
  if (t < lower) {
    TAVRIX_WARN(kTarget, "Timestamp {} behind window by {}", display_time(t), display_duration(span_between(t, lower)));
  } else {
    // A timestamp exactly at the upper bound is refused too and is logged as ahead by "P0D".
    TAVRIX_WARN(kTarget, "Timestamp {} ahead of window by {}", display_time(t), display_duration(span_between(upper, t)));
  }
  return platform::fail(AuthenticationError::InvalidTimestamp);
}

namespace detail {

// The credentials must hold a key pair, because the optional is dereferenced unchecked; the caller
// has to test for it first. The result is the public key, then the signature.
platform::Result<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, AuthenticationError> sign_request(
    const UserCredentials& credentials, std::span<const std::uint8_t> signed_bytes) {
  const auto& key_pair = *credentials.key_pair();
  const auto& context = credentials.signing_context();
  auto signature = key_pair.sign_with_context(
      signed_bytes, std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size()));
  if (!signature) return platform::fail(AuthenticationError::Signing);
  const auto& public_key = key_pair.public_key().as_bytes();
  return std::pair{std::vector<std::uint8_t>(public_key.begin(), public_key.end()),
                   std::vector<std::uint8_t>(signature->begin(), signature->end())};
}

// Checks the key first, then the signature's length, then the signature itself, so the error names
// the first step that failed. A key of the wrong length or one that does not parse gives
// InvalidAuthenticationKeys, even if the token is wrong as well.
platform::Result<user_keypair::UserId, AuthenticationError> check_signature(std::span<const std::uint8_t> public_key,
                                                                            std::span<const std::uint8_t> token,
                                                                            std::span<const std::uint8_t> signed_bytes,
                                                                            std::string_view signing_context) {
  // The length must be settled before the copy below, which would write past the 32-byte array for
  // a longer key.
  if (public_key.size() != 32) return platform::fail(AuthenticationError::InvalidAuthenticationKeys);
  std::array<std::uint8_t, 32> key_bytes;
  std::copy(public_key.begin(), public_key.end(), key_bytes.begin());
  auto key = user_keypair::PublicKey::from_bytes(key_bytes);
  if (!key) return platform::fail(AuthenticationError::InvalidAuthenticationKeys);

  // The token is copied into a fixed-size array as well, so a wrong length is refused here, as a
  // failed authentication.
  if (token.size() != platform::ed25519::kSignatureSize) {
    return platform::fail(AuthenticationError::FailedPubKeyAuthentication);
  }
  platform::ed25519::Signature signature;
  std::copy(token.begin(), token.end(), signature.begin());
  auto verified = key->verify_with_context(
      signature, signed_bytes,
      std::span(reinterpret_cast<const std::uint8_t*>(signing_context.data()), signing_context.size()));
  if (!verified) {
    // A context the digest step cannot take is the receiver's fault, not the signer's.
    if (verified.error().kind() == platform::ed25519::SignatureError::Kind::ContextTooLong) {
      return platform::fail(AuthenticationError::Hashing);
    }
    return platform::fail(AuthenticationError::FailedPubKeyAuthentication);
  }
  // The id is derived after verification has succeeded, so a caller gets none for a message that
  // fails.
  return user_keypair::UserId::from_public_key(public_key);
}

}  // namespace detail
}  // namespace vzk_runtime
