#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

// Ed25519 identity keys in the libp2p protobuf encodings:
//   PublicKey  { Type = 1 (enum KeyType), Data = 2 (bytes) }
//   PrivateKey { Type = 1 (enum KeyType), Data = 2 (bytes) }
// Only Ed25519 is supported. Secret bytes never appear in any text this module produces.
namespace libp2p {

enum class KeyType : std::uint32_t { Rsa = 0, Ed25519 = 1, Secp256k1 = 2, Ecdsa = 3 };

enum class KeyError {
  MalformedProtobuf,   // not a protobuf message with exactly the two expected fields
  UnsupportedKeyType,  // a key type other than Ed25519
  InvalidKeyLength,    // key data of the wrong size
  InvalidPublicKey,    // bytes that are not a usable Ed25519 point
  KeyPairMismatch,     // the public half does not belong to the secret half
};

// Fixed texts; none of them carries key material.
std::string_view to_string(KeyError e);

class PublicKey {
 public:
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kSignatureSize = 64;

  // Checks that the 32 bytes are a valid Ed25519 point.
  static platform::Result<PublicKey, KeyError> from_bytes(std::span<const std::uint8_t> bytes);
  // Reads the protobuf PublicKey encoding.
  static platform::Result<PublicKey, KeyError> decode_protobuf(std::span<const std::uint8_t> bytes);

  [[nodiscard]] const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
  // The deterministic protobuf encoding: 08 01 12 20 followed by the 32 key bytes.
  [[nodiscard]] std::vector<std::uint8_t> encode_protobuf() const;
  [[nodiscard]] bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  friend class Keypair;
  explicit PublicKey(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, kSize> bytes_;
};

// An Ed25519 key pair. The secret key is the 32-byte seed of RFC 8032; it is wiped when the
// key pair is destroyed.
class Keypair {
 public:
  static constexpr std::size_t kSecretSize = 32;

  // A fresh key pair from the operating system's random source.
  static Keypair generate();
  // The key pair whose secret key is `secret` (exactly 32 bytes).
  static platform::Result<Keypair, KeyError> from_secret(std::span<const std::uint8_t> secret);
  // Reads the protobuf PrivateKey encoding whose data is the secret key followed by the public
  // key (64 bytes). A public half that does not match the secret half is refused.
  static platform::Result<Keypair, KeyError> decode_protobuf(std::span<const std::uint8_t> bytes);

  Keypair(const Keypair& other);
  Keypair& operator=(const Keypair& other);
  Keypair(Keypair&& other) noexcept;
  Keypair& operator=(Keypair&& other) noexcept;
  ~Keypair();

  [[nodiscard]] const PublicKey& public_key() const { return public_; }
  // The secret key bytes. Handle with care: never log or display them.
  [[nodiscard]] std::span<const std::uint8_t, kSecretSize> secret() const { return std::span(secret_).first<kSecretSize>(); }
  // The protobuf PrivateKey encoding: 08 01 12 40, the secret key, the public key (68 bytes).
  [[nodiscard]] std::vector<std::uint8_t> encode_protobuf() const;
  [[nodiscard]] std::array<std::uint8_t, PublicKey::kSignatureSize> sign(std::span<const std::uint8_t> message) const;

  // Compares public keys only: a public key determines its secret for our purposes, and the
  // comparison must not leak timing on secret bytes.
  friend bool operator==(const Keypair& a, const Keypair& b) { return a.public_ == b.public_; }

 private:
  Keypair(const std::array<std::uint8_t, 64>& expanded, const PublicKey& pub) : secret_(expanded), public_(pub) {}
  // libsodium's secret key form: seed followed by public key.
  std::array<std::uint8_t, 64> secret_;
  PublicKey public_;
};

}  // namespace libp2p
