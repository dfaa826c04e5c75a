#pragma once

// Signed requests: a request stamped with the time of signing, written in the fixed-width
// configuration, signed with the user's key (Ed25519ph under the signing context) and carried
// with the public key and the signature.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "encoding/serialize.h"
#include "platform/rfc3339.h"
#include "platform/wall_clock.h"
#include "user_keypair/user_id.h"
#include "vzk_runtime/authentication_error.h"
#include "vzk_runtime/user_credentials.h"

namespace vzk_runtime {

using Timestamp = platform::rfc3339::TimePoint;

// Succeeds for a time from 30 s before the wall clock's now (included) to 60 s after it
// (excluded); otherwise warns how far outside the window it lies and fails with InvalidTimestamp.
platform::Result<void, AuthenticationError> validate_timestamp(Timestamp t);

// The signed bytes: the time as RFC 3339 text in UTC, then the request.
template <class T>
struct TimestampedMessage {
  Timestamp timestamp{};
  T message{};
  friend bool operator==(const TimestampedMessage&, const TimestampedMessage&) = default;
};

template <encoding::WireWriter W, class T>
void encode(W& w, const TimestampedMessage<T>& m) {
  w.put_str(platform::rfc3339::format_utc(m.timestamp));
  w.put(m.message);
}
template <encoding::WireReader R, class T>
platform::Result<void, encoding::DecodeError> decode(R& r, TimestampedMessage<T>& out) {
  auto text = r.str();
  if (!text) return platform::fail(std::move(text.error()));
  auto t = platform::rfc3339::parse(*text);
  if (!t) return platform::fail(encoding::DecodeError::invalid_value("string", "an RFC 3339 date and time"));
  out.timestamp = *t;
  return r.get(out.message);
}

// A request of type T signed by its user. The three byte sequences are what travels; T only names
// what the signed bytes hold.
template <class T>
struct AuthenticationMessage {
  std::vector<std::uint8_t> public_key;            // 32 bytes
  std::vector<std::uint8_t> authentication_token;  // 64 bytes: R then S
  std::vector<std::uint8_t> message;               // the signed bytes

  // Stamps the request with the wall clock's now, writes it in the fixed-width configuration and
  // signs it. Credentials without a key pair are refused before the clock is read or anything is
  // written.
  static platform::Result<AuthenticationMessage, AuthenticationError> create(const UserCredentials& credentials,
                                                                             T request);

  friend bool operator==(const AuthenticationMessage&, const AuthenticationMessage&) = default;
};

template <encoding::WireWriter W, class T>
void encode(W& w, const AuthenticationMessage<T>& m) {
  w.put(m.public_key);
  w.put(m.authentication_token);
  w.put(m.message);
}
template <encoding::WireReader R, class T>
platform::Result<void, encoding::DecodeError> decode(R& r, AuthenticationMessage<T>& out) {
  if (auto ok = r.get(out.public_key); !ok) return ok;
  if (auto ok = r.get(out.authentication_token); !ok) return ok;
  return r.get(out.message);
}

namespace detail {
// Signs the bytes; the credentials hold a key pair.
platform::Result<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, AuthenticationError> sign_request(
    const UserCredentials& credentials, std::span<const std::uint8_t> signed_bytes);
// Checks key and signature of signed bytes and gives the signer's user id.
platform::Result<user_keypair::UserId, AuthenticationError> check_signature(
    std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> token,
    std::span<const std::uint8_t> signed_bytes, std::string_view signing_context);
}  // namespace detail

template <class T>
platform::Result<AuthenticationMessage<T>, AuthenticationError> AuthenticationMessage<T>::create(
    const UserCredentials& credentials, T request) {
  if (!credentials.key_pair()) return platform::fail(AuthenticationError::PasswordAuthenticationNotSupported);
  const TimestampedMessage<T> stamped{std::chrono::time_point_cast<std::chrono::nanoseconds>(platform::wall_now()),
                                      std::move(request)};
  auto bytes = encoding::serialize<encoding::ConfigC>(stamped);
  if (!bytes) return platform::fail(AuthenticationError::MessageSerialization);
  auto keys = detail::sign_request(credentials, *bytes);
  if (!keys) return platform::fail(keys.error());
  return AuthenticationMessage{std::move(keys->first), std::move(keys->second), std::move(*bytes)};
}

// A signed request that passed the receiver's checks.
template <class T>
struct VerifiedRequest {
  user_keypair::UserId user_id;
  TimestampedMessage<T> request;
};

// The receiver's check of a signed request: a valid public key, a signature that verifies under
// it and the signing context, signed bytes that read back as a timestamped T, a timestamp inside
// the window. Gives the signer's user id with the request.
template <class T>
platform::Result<VerifiedRequest<T>, AuthenticationError> verify_authentication_message(
    const AuthenticationMessage<T>& signed_request, std::string_view signing_context = kDefaultSigningContext) {
  auto user_id = detail::check_signature(signed_request.public_key, signed_request.authentication_token,
                                         signed_request.message, signing_context);
  if (!user_id) return platform::fail(user_id.error());
  auto stamped = encoding::deserialize<encoding::ConfigC, TimestampedMessage<T>>(signed_request.message);
  if (!stamped) return platform::fail(AuthenticationError::MessageDeserialization);
  if (auto ok = validate_timestamp(stamped->timestamp); !ok) return platform::fail(ok.error());
  return VerifiedRequest<T>{std::move(*user_id), std::move(*stamped)};
}

}  // namespace vzk_runtime
