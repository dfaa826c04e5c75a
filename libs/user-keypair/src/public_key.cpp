/*
 * Wraps an Ed25519 verifying key so that raw bytes become a PublicKey only once
 * VerifyingKey::from_bytes accepts them. Both verify methods hand their arguments to that key
 * unchanged.
 */
#include "user_keypair/public_key.h"

namespace user_keypair {

platform::Result<PublicKey, platform::ed25519::SignatureError> PublicKey::from_bytes(
    const std::array<std::uint8_t, 32>& bytes) {
  auto key = platform::ed25519::VerifyingKey::from_bytes(bytes);
  if (!key) return platform::fail(key.error());
  return PublicKey(*key);
}

platform::Result<void, platform::ed25519::SignatureError> PublicKey::verify(
    const platform::ed25519::Signature& signature, std::span<const std::uint8_t> message) const {
  return key_.verify(signature, message);
}

platform::Result<void, platform::ed25519::SignatureError> PublicKey::verify_with_context(
    const platform::ed25519::Signature& signature, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> context) const {
  // Takes the whole message, not its digest; a caller must not hash it first.
  return key_.verify_prehashed(signature, message, context);
}

}  // namespace user_keypair
