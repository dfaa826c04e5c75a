#pragma once

// The request object that reads back one secret of a stored set of values: the retrieve actor is
// spawned under the action id first, then every node is told, signed, which secret to hand back.

#include <memory>
#include <string>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/retrieve_dealer.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class RetrieveValueApi {
 public:
  using Request = messages::ScheduleRetrieveValue;
  using Error = vzk_runtime::RetrieveValueError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<RetrieveDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  RetrieveValueApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
                   std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                   std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                   OperationTimeouts timeouts = {});

  // Answers `reply` itself for a failure before the actor exists; from the spawn on the actor
  // holds it, and a failure returned then is the caller's to deliver to the actor.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;

  platform::Awaitable<platform::Result<void, Error>> scheduler_dealer(const ClusterDiscoveryResult& cluster,
                                                                      Uuid action_id, basic_types::PartyId party_id,
                                                                      Reply reply) const;

  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id, std::string secret_id,
      const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const;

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
