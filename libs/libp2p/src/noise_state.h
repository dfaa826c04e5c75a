#pragma once

// Noise Protocol Framework building blocks for Noise_XX_25519_ChaChaPoly_SHA256: cipher state,
// symmetric state and the X25519 operations. ChaCha20-Poly1305 (RFC 8439) is OpenSSL's EVP cipher,
// which runs about twice as fast as libsodium's on the machines we measured; hashing, HKDF and
// X25519 are libsodium's. Private to the library; tests include it to check the primitives
// directly.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "libp2p/noise.h"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace libp2p::noise {

inline constexpr std::size_t kDhLen = 32;
inline constexpr std::size_t kHashLen = 32;
using Key = std::array<std::uint8_t, 32>;
using Hash = std::array<std::uint8_t, kHashLen>;

class CipherState {
 public:
  CipherState() = default;
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;
  CipherState(CipherState&& o) noexcept;
  CipherState& operator=(CipherState&& o) noexcept;
  ~CipherState();

  void initialize_key(const Key& key);
  [[nodiscard]] bool has_key() const { return has_key_; }
  // For tests and the nonce limit check.
  [[nodiscard]] std::uint64_t nonce() const { return nonce_; }
  void set_nonce(std::uint64_t n) { nonce_ = n; }

  // Appends the ciphertext and tag of `plaintext` to `out` (the plaintext unchanged without a key).
  NoiseResult<void> encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                    std::vector<std::uint8_t>& out);
  // Writes the ciphertext and tag of `plaintext` to `out`, which must hold plaintext.size() + 16
  // bytes and may start at the plaintext itself (sealed in place). Needs a key.
  NoiseResult<void> encrypt_into(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                 std::uint8_t* out);
  // A read position in a list of pieces of plaintext: the piece, and the offset in it.
  struct PiecesCursor {
    std::span<const std::span<const std::uint8_t>> pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
    // Moves past n bytes of the current piece, and past every piece then used up.
    void advance(std::size_t n) {
      offset += n;
      while (piece < pieces.size() && offset == pieces[piece].size()) {
        ++piece;
        offset = 0;
      }
    }
  };
  // Seals the next `length` bytes of the pieces (empty associated data) into `out`, which must hold
  // length + 16 bytes, as encrypt_into does with them joined, and moves the cursor past them. The
  // pieces are not joined first: each long piece is sealed straight from where it is, and only
  // short pieces are copied. Needs a key.
  NoiseResult<void> encrypt_pieces(PiecesCursor& cursor, std::size_t length, std::uint8_t* out);
  // Writes the plaintext to `out` (which must hold ciphertext.size() - 16 bytes when keyed) and
  // returns its length. A message that fails authentication leaves `out` zeroed (no unauthenticated
  // byte is handed on) and the nonce where it was.
  NoiseResult<std::size_t> decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                                           std::uint8_t* out);

 private:
  // The keyed context of one direction, made on first use and then kept: each message only sets
  // its nonce. Null when it cannot be made.
  evp_cipher_ctx_st* context(bool seal);
  void free_contexts();

  Key key_{};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
  evp_cipher_ctx_st* seal_ = nullptr;
  evp_cipher_ctx_st* open_ = nullptr;
};

class SymmetricState {
 public:
  SymmetricState();
  ~SymmetricState();
  void mix_key(std::span<const std::uint8_t> input_key_material);
  void mix_hash(std::span<const std::uint8_t> data);
  NoiseResult<void> encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  NoiseResult<std::vector<std::uint8_t>> decrypt_and_hash(std::span<const std::uint8_t> ciphertext);
  // The two transport cipher states: initiator-to-responder first.
  std::pair<CipherState, CipherState> split();
  [[nodiscard]] const Hash& handshake_hash() const { return h_; }
  [[nodiscard]] bool has_key() const { return cipher_.has_key(); }

 private:
  CipherState cipher_;
  Key ck_{};
  Hash h_{};
};

// HKDF as the Noise framework defines it, with HMAC-SHA256.
void hkdf(std::span<const std::uint8_t> chaining_key, std::span<const std::uint8_t> ikm, std::size_t outputs,
          Key& out1, Key& out2, Key* out3 = nullptr);

struct DhKeypair {
  Key secret{};
  Key public_key{};
  static DhKeypair generate();
  static DhKeypair from_secret(const Key& secret);
  ~DhKeypair();
};

// X25519; fails with `LowOrderPoint` when the shared secret is all zeros.
NoiseResult<Key> dh(const Key& secret, std::span<const std::uint8_t> public_key);

}  // namespace libp2p::noise
