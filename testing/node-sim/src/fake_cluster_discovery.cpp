/*
 * Answers cluster lookups from an in-memory map that tests fill through add, usually with
 * descriptors built by cluster. Both query forms go through find, which counts the lookup and
 * searches under the mutex; the second form then converts the descriptor it got.
 */
#include "testing/node_sim/fake_cluster_discovery.h"

#include <utility>

namespace testing::node_sim {

ClusterDescriptor FakeClusterDiscovery::cluster(const boost::uuids::uuid& id,
                                                const std::vector<basic_types::PartyId>& parties,
                                                math::EncodedModulo prime, std::uint64_t polynomial_degree) {
  ClusterDescriptor descriptor;
  descriptor.id = id;
  descriptor.parties = {parties.begin(), parties.end()};
  // With no parties the leader keeps its default value, as front() on an empty vector is
  // undefined.
  if (!parties.empty()) descriptor.leader = parties.front();
  descriptor.prime = prime;
  descriptor.polynomial_degree = polynomial_degree;
  return descriptor;
}

void FakeClusterDiscovery::add(ClusterDescriptor descriptor) {
  std::lock_guard lock(mutex_);
  // Copied first, because the descriptor is moved from in the next call. Adding an id again
  // replaces the earlier cluster.
  const auto id = descriptor.id;
  clusters_.insert_or_assign(id, std::move(descriptor));
}

platform::Result<ClusterDescriptor> FakeClusterDiscovery::find(const boost::uuids::uuid& cluster_id) {
  // Counted before the search, so failed lookups count too.
  ++lookups_;
  std::lock_guard lock(mutex_);
  auto found = clusters_.find(cluster_id);
  if (found == clusters_.end()) return platform::fail(platform::Error("cluster lookup failed: cluster not found"));
  // The copy is made while the lock is still held, so a concurrent add cannot change it halfway.
  return found->second;
}

platform::Awaitable<platform::Result<ClusterDescriptor>> FakeClusterDiscovery::query(boost::uuids::uuid cluster_id) {
  co_return find(cluster_id);
}

platform::Awaitable<platform::Result<ClusterDiscoveryResult>> FakeClusterDiscovery::query_cluster_discovery_result(
    boost::uuids::uuid cluster_id) {
  auto found = find(cluster_id);
  if (!found) co_return platform::fail(std::move(found.error()));
  co_return vzk_runtime::services::cluster_discovery::to_discovery_result(std::move(*found));
}

}  // namespace testing::node_sim
