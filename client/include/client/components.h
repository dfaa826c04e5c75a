#pragma once

// Builds and wires the client's two managers: both spawned with the client's queue capacity, and
// their acceptors registered with the router, the dealer manager's first.

#include <cstddef>
#include <memory>

#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/actor_ends.h"
#include "client/managers/dealer/api/api.h"
#include "client/managers/dealer/manager.h"
#include "client/managers/result/compute_stream_event.h"
#include "client/managers/result/result_manager.h"
#include "platform/result.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/transport.h"

namespace client::components {

using Inbound = basic_types::PartyMessage<vzk_runtime::TransportMessage>;
using AcceptorHandle = std::shared_ptr<vzk_runtime::manager::Acceptor<Inbound>>;

// A manager's sender as the router's acceptor of the inbound messages that are that manager's.
AcceptorHandle into_acceptor(actask::TaskSender<dealer::DealerManager> sender);
AcceptorHandle into_acceptor(actask::TaskSender<result::ResultManager> sender);

class ComponentsBuilder {
 public:
  ComponentsBuilder(std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
                    basic_types::PartyId party_id, std::size_t capacity, result::ComputeEventSender event_sender,
                    dealer::api::Api api);

  // Need a current runtime.
  actask::TaskHandler<dealer::DealerManager> build_dealer_manager();
  actask::TaskHandler<result::ResultManager> build_result_manager();

  // Spawns both managers and registers their acceptors with `router`, dealer manager first. The
  // result manager's handles are dropped: it holds its own. No step fails. `keep`, for tests only,
  // gets both managers' ends.
  platform::Result<actask::TaskHandler<dealer::DealerManager>> build(vzk_runtime::router::VZKRouterBuilder& router,
                                                                     ActorEnds* keep = nullptr) &&;

 private:
  std::shared_ptr<vzk_runtime::services::transport::TransportService> transport_;
  basic_types::PartyId party_id_;
  result::ComputeEventSender event_sender_;
  dealer::api::Api api_;
  std::size_t capacity_;
  platform::TaskTracker result_runs_;
};

}  // namespace client::components
