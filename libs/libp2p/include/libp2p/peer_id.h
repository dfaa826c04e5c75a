#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libp2p/keys.h"
#include "libp2p/multihash.h"
#include "platform/result.h"

namespace libp2p {

enum class PeerIdError {
  InvalidBase58,        // text with a character outside the base58 alphabet, or too long
  InvalidMultihash,     // bytes that are not one well-formed multihash
  UnsupportedMultihash, // a hash other than identity (at most 42 bytes) or sha2-256
};

std::string_view to_string(PeerIdError e);

// A peer's identity: the multihash of its protobuf-encoded public key. Keys whose encoding is at
// most 42 bytes (Ed25519: 36) are inlined with the identity hash, larger ones hashed with
// sha2-256. Text form: base58 of the multihash bytes ("12D3KooW..." for Ed25519).
class PeerId {
 public:
  static constexpr std::size_t kMaxInlineKeyLength = 42;

  static PeerId from_public_key(const PublicKey& key);
  // An identity multihash of 32 random bytes: a valid id that no key owns, for searches.
  static PeerId random();
  static platform::Result<PeerId, PeerIdError> from_bytes(std::span<const std::uint8_t> bytes);
  static platform::Result<PeerId, PeerIdError> from_base58(std::string_view text);

  [[nodiscard]] const std::vector<std::uint8_t>& to_bytes() const { return bytes_; }
  [[nodiscard]] std::string to_base58() const;
  [[nodiscard]] Multihash multihash() const;
  // The public key inlined in an identity-hashed id, when it is an Ed25519 key.
  [[nodiscard]] std::optional<PublicKey> public_key() const;

  friend bool operator==(const PeerId&, const PeerId&) = default;
  friend std::strong_ordering operator<=>(const PeerId& a, const PeerId& b) {
    // Spelled out: libc++ 16 has no operator<=> for vectors.
    if (a.bytes_ < b.bytes_) return std::strong_ordering::less;
    return b.bytes_ < a.bytes_ ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  explicit PeerId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;  // the multihash bytes
};

}  // namespace libp2p

template <>
struct std::hash<libp2p::PeerId> {
  std::size_t operator()(const libp2p::PeerId& id) const noexcept;
};

template <>
struct fmt::formatter<libp2p::PeerId> : fmt::formatter<std::string_view> {
  auto format(const libp2p::PeerId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_base58(), ctx);
  }
};
