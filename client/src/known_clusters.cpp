#include "client/known_clusters.h"

#include <algorithm>

#include "vzk_runtime/services/cluster_discovery.h"

namespace client {

void KnownClusters::record(const vzk_runtime::cluster_descriptor::ClusterDescriptor& cluster) {
  Entry entry{{cluster.parties.begin(), cluster.parties.end()}, cluster.prime, cluster.polynomial_degree};
  std::lock_guard lock(mutex_);
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) entries_.push_back(std::move(entry));
}

void KnownClusters::record(const vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult& cluster) {
  std::vector<basic_types::PartyId> parties(cluster.parties.begin(), cluster.parties.end());
  std::sort(parties.begin(), parties.end());
  // The descriptor holds its parties as a set; the entry is kept the same way.
  parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
  Entry entry{std::move(parties), cluster.prime, cluster.polynomial_degree};
  std::lock_guard lock(mutex_);
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) entries_.push_back(std::move(entry));
}

bool KnownClusters::matches(std::span<const basic_types::PartyId> parties, math::EncodedModulo prime,
                            std::uint64_t polynomial_degree) const {
  std::vector<basic_types::PartyId> sorted(parties.begin(), parties.end());
  std::sort(sorted.begin(), sorted.end());
  // A repeated party is no cluster's party list.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.prime == prime && e.polynomial_degree == polynomial_degree && e.parties == sorted;
  });
}

}  // namespace client
