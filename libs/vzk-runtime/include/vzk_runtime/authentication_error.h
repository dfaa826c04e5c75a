#pragma once

// The failures of signing a request and of checking a signed one. Every operation error carries
// one in its DealerAuthentication case, so it travels to and from the nodes.

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

enum class AuthenticationError : std::uint8_t {
  PasswordAuthenticationNotSupported = 0,
  FailedPubKeyAuthentication = 1,
  InvalidAuthenticationKeys = 2,
  Hashing = 3,
  Signing = 4,
  MessageSerialization = 5,
  MessageDeserialization = 6,
  InvalidTimestamp = 7,
};
inline constexpr std::uint32_t kAuthenticationErrorCount = 8;

// The display text.
std::string_view to_string(AuthenticationError e);
// The case name.
std::string_view debug_string(AuthenticationError e);

template <encoding::WireWriter W>
void encode(W& w, AuthenticationError e) {
  w.put_variant(static_cast<std::uint32_t>(e));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, AuthenticationError& out) {
  auto index = r.variant(kAuthenticationErrorCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<AuthenticationError>(*index);
  return {};
}

}  // namespace vzk_runtime

template <>
struct fmt::formatter<vzk_runtime::AuthenticationError> : fmt::formatter<std::string_view> {
  auto format(vzk_runtime::AuthenticationError e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(vzk_runtime::to_string(e), ctx);
  }
};
