#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libp2p/peer_id.h"

namespace libp2p::kad {

// XOR of two key hashes, compared as a 256-bit big-endian number.
struct Distance {
  std::array<std::uint8_t, 32> bytes{};
  friend auto operator<=>(const Distance&, const Distance&) = default;
  // Index of the highest set bit (0..255); nothing for the zero distance.
  [[nodiscard]] std::optional<std::size_t> bucket_index() const;
};

// A key of the keyspace: any bytes, placed by their SHA-256.
class Key {
 public:
  explicit Key(std::span<const std::uint8_t> preimage);
  static Key of(const PeerId& peer) { return Key(peer.to_bytes()); }

  [[nodiscard]] const std::vector<std::uint8_t>& preimage() const { return preimage_; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& hash() const { return hash_; }
  [[nodiscard]] Distance distance(const Key& other) const;

  friend bool operator==(const Key& a, const Key& b) { return a.hash_ == b.hash_; }

 private:
  std::vector<std::uint8_t> preimage_;
  std::array<std::uint8_t, 32> hash_{};
};

}  // namespace libp2p::kad
