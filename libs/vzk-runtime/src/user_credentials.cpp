/*
 * Builds credentials only from a signing context of the fixed length made of printable ASCII; the
 * key pair may be absent and is stored unchecked.
 */
#include "vzk_runtime/user_credentials.h"

#include <algorithm>

namespace vzk_runtime {

platform::Result<UserCredentials> UserCredentials::create(std::optional<user_keypair::PublicPrivateKey> key_pair,
                                                          std::string_view signing_context) {
  // Space through tilde. Bytes above 0x7f fail whether char is signed or not.
  const bool printable =
      std::all_of(signing_context.begin(), signing_context.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  if (signing_context.size() != kSigningContextSize || !printable) {
    return platform::fail(platform::Error("signing context must be 64 printable ASCII characters"));
  }
  UserCredentials credentials;
  credentials.key_pair_ = std::move(key_pair);
  credentials.signing_context_ = std::string(signing_context);
  return credentials;
}

}  // namespace vzk_runtime
