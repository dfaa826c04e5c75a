#pragma once

// The request object that stores a compiled program on every node. The program is validated
// before anything else; the schedule names it only, and the actor uploads it once every node has
// acknowledged the action.

#include <memory>
#include <string>
#include <vector>

#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/store_program_dealer.h"
#include "client/operation_timeouts.h"
#include "compiler_backend/program_mir.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::api {

class StoreProgramApi {
 public:
  using Request = messages::ScheduleStoreProgram;
  using Error = vzk_runtime::StoreProgramError;
  using Reply = actask::Reply<Request::Response>;
  using Registry = vzk_runtime::registry::ActionRegistry<StoreProgramDealer>;
  using Transport = vzk_runtime::services::transport::TransportService;

  StoreProgramApi(std::shared_ptr<Transport> transport, std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                  std::shared_ptr<KnownClusters> known = nullptr, platform::TaskTracker actor_runs = {},
                  OperationTimeouts timeouts = {});

  // A program that fails validation is answered before the cluster is looked up. Otherwise as
  // every request object: `reply` is answered here until the actor holds it.
  platform::Awaitable<platform::Result<void, Error>> schedule(const Uuid& action_id, Request request,
                                                              Reply reply) const;
  platform::Awaitable<platform::Result<void, Error>> schedule_dealer(const ClusterDiscoveryResult& cluster,
                                                                     Uuid action_id, basic_types::PartyId party_id,
                                                                     compiler_backend::ProgramMIR program,
                                                                     vzk_runtime::UserCredentials credentials,
                                                                     Reply reply) const;
  // The program travels by name, exactly as the caller gave it.
  platform::Awaitable<platform::Result<void, Error>> schedule_compute_nodes(
      std::vector<basic_types::PartyId> parties, Uuid action_id, std::string program_name,
      const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const;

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
