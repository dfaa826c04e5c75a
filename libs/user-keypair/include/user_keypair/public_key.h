#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/ed25519.h"
#include "platform/result.h"

namespace user_keypair {

// An Ed25519 public key; exists only for bytes that are a valid point.
class PublicKey {
 public:
  static platform::Result<PublicKey, platform::ed25519::SignatureError> from_bytes(
      const std::array<std::uint8_t, 32>& bytes);

  // Plain Ed25519.
  [[nodiscard]] platform::Result<void, platform::ed25519::SignatureError> verify(
      const platform::ed25519::Signature& signature, std::span<const std::uint8_t> message) const;
  // Ed25519ph over SHA-512 of the message, under `context`.
  [[nodiscard]] platform::Result<void, platform::ed25519::SignatureError> verify_with_context(
      const platform::ed25519::Signature& signature, std::span<const std::uint8_t> message,
      std::span<const std::uint8_t> context) const;

  [[nodiscard]] const std::array<std::uint8_t, 32>& as_bytes() const { return key_.as_bytes(); }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  friend class PublicPrivateKey;
  explicit PublicKey(platform::ed25519::VerifyingKey key) : key_(key) {}
  platform::ed25519::VerifyingKey key_;
};

}  // namespace user_keypair
