#pragma once

// The clusters this client has looked up. A node's announcement of a computation names its compute
// parties, prime and degree itself; the result side trusts it only when a looked-up cluster has
// exactly those, so a peer cannot make up a cluster of its own. A client that only collects
// results must therefore look its cluster up first.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "basic_types/party_id.h"
#include "math/encoded_modulo.h"
#include "vzk_runtime/cluster_descriptor.h"

namespace vzk_runtime::services::cluster_discovery {
struct ClusterDiscoveryResult;
}  // namespace vzk_runtime::services::cluster_discovery

namespace client {

class KnownClusters {
 public:
  // Called by the client core on each successful lookup; a cluster seen before is kept once.
  void record(const vzk_runtime::cluster_descriptor::ClusterDescriptor& cluster);
  void record(const vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult& cluster);

  // True when a recorded cluster has exactly these parties (in any order, each once), this prime
  // and this degree.
  [[nodiscard]] bool matches(std::span<const basic_types::PartyId> parties, math::EncodedModulo prime,
                             std::uint64_t polynomial_degree) const;

 private:
  struct Entry {
    std::vector<basic_types::PartyId> parties;  // ascending
    math::EncodedModulo prime;
    std::uint64_t polynomial_degree;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  void add(std::vector<basic_types::PartyId> parties, math::EncodedModulo prime, std::uint64_t polynomial_degree);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace client
