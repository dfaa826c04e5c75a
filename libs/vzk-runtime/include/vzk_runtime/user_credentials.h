#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/result.h"
#include "user_keypair/public_private_key.h"

namespace vzk_runtime {

// The context of every signed request; the nodes verify with the same text.
inline constexpr std::string_view kDefaultSigningContext =
    "tavrix.client.signed-request.ed25519ph.context.v1.00000000000000";
inline constexpr std::size_t kSigningContextSize = 64;
static_assert(kDefaultSigningContext.size() == kSigningContextSize);

// The user's credentials: a key pair or none, and the signing context. Copies share the key pair.
class UserCredentials {
 public:
  // No key pair: signing is refused.
  UserCredentials() = default;
  explicit UserCredentials(user_keypair::PublicPrivateKey key_pair) : key_pair_(std::move(key_pair)) {}

  // Refuses a context that is not 64 printable ASCII characters.
  static platform::Result<UserCredentials> create(std::optional<user_keypair::PublicPrivateKey> key_pair,
                                                  std::string_view signing_context);

  [[nodiscard]] const std::optional<user_keypair::PublicPrivateKey>& key_pair() const { return key_pair_; }
  [[nodiscard]] const std::string& signing_context() const { return signing_context_; }

 private:
  std::optional<user_keypair::PublicPrivateKey> key_pair_;
  std::string signing_context_{kDefaultSigningContext};
};

}  // namespace vzk_runtime
