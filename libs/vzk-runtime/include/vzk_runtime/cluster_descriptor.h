#pragma once

// The description of a cluster as its nodes publish it in the key/value discovery. The published
// value is unauthenticated: it is read under a 128 KiB limit and every length is checked.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "encoding/serialize.h"
#include "math/encoded_modular_number.h"
#include "platform/error.h"
#include "platform/result.h"

namespace vzk_runtime::cluster_descriptor {

struct ClusterDescriptor {
  boost::uuids::uuid id{};
  std::set<basic_types::PartyId> parties;
  basic_types::PartyId leader;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint64_t polynomial_degree = 0;
  std::uint32_t kappa = 0;

  friend bool operator==(const ClusterDescriptor&, const ClusterDescriptor&) = default;
};

// Parties and leader travel as base58 texts.
template <encoding::WireWriter W>
void encode(W& w, const ClusterDescriptor& d) {
  w.put(d.id);
  w.put_len(d.parties.size());
  for (const auto& party : d.parties) w.put_str(party.to_base58());
  w.put_str(d.leader.to_base58());
  w.put(d.prime);
  w.put_u64(d.polynomial_degree);
  w.put_u32(d.kappa);
}

namespace detail {
platform::Result<basic_types::PartyId, encoding::DecodeError> party_from_text(std::string_view text);
}  // namespace detail

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, ClusterDescriptor& out) {
  if (auto ok = r.get(out.id); !ok) return ok;
  auto count = r.len();
  if (!count) return platform::fail(std::move(count.error()));
  for (std::size_t i = 0; i < *count; ++i) {
    auto text = r.str();
    if (!text) return platform::fail(std::move(text.error()));
    auto party = detail::party_from_text(*text);
    if (!party) return platform::fail(std::move(party.error()));
    if (auto ok = encoding::detail::charge(r, encoding::detail::heap_bytes(sizeof(basic_types::PartyId) + 32)); !ok) {
      return ok;
    }
    out.parties.insert(std::move(*party));
  }
  auto leader = r.str();
  if (!leader) return platform::fail(std::move(leader.error()));
  auto leader_party = detail::party_from_text(*leader);
  if (!leader_party) return platform::fail(std::move(leader_party.error()));
  out.leader = std::move(*leader_party);
  if (auto ok = r.get(out.prime); !ok) return ok;
  if (auto ok = r.get(out.polynomial_degree); !ok) return ok;
  return r.get(out.kappa);
}

// The published form: variable-length integers, at most 128 KiB.
platform::Result<std::vector<std::uint8_t>> encode_cluster_descriptor(const ClusterDescriptor& descriptor);
// Bytes after the descriptor are ignored. Every failure is "cluster deserialization failed": the
// bytes come from anyone who can publish, so the decoder's own text is not passed on.
platform::Result<ClusterDescriptor> decode_cluster_descriptor(std::span<const std::uint8_t> bytes);

// "ClusterDescriptor_" followed by the id in lower-case hyphenated form.
std::string cluster_descriptor_discovery_key(const boost::uuids::uuid& cluster_id);

// A list of clusters.
struct NetworkConfig {
  std::vector<ClusterDescriptor> clusters;

  // The first descriptor with this id.
  [[nodiscard]] std::optional<ClusterDescriptor> cluster(const boost::uuids::uuid& id) const;
  // Every party of every cluster.
  [[nodiscard]] std::set<basic_types::PartyId> parties() const;
};

}  // namespace vzk_runtime::cluster_descriptor
