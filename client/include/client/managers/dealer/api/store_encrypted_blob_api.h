#pragma once

// The request object that stores per-node encrypted shares. The schedule carries only the action id
// and the receipt; the actor sends each party its own bytes once every node is ready.

#include <memory>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/store_encrypted_blob_dealer.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class StoreEncryptedBlobApi {
 public:
  using Request = messages::ScheduleStoreEncryptedBlob;
  using Error = vzk_runtime::StoreValueError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<StoreEncryptedBlobDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  StoreEncryptedBlobApi(std::shared_ptr<Transport> transport,
                        std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                        std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                        OperationTimeouts timeouts = {});

  // An empty share map is refused before the lookup. Otherwise as every request object: `reply`
  // is answered here until the actor holds it.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(const ClusterDiscoveryResult& cluster,
                                                                     Uuid action_id, basic_types::PartyId party_id,
                                                                     StoreEncryptedBlobDealer::Blobs shares,
                                                                     Reply reply,
                                                                     vzk_runtime::UserCredentials credentials) const;
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, const vzk_runtime::UserCredentials& credentials,
      vzk_runtime::PaymentReceipt receipt) const;

  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  Registry registry_;
  std::shared_ptr<KnownClusters> known_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer::api
