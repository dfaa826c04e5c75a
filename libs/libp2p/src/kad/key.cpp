/*
 * Hashes a preimage with SHA-256 into a key and measures how far two keys lie apart as the XOR of
 * their hashes.
 */
#include "libp2p/kad_key.h"

#include <bit>

#include <sodium.h>

#include "../sodium_init.h"

namespace libp2p::kad {

std::optional<std::size_t> Distance::bucket_index() const {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != 0) {
      const auto leading = static_cast<std::size_t>(std::countl_zero(bytes[i]));
      // Byte 0 is the most significant: a first nonzero byte of 0x10 at i = 1 gives 255 - (8 + 3)
      // = 244.
      return 255 - (i * 8 + leading);
    }
  }
  return std::nullopt;
}

Key::Key(std::span<const std::uint8_t> preimage) : preimage_(preimage.begin(), preimage.end()) {
  detail::ensure_sodium();
  crypto_hash_sha256(hash_.data(), preimage_.data(), preimage_.size());
}

Distance Key::distance(const Key& other) const {
  Distance d;
  for (std::size_t i = 0; i < d.bytes.size(); ++i) d.bytes[i] = hash_[i] ^ other.hash_[i];
  return d;
}

}  // namespace libp2p::kad
