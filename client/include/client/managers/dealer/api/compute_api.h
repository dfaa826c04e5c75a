#pragma once

// The request object that starts a computation of a stored program: the compute dealer is spawned
// under the action id, then every node is told, signed, which program to run on which stored
// values, which inputs the dealer supplies and which parties get the outputs.

#include <memory>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/program_bindings.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/compute_dealer.h"
#include "client/managers/dealer/messages.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class ComputeApi {
 public:
  using Request = messages::ScheduleCompute;
  using Error = vzk_runtime::ComputeError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<ComputeDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  ComputeApi(std::shared_ptr<Transport> transport, basic_types::PartyId party_id,
             std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
             std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
             OperationTimeouts timeouts = {});

  // Empty values are scheduled like any other: the program may take all its inputs from stored
  // values. `reply` is answered here until the actor holds it.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_dealer(
      ClusterDiscoveryResult cluster, Uuid action_id, sm::Values values, Reply reply,
      vzk_runtime::UserCredentials credentials) const;
  platform::Awaitable<platform::Result<void, Error>> send_schedule_compute_compute(
      std::vector<basic_types::PartyId> parties, std::vector<basic_types::PartyId> result_parties, Uuid action_id,
      std::vector<Uuid> store_ids, vzk_runtime::InputTypes inputs, basic_types::ProgramBindings bindings,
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
