#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ed25519.h"
#include "platform/error.h"
#include "platform/result.h"
#include "user_keypair/public_key.h"

namespace user_keypair {

using SignatureError = platform::ed25519::SignatureError;
using Signature = platform::ed25519::Signature;

class PublicPrivateKeyError {
 public:
  enum class Kind : std::uint8_t { KeypairDeserialization, FileRead, SeedGeneration };

  static PublicPrivateKeyError keypair_deserialization() { return {Kind::KeypairDeserialization, {}}; }
  // `description`: the file system's description of the failure.
  static PublicPrivateKeyError file_read(std::string description) { return {Kind::FileRead, std::move(description)}; }
  // `cause`: the random generator's error text.
  static PublicPrivateKeyError seed_generation(std::string cause) { return {Kind::SeedGeneration, std::move(cause)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The random generator's error for `SeedGeneration`; no other case has a source.
  [[nodiscard]] std::optional<std::string> source() const;
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const PublicPrivateKeyError&, const PublicPrivateKeyError&) = default;

 private:
  PublicPrivateKeyError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

inline std::string to_string(const PublicPrivateKeyError& e) { return e.to_string(); }

// A user's Ed25519 key pair: a shared handle to one immutable signing key. Copies share the key,
// which is wiped when the last copy goes.
class PublicPrivateKey {
 public:
  // A key whose secret comes from the operating system's random source.
  static PublicPrivateKey generate();
  // SHA-256 of the seed keys ChaCha20 (zero nonce, counter 0); the first 32 bytes of its keystream
  // are the secret. The same seed gives the same key everywhere; the empty seed is allowed.
  static platform::Result<PublicPrivateKey, PublicPrivateKeyError> generate_from_seed(
      std::span<const std::uint8_t> seed);
  // Secret (bytes 0..31) and public key (bytes 32..63); the public half must belong to the secret.
  static platform::Result<PublicPrivateKey, SignatureError> try_from_bytes(const std::array<std::uint8_t, 64>& bytes);
  // The whole file is the key text, read as it stands: a line end or blank makes it invalid.
  static platform::Result<PublicPrivateKey, PublicPrivateKeyError> load_from_file(const std::filesystem::path& path);
  static platform::Result<PublicPrivateKey, PublicPrivateKeyError> load_from_base58(std::string_view text);
  // The step both loaders share: base58 text of exactly 32 secret bytes.
  static platform::Result<std::shared_ptr<const platform::ed25519::SigningKey>, PublicPrivateKeyError>
  load_keypair_from_base58(std::string_view text);

  // Writes the key text, with no line end, to a file readable and writable by its owner only,
  // whether the file is new or replaced. The error is the file system's.
  [[nodiscard]] platform::Result<void> save(const std::filesystem::path& path) const;
  // The base58 text of the secret: handle as the secret itself.
  [[nodiscard]] std::string to_base58() const;

  [[nodiscard]] Signature sign(std::span<const std::uint8_t> message) const;
  // Ed25519ph over SHA-512 of the message, under `context` (at most 255 bytes).
  [[nodiscard]] platform::Result<Signature, SignatureError> sign_with_context(
      std::span<const std::uint8_t> message, std::span<const std::uint8_t> context) const;

  [[nodiscard]] const PublicKey& public_key() const { return public_key_; }

 private:
  explicit PublicPrivateKey(std::shared_ptr<const platform::ed25519::SigningKey> key);
  std::shared_ptr<const platform::ed25519::SigningKey> key_;
  PublicKey public_key_;
};

}  // namespace user_keypair
