#include "client/managers/dealer/api/api.h"

#include <utility>

namespace client::dealer::api {

PendingRegistries PendingRegistries::clone() const {
  return PendingRegistries{store_encrypted_blob.clone(),
                           store_program.clone(),
                           retrieve_value.clone(),
                           delete_values.clone(),
                           compute.clone(),
                           retrieve_permissions.clone(),
                           update_permissions.clone(),
                           QueryRegistries{queries.pool_status.clone(), queries.quote.clone(),
                                           queries.prove_secret_exists.clone()}};
}

Api::Api(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
         std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery, std::shared_ptr<KnownClusters> known,
         OperationTimeouts timeouts)
    : known_clusters_(known ? std::move(known) : std::make_shared<KnownClusters>()),
      timeouts_(timeouts),
      store_value_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      update_value_(transport, party_id, cluster_discovery, known_clusters_, actor_runs_, timeouts),
      cluster_discovery_(std::move(cluster_discovery)) {}

DealerRouting Api::routing(std::string owner) const {
  DealerRouting routing(std::move(owner), store_value_.registry(), update_value_.registry());
  PendingRegistries r = pending_.clone();
  routing.with_queries(std::move(r.queries));
  routing.attach(std::move(r.retrieve_value))
      .attach(std::move(r.retrieve_permissions))
      .attach(std::move(r.store_program))
      .attach(std::move(r.delete_values))
      .attach(std::move(r.update_permissions))
      .attach(std::move(r.store_encrypted_blob))
      .attach(std::move(r.compute));
  return routing;
}

}  // namespace client::dealer::api
