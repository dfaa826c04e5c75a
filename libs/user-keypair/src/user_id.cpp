/*
 * Turns public key bytes of any length into an id: SHA-512, then base58 of all 64 digest bytes.
 */
#include "user_keypair/user_id.h"

#include <sodium.h>

#include "platform/base58.h"

namespace user_keypair {

UserId UserId::from_public_key(std::span<const std::uint8_t> public_key) {
  std::uint8_t digest[crypto_hash_sha512_BYTES];
  crypto_hash_sha512(digest, public_key.data(), public_key.size());
  return UserId(platform::base58::encode(digest));
}

}  // namespace user_keypair
