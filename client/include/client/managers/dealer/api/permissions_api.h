/*
 * Turns a caller's request about stored permissions into an actor on this side and a signed
 * schedule on the nodes. In both classes the control path is cluster lookup, then the actor step,
 * then the node step. The actor has to be registered under the action id before the schedule
 * leaves, because a node may reply at once and its reply is matched to the actor by that id. The
 * reply slot moves along the same path and ends up with the actor.
 */
#pragma once

// The request objects that read and replace the permissions of one stored set of values. Twins:
// neither holds a party id (the actor's party is the request's), neither builds a state machine.

#include <memory>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/result_collecting_dealer.h"
#include "client/managers/dealer/retrieve_permissions_dealer.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class RetrievePermissionsApi {
 public:
  using Request = messages::ScheduleRetrievePermissions;
  using Error = vzk_runtime::RetrievePermissionsError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<RetrievePermissionsDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  // Takes no registry: the object has its own, which the owner reaches through registry(). A null
  // `known` is allowed.
  RetrievePermissionsApi(std::shared_ptr<Transport> transport,
                         std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                         std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                         OperationTimeouts timeouts = {});

  // Answers `reply` itself for a failure before the actor exists; from the spawn on the actor
  // holds it, and a failure returned then is the caller's to deliver to the actor.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;
  // A refused action id is answered through `reply` and also returned as the error, so the caller
  // must not answer it again. `cluster` is held by reference and must outlive the await.
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(const ClusterDiscoveryResult& cluster,
                                                                     Uuid action_id, basic_types::PartyId party_id,
                                                                     Reply reply) const;
  // Run only after the actor step has succeeded. `credentials` is a reference used inside the
  // coroutine, so it must stay alive until the await ends.
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id,
      const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const;

  // The spawn step itself registers through a clone, so clones share one set of actors.
  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  Registry registry_;
  std::shared_ptr<KnownClusters> known_;
  // A run is counted only after its spawn succeeds: with two actors spawned, one finished and a
  // third refused, one is still counted.
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

// Its registry is typed on its own actor, so an update's actor can't be found through the retrieve
// object's registry.
class UpdatePermissionsApi {
 public:
  using Request = messages::ScheduleUpdatePermissions;
  using Error = vzk_runtime::UpdatePermissionsError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<UpdatePermissionsDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  UpdatePermissionsApi(std::shared_ptr<Transport> transport,
                       std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                       std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                       OperationTimeouts timeouts = {});

  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;
  // The new permissions are not passed here; they reach the nodes only through the signed
  // schedule.
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(const ClusterDiscoveryResult& cluster,
                                                                     Uuid action_id, basic_types::PartyId party_id,
                                                                     Reply reply) const;
  // The record is sent whole: the nodes replace theirs, nothing is merged.
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, Uuid store_id,
      const vzk_runtime::UserCredentials& credentials, vzk_runtime::Permissions permissions,
      vzk_runtime::PaymentReceipt receipt) const;

  [[nodiscard]] Registry registry() const { return registry_.clone(); }

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  Registry registry_;
  // May be null, so check it before use.
  std::shared_ptr<KnownClusters> known_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer::api
