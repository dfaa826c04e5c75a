/*
 * Creates one handler for each client operation on top of a shared transport, and gathers their
 * registries into the routing for incoming messages. The handlers also share actor_runs_, and
 * those that work on a cluster share known_clusters_ as well.
 */
#include "client/managers/dealer/api/api.h"

#include <utility>

namespace client::dealer::api {

// A null known is replaced by a new KnownClusters, and the handlers read the member because the
// parameter may be moved from. Initialization follows declaration order, so known_clusters_ must
// be declared before the handlers that take it, and cluster_discovery_, which moves its parameter,
// after them.
Api::Api(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
         std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery, std::shared_ptr<KnownClusters> known,
         OperationTimeouts timeouts)
    : known_clusters_(known ? std::move(known) : std::make_shared<KnownClusters>()),
      timeouts_(timeouts),
      store_value_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      update_value_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      retrieve_value_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      delete_values_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      retrieve_permissions_(transport, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      update_permissions_(transport, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      store_program_(transport, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      store_encrypted_blob_(transport, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      compute_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      pool_status_(transport, actor_runs_, timeouts),
      prove_secret_exists_(transport, actor_runs_, timeouts),
      cluster_discovery_(std::move(cluster_discovery)),
      quote_(transport, actor_runs_, timeouts) {}

// Store and update registries go in through the constructor, the three query registries as a
// group, and the other seven through attach. A new operation must be added here to be part of the
// routing.
DealerRouting Api::routing(std::string owner) const {
  DealerRouting routing(std::move(owner), store_value_.registry(), update_value_.registry());
  routing.with_queries(QueryRegistries{pool_status_.registry(), quote_.registry(), prove_secret_exists_.registry()});
  routing.attach(retrieve_value_.registry())
      .attach(retrieve_permissions_.registry())
      .attach(store_program_.registry())
      .attach(delete_values_.registry())
      .attach(update_permissions_.registry())
      .attach(store_encrypted_blob_.registry())
      .attach(compute_.registry());
  return routing;
}

}  // namespace client::dealer::api
