/*
 * Converts cluster descriptors to and from their ConfigB bytes, builds their discovery key, and
 * answers lookups over the clusters of a network configuration. Encoding and decoding must stay on
 * the same configuration to understand each other.
 */
#include "vzk_runtime/cluster_descriptor.h"

#include <boost/uuid/uuid_io.hpp>

namespace vzk_runtime::cluster_descriptor {

namespace detail {
// Reports bad base58 text as a decode error, so that a decoder can pass it on like its other
// failures.
platform::Result<basic_types::PartyId, encoding::DecodeError> party_from_text(std::string_view text) {
  auto party = basic_types::PartyId::from_base58(text);
  if (!party) return platform::fail(encoding::DecodeError::custom("invalid party id text"));
  return std::move(*party);
}
}  // namespace detail

platform::Result<std::vector<std::uint8_t>> encode_cluster_descriptor(const ClusterDescriptor& descriptor) {
  auto bytes = encoding::serialize<encoding::ConfigB>(descriptor);
  if (!bytes) return platform::fail(platform::Error("cluster serialization failed: " + bytes.error().to_string()));
  return std::move(*bytes);
}

platform::Result<ClusterDescriptor> decode_cluster_descriptor(std::span<const std::uint8_t> bytes) {
  // A provider's answer: its memory is bounded like that of any message a peer sends.
  auto descriptor = encoding::deserialize_bounded<encoding::ConfigB, ClusterDescriptor>(bytes);
  if (!descriptor) return platform::fail(platform::Error("cluster deserialization failed"));
  return std::move(*descriptor);
}

// The key is the prefix followed by the id in its hyphenated text form. Publisher and reader must
// build the same text for a lookup to match.
std::string cluster_descriptor_discovery_key(const boost::uuids::uuid& cluster_id) {
  return "ClusterDescriptor_" + boost::uuids::to_string(cluster_id);
}

// Returns a copy of the first cluster with this id, or nothing if there is none.
std::optional<ClusterDescriptor> NetworkConfig::cluster(const boost::uuids::uuid& id) const {
  for (const auto& c : clusters) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

// The set merges parties that belong to several clusters: {A, B} and {B, C} give {A, B, C}.
std::set<basic_types::PartyId> NetworkConfig::parties() const {
  std::set<basic_types::PartyId> all;
  for (const auto& c : clusters) all.insert(c.parties.begin(), c.parties.end());
  return all;
}

}  // namespace vzk_runtime::cluster_descriptor
