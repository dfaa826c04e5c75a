#pragma once

// The request object that deletes one stored set of values from every node. No state machine and
// no receipt: the actor only collects each node's outcome.

#include <memory>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/result_collecting_dealer.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class DeleteValuesApi {
 public:
  using Request = messages::ScheduleDeleteValues;
  using Error = vzk_runtime::DeleteValuesError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<DeleteValuesDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  DeleteValuesApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                  std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                  OperationTimeouts timeouts = {});

  // Answers `reply` itself for a failure before the actor exists; from the spawn on the actor
  // holds it, and a failure returned then is the caller's to deliver to the actor.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;

  // The actor's party is this object's own: the request carries none.
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(const ClusterDiscoveryResult& cluster,
                                                                     Uuid action_id, basic_types::PartyId party_id,
                                                                     Reply reply) const;

  // A failed send keeps the transport's text.
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id,
      const vzk_runtime::UserCredentials& credentials) const;

  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  basic_types::PartyId party_id_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  Registry registry_;
  std::shared_ptr<KnownClusters> known_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer::api
