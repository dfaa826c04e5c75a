/*
 * Builds peer ids from public keys, random bytes, raw bytes or base-58 text, and turns them back
 * into text, multihashes and keys. An id holds the bytes of a multihash, and the factories here
 * either produce such bytes or check them first, so later accessors can parse them again and treat
 * failure as impossible.
 */
#include "libp2p/peer_id.h"

#include <sodium.h>

#include <cstdlib>
#include <string_view>

#include "platform/base58.h"
#include "sodium_init.h"

namespace libp2p {

std::string_view to_string(PeerIdError e) {
  switch (e) {
    case PeerIdError::InvalidBase58: return "base-58 decode error";
    case PeerIdError::InvalidMultihash: return "invalid multihash";
    case PeerIdError::UnsupportedMultihash: return "unsupported multihash code";
  }
  return "invalid peer id";
}

PeerId PeerId::from_public_key(const PublicKey& key) {
  const auto encoded = key.encode_protobuf();
  // A short key is stored whole, so public_key() can recover it; a longer one is reduced to its
  // SHA-256 digest, from which it cannot be recovered.
  if (encoded.size() <= kMaxInlineKeyLength) {
    auto hash = Multihash::identity(encoded);
    if (!hash) std::abort();  // 36 bytes always fit
    return PeerId(hash->to_bytes());
  }
  return PeerId(Multihash::sha2_256(encoded).to_bytes());
}

// The digest is random bytes, not an encoded key, so public_key() should not be expected to find
// one.
PeerId PeerId::random() {
  detail::ensure_sodium();
  std::uint8_t data[32];
  randombytes_buf(data, sizeof data);
  auto hash = Multihash::identity(data);
  if (!hash) std::abort();
  return PeerId(hash->to_bytes());
}

platform::Result<PeerId, PeerIdError> PeerId::from_bytes(std::span<const std::uint8_t> bytes) {
  auto hash = Multihash::from_bytes(bytes);
  if (!hash) return platform::fail(PeerIdError::InvalidMultihash);
  // The same limit as in from_public_key, so an identity multihash longer than that function would
  // ever make is refused.
  const bool inline_key = hash->code() == Multihash::kIdentity && hash->digest().size() <= kMaxInlineKeyLength;
  const bool hashed_key = hash->code() == Multihash::kSha2_256;
  if (!inline_key && !hashed_key) return platform::fail(PeerIdError::UnsupportedMultihash);
  return PeerId({bytes.begin(), bytes.end()});
}

platform::Result<PeerId, PeerIdError> PeerId::from_base58(std::string_view text) {
  auto bytes = platform::base58::decode(text);
  if (!bytes) return platform::fail(PeerIdError::InvalidBase58);
  return from_bytes(*bytes);
}

std::string PeerId::to_base58() const { return platform::base58::encode(bytes_); }

Multihash PeerId::multihash() const {
  auto hash = Multihash::from_bytes(bytes_);
  if (!hash) std::abort();  // checked on construction
  return std::move(*hash);
}

std::optional<PublicKey> PeerId::public_key() const {
  auto hash = multihash();
  if (hash.code() != Multihash::kIdentity) return std::nullopt;
  auto key = PublicKey::decode_protobuf(hash.digest());
  if (!key) return std::nullopt;
  return *key;
}

}  // namespace libp2p

std::size_t std::hash<libp2p::PeerId>::operator()(const libp2p::PeerId& id) const noexcept {
  const auto& bytes = id.to_bytes();
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
