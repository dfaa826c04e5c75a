#pragma once

// The client's cluster lookup without a network: the clusters a test registers, answered at once,
// with the texts the real lookup gives when a cluster is unknown. Counts the lookups, so a test can
// tell that a request never looked.

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "math/encoded_modulo.h"
#include "vzk_runtime/services/cluster_discovery.h"

namespace testing::node_sim {

using vzk_runtime::cluster_descriptor::ClusterDescriptor;
using vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult;

class FakeClusterDiscovery final : public vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerService {
 public:
  // A cluster of these parties; the first is its leader.
  static ClusterDescriptor cluster(const boost::uuids::uuid& id, const std::vector<basic_types::PartyId>& parties,
                                   math::EncodedModulo prime = math::EncodedModulo::U64SafePrime,
                                   std::uint64_t polynomial_degree = 1);

  void add(ClusterDescriptor descriptor);

  // "cluster lookup failed: cluster not found" for an id never added.
  platform::Awaitable<platform::Result<ClusterDescriptor>> query(boost::uuids::uuid cluster_id) override;
  platform::Awaitable<platform::Result<ClusterDiscoveryResult>> query_cluster_discovery_result(
      boost::uuids::uuid cluster_id) override;

  [[nodiscard]] std::size_t lookups() const { return lookups_.load(); }

 private:
  platform::Result<ClusterDescriptor> find(const boost::uuids::uuid& cluster_id);

  mutable std::mutex mutex_;
  std::map<boost::uuids::uuid, ClusterDescriptor> clusters_;
  std::atomic<std::size_t> lookups_{0};
};

}  // namespace testing::node_sim
