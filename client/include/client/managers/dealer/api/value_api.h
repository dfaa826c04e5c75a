#pragma once

// The request objects that store and update values. Each schedules in two phases: first the
// operation's actor is spawned and registered under the action id, then the signed schedule goes
// to every node, so that every node reply finds the actor.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/value_dealer.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

struct StoreValueOperation {
  using Request = messages::ScheduleStoreValue;
  using Error = vzk_runtime::StoreValueError;
  using Actor = StoreValueDealer;
  using NodeSchedule = vzk_runtime::ScheduleStoreValue;
  // What the nodes are told besides the action id and the inputs.
  struct NodeFields {
    vzk_runtime::Permissions permissions;
    vzk_runtime::PaymentReceipt receipt;
  };
  static constexpr std::string_view kWords = "store value";
  static NodeFields node_fields(Request& request) {
    return {std::move(request.permissions), std::move(request.receipt)};
  }
  static NodeSchedule node_schedule(const Uuid& action_id, vzk_runtime::InputTypes inputs, NodeFields fields) {
    return {action_id, std::move(inputs), std::move(fields.permissions), std::move(fields.receipt)};
  }
  static Error empty_secrets() { return Error::EmptySecrets(); }
};

struct UpdateValueOperation {
  using Request = messages::ScheduleUpdateValue;
  using Error = vzk_runtime::UpdateValueError;
  using Actor = UpdateValueDealer;
  using NodeSchedule = vzk_runtime::ScheduleUpdateValue;
  struct NodeFields {
    Uuid store_id{};
    vzk_runtime::PaymentReceipt receipt;
  };
  static constexpr std::string_view kWords = "update value";
  static NodeFields node_fields(Request& request) { return {request.store_id, std::move(request.receipt)}; }
  static NodeSchedule node_schedule(const Uuid& action_id, vzk_runtime::InputTypes inputs, NodeFields fields) {
    return {action_id, std::move(inputs), fields.store_id, std::move(fields.receipt)};
  }
  static Error empty_secrets() { return Error::EmptySecrets(); }
};

template <class Op>
class ValueApi {
 public:
  using Request = typename Op::Request;
  using Error = typename Op::Error;
  using Actor = typename Op::Actor;
  using Reply = ReplyOf<Uuid, Error>;
  using Registry = vzk_runtime::registry::ActionRegistry<Actor>;
  using Transport = vzk_runtime::services::transport::TransportService;

  // `known`: where each cluster found is recorded; may be null. `actor_runs` counts the runs of
  // the actors spawned here until each is over, stop hook included.
  ValueApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
           std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
           std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
           OperationTimeouts timeouts = {});

  // Answers `reply` itself for a failure before the actor exists; from the spawn on the actor
  // holds it, and a failure returned then is the caller's to deliver to the actor.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;

  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(ClusterDiscoveryResult cluster, Uuid action_id,
                                                                     basic_types::PartyId party_id, sm::Values values,
                                                                     Reply reply,
                                                                     vzk_runtime::UserCredentials credentials) const;

  // The one signed schedule, the same bytes to every party in one send.
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, vzk_runtime::InputTypes inputs,
      const vzk_runtime::UserCredentials& credentials, typename Op::NodeFields fields) const;

  // Another handle on the running actors.
  [[nodiscard]] Registry registry() const { return registry_.clone(); }
  [[nodiscard]] const platform::TaskTracker& actor_runs() const { return actor_runs_; }

 private:
  std::shared_ptr<Transport> transport_;
  basic_types::PartyId party_id_;
  std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery_;
  Registry registry_;
  std::shared_ptr<KnownClusters> known_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
};

using StoreValueApi = ValueApi<StoreValueOperation>;
using UpdateValueApi = ValueApi<UpdateValueOperation>;

extern template class ValueApi<StoreValueOperation>;
extern template class ValueApi<UpdateValueOperation>;

}  // namespace client::dealer::api
