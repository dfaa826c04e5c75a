#pragma once

// Ed25519 signatures (RFC 8032) in its three forms: plain, with a context (Ed25519ctx) and
// pre-hashed with a context (Ed25519ph). libsodium offers only the plain form and the pre-hashed
// form with an empty context, so every form here runs through one core built on its scalar and
// point operations. Verification is strict: S must be below the group order, R and A canonical
// and not of small order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace platform::ed25519 {

inline constexpr std::size_t kSecretKeySize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kMaxContextSize = 255;

using SecretKey = std::array<std::uint8_t, kSecretKeySize>;
using PublicKeyBytes = std::array<std::uint8_t, kPublicKeySize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

// Why an operation failed; the text never holds key material.
class SignatureError {
 public:
  enum class Kind : std::uint8_t {
    InvalidPublicKey,   // not a canonical point of the curve, or of small order
    KeyMismatch,        // a public half that does not belong to the secret half
    ContextTooLong,     // more than 255 bytes of context
    InvalidSignature,   // the signature does not verify
  };
  explicit SignatureError(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SignatureError&, const SignatureError&) = default;

 private:
  Kind kind_;
};

inline std::string to_string(const SignatureError& e) { return e.to_string(); }

// The dom2 prefix of RFC 8032: phflag 0 (Ed25519ctx) or 1 (Ed25519ph) and a context.
struct Domain {
  std::uint8_t phflag = 0;
  std::span<const std::uint8_t> context;
};

// A public key known to be a canonical point of the curve's main subgroup. The point is checked
// once, here, so each verification need not check it again.
class VerifyingKey {
 public:
  static Result<VerifyingKey, SignatureError> from_bytes(const PublicKeyBytes& bytes);

  [[nodiscard]] const PublicKeyBytes& as_bytes() const { return bytes_; }

  // Plain Ed25519.
  [[nodiscard]] Result<void, SignatureError> verify(const Signature& signature,
                                                    std::span<const std::uint8_t> message) const;
  // Ed25519ctx: dom2(0, context) over the message itself.
  [[nodiscard]] Result<void, SignatureError> verify_ctx(const Signature& signature,
                                                        std::span<const std::uint8_t> message,
                                                        std::span<const std::uint8_t> context) const;
  // Ed25519ph: dom2(1, context) over SHA-512 of the message.
  [[nodiscard]] Result<void, SignatureError> verify_prehashed(const Signature& signature,
                                                              std::span<const std::uint8_t> message,
                                                              std::span<const std::uint8_t> context) const;

  // The one verification core: `domain` null for plain Ed25519; `data` is the message, or its
  // digest under phflag 1.
  [[nodiscard]] Result<void, SignatureError> verify_core(const Signature& signature, const Domain* domain,
                                                         std::span<const std::uint8_t> data) const;

  friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

 private:
  friend class SigningKey;
  explicit VerifyingKey(const PublicKeyBytes& bytes) : bytes_(bytes) {}
  PublicKeyBytes bytes_;
};

// A signing key: the secret with its expanded scalar, nonce prefix and public key, derived once.
// Not copyable, so that the secret exists in one place and is wiped when the key goes.
class SigningKey {
 public:
  explicit SigningKey(const SecretKey& secret);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  [[nodiscard]] const SecretKey& secret() const { return secret_; }
  [[nodiscard]] const PublicKeyBytes& public_key() const { return public_key_; }
  // The public key, valid by construction, so without the point check of `from_bytes`.
  [[nodiscard]] VerifyingKey verifying_key() const { return VerifyingKey(public_key_); }

  [[nodiscard]] Signature sign(std::span<const std::uint8_t> message) const;
  [[nodiscard]] Result<Signature, SignatureError> sign_ctx(std::span<const std::uint8_t> message,
                                                           std::span<const std::uint8_t> context) const;
  [[nodiscard]] Result<Signature, SignatureError> sign_prehashed(std::span<const std::uint8_t> message,
                                                                 std::span<const std::uint8_t> context) const;

  // The one signing core, as `VerifyingKey::verify_core`.
  [[nodiscard]] Result<Signature, SignatureError> sign_core(const Domain* domain,
                                                            std::span<const std::uint8_t> data) const;

 private:
  SecretKey secret_;
  std::array<std::uint8_t, 32> scalar_;  // clamped, reduced modulo the group order
  std::array<std::uint8_t, 32> prefix_;
  PublicKeyBytes public_key_;
};

namespace detail {
// True for the 32-byte encodings of the points of order 1, 2, 4 and 8, either sign bit.
bool has_small_order(const std::uint8_t* encoding);
}  // namespace detail

}  // namespace platform::ed25519
