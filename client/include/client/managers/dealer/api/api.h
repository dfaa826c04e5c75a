#pragma once

// One instance of every request object of a client, built once and held by the dealer manager.
// Copies share the services and the registries of running actors, so every copy of the manager
// sees the same operations.

#include <memory>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/operation_timeouts.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/api/compute_api.h"
#include "client/managers/dealer/api/delete_values_api.h"
#include "client/managers/dealer/api/permissions_api.h"
#include "client/managers/dealer/api/query_apis.h"
#include "client/managers/dealer/api/retrieve_value_api.h"
#include "client/managers/dealer/api/store_encrypted_blob_api.h"
#include "client/managers/dealer/api/store_program_api.h"
#include "client/managers/dealer/api/quote_api.h"
#include "client/managers/dealer/api/value_api.h"
#include "client/managers/dealer/compute_dealer.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/query_actions.h"
#include "client/managers/dealer/result_collecting_dealer.h"
#include "client/managers/dealer/retrieve_dealer.h"
#include "client/managers/dealer/retrieve_permissions_dealer.h"
#include "client/managers/dealer/store_encrypted_blob_dealer.h"
#include "client/managers/dealer/store_program_dealer.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"

namespace client::dealer::api {

class Api {
 public:
  using Transport = vzk_runtime::services::transport::TransportService;

  // `known`: where every cluster found is recorded; a fresh record when null. `timeouts`: those of
  // every operation actor spawned through this set.
  Api(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
      std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
      std::shared_ptr<KnownClusters> known = nullptr, OperationTimeouts timeouts = {});

  [[nodiscard]] const StoreValueApi& store_value() const { return store_value_; }
  [[nodiscard]] const UpdateValueApi& update_value() const { return update_value_; }
  [[nodiscard]] const RetrieveValueApi& retrieve_value() const { return retrieve_value_; }
  [[nodiscard]] const DeleteValuesApi& delete_values() const { return delete_values_; }
  [[nodiscard]] const RetrievePermissionsApi& retrieve_permissions() const { return retrieve_permissions_; }
  [[nodiscard]] const UpdatePermissionsApi& update_permissions() const { return update_permissions_; }
  [[nodiscard]] const StoreProgramApi& store_program() const { return store_program_; }
  [[nodiscard]] const StoreEncryptedBlobApi& store_encrypted_blob() const { return store_encrypted_blob_; }
  [[nodiscard]] const ComputeApi& compute() const { return compute_; }
  [[nodiscard]] const PoolStatusApi& pool_status() const { return pool_status_; }
  [[nodiscard]] const ProveSecretExistsApi& prove_secret_exists() const { return prove_secret_exists_; }
  [[nodiscard]] const std::shared_ptr<ClusterDescriptorConsumerService>& cluster_discovery() const {
    return cluster_discovery_;
  }
  [[nodiscard]] const std::shared_ptr<KnownClusters>& known_clusters() const { return known_clusters_; }
  [[nodiscard]] const QuoteApi& quote() const { return quote_; }
  [[nodiscard]] const OperationTimeouts& timeouts() const { return timeouts_; }
  // Counts the runs of the operation actors spawned through this set until each is over.
  [[nodiscard]] const platform::TaskTracker& actor_runs() const { return actor_runs_; }

  // The routing of node messages over every registry of this set, for the manager `owner`.
  [[nodiscard]] DealerRouting routing(std::string owner) const;

 private:
  std::shared_ptr<KnownClusters> known_clusters_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
  StoreValueApi store_value_;
  UpdateValueApi update_value_;
  RetrieveValueApi retrieve_value_;
  DeleteValuesApi delete_values_;
  RetrievePermissionsApi retrieve_permissions_;
  UpdatePermissionsApi update_permissions_;
  StoreProgramApi store_program_;
  StoreEncryptedBlobApi store_encrypted_blob_;
  ComputeApi compute_;
  PoolStatusApi pool_status_;
  ProveSecretExistsApi prove_secret_exists_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  QuoteApi quote_;
};

}  // namespace client::dealer::api
