/*
 * Remembers the clusters seen so far and tells whether a given party list, prime and polynomial
 * degree belong to one of them. Both record() overloads feed add(), which brings the parties into
 * one canonical form, and matches() sorts its query the same way so that plain equality is enough.
 * The mutex guards entries_ in both.
 */
#include "client/known_clusters.h"

#include <algorithm>

#include "vzk_runtime/services/cluster_discovery.h"

namespace client {

void KnownClusters::record(const vzk_runtime::cluster_descriptor::ClusterDescriptor& cluster) {
  add({cluster.parties.begin(), cluster.parties.end()}, cluster.prime, cluster.polynomial_degree);
}

void KnownClusters::record(const vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult& cluster) {
  add({cluster.parties.begin(), cluster.parties.end()}, cluster.prime, cluster.polynomial_degree);
}

// Entries hold their parties sorted and each once, as a descriptor's set does.
void KnownClusters::add(std::vector<basic_types::PartyId> parties, math::EncodedModulo prime,
                        std::uint64_t polynomial_degree) {
  std::sort(parties.begin(), parties.end());
  // std::unique removes adjacent repeats only, so the sort must come first: [B, A, B] becomes [A,
  // B, B] and then [A, B].
  parties.erase(std::unique(parties.begin(), parties.end()), parties.end());
  Entry entry{std::move(parties), prime, polynomial_degree};
  std::lock_guard lock(mutex_);
  // Recording a cluster again leaves the list as it is. The search and the insertion share one
  // lock, otherwise two threads could both miss the entry and add it twice.
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) entries_.push_back(std::move(entry));
}

// The order of the parties does not matter, but the list must be complete: with [A, B] recorded,
// [B, A] matches, while [A] and [A, B, B] do not.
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
