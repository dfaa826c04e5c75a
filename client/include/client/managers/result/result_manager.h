#pragma once

// The long-lived actor through which the client acts as a result party: it starts one
// computation-result actor for each computation a node announces to it and forwards the nodes'
// messages for that computation to the actor.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/known_clusters.h"
#include "client/managers/result/compute_result.h"
#include "client/managers/result/compute_stream_event.h"
#include "client/managers/result/finished_computations.h"
#include "client/operation_timeouts.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/registry/action_registry.h"
#include "vzk_runtime/services/transport.h"

namespace client::result {

inline constexpr const char* kResultManagerTarget = "client::managers::result::result_manager";

// Computation-result actors started by one node's announcements and not yet over; past it that
// node's announcements are dropped with a warning. A node announces each computation once.
inline constexpr std::size_t kMaxPendingResultsPerNode = 64;
// The same for every node together, for computations another client dealt.
inline constexpr std::size_t kMaxPendingResults = 256;
// Room in the computation event channel (at most a quarter of it) that only computations this
// client dealt may take: past the rest, announcements of others' computations are dropped, so they never crowd out the
// events of the client's own computations.
inline constexpr std::size_t kEventsKeptForOwnComputations = 1000;

class ResultManager {
 public:
  using Error = platform::Error;
  using Handled = platform::Result<void, platform::Error>;
  using Registry = vzk_runtime::registry::ActionRegistry<ComputeResult>;
  using Inbound = basic_types::PartyMessage<vzk_runtime::TransportMessage>;
  using NodeMessage = basic_types::PartyMessage<vzk_runtime::ResultManagerMessage>;

  // `known_clusters`: the clusters the client has looked up; only their computations are taken.
  ResultManager(actask::TaskHandler<ResultManager> handler, basic_types::PartyId party_id,
                std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
                ComputeEventSender events, std::shared_ptr<const KnownClusters> known_clusters,
                OperationTimeouts timeouts = {});
  ResultManager(ResultManager&&) noexcept = default;
  ResultManager& operator=(ResultManager&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  // Always succeeds: a failure is one warning and the message is dropped.
  platform::Awaitable<Handled> handle(NodeMessage message);

  // Takes the result case of an inbound message for the manager's queue; hands any other back.
  static std::shared_ptr<vzk_runtime::manager::Acceptor<Inbound>> into_acceptor(actask::TaskSender<ResultManager> sender);

  platform::Awaitable<platform::Result<void>> route_compute_message(const Uuid& action_id, basic_types::PartyId party,
                                                                    vzk_runtime::ComputeResultMessage message) const;

  // Another handle on the running computation-result actors.
  [[nodiscard]] Registry registry() const { return registry_.clone(); }
  // Counts the computation-result actors whose runs are not over, stop hooks included: an actor
  // leaves the registry as it stops, but may still be sending to the nodes.
  [[nodiscard]] platform::TaskTracker actor_runs() const { return actor_runs_; }
  // "ResultManager<<actor identity>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  platform::Awaitable<void> on_node_message(NodeMessage message);
  platform::Awaitable<void> on_schedule(basic_types::PartyId sender, vzk_runtime::ScheduleComputeResult schedule);
  platform::Awaitable<platform::Result<void, vzk_runtime::ComputeError>> start_actor(
      const vzk_runtime::ScheduleComputeResult& schedule);
  // Why an announcement from `sender` is over the bounds, if it is. Forgets actors that are over.
  std::optional<std::string> over_bounds(const basic_types::PartyId& sender, bool own);

  basic_types::PartyId party_id_;
  ComputeEventSender events_;
  actask::TaskHandler<ResultManager> handler_;
  std::shared_ptr<vzk_runtime::services::transport::TransportService> transport_;
  Registry registry_;
  std::shared_ptr<const KnownClusters> known_clusters_;
  std::shared_ptr<FinishedComputations> finished_;
  platform::TaskTracker actor_runs_;
  OperationTimeouts timeouts_;
  // Per announcing node, the computations its announcements started.
  std::unordered_map<basic_types::PartyId, std::vector<Uuid>> announced_;
};

}  // namespace client::result

ACTASK_EXTERN_SPAWN(client::result::ResultManager);
