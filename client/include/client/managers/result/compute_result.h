#pragma once

// The actor through which the client, as a result party, receives the outputs of one computation:
// it takes each compute node's output shares, rebuilds the outputs once all are in, puts them into
// the client's event channel, tells the nodes, and ends once every compute node has reported
// success, on any error, or when idle too long. Nobody waits for it, but an end without outputs
// (an error, the time-out) is put into the event channel too, so that a caller waiting for the
// computation's end learns of it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/errors.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/watchdog.h"
#include "actask/watchdog_handle.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/operation_actor.h"
#include "client/managers/result/compute_stream_event.h"
#include "client/managers/result/finished_computations.h"
#include "client/operation_timeouts.h"
#include "client/sm/state_machine_factory.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/messages.h"

namespace client::result {

inline constexpr const char* kComputeResultTarget = "client::managers::result::compute_result";

class ComputeResult final : public vzk_runtime::actions::action::Action<ComputeResult, Uuid, vzk_runtime::ComputeError>,
                            public vzk_runtime::actions::report::ComputeAction<ComputeResult>,
                            public operation_actor::OperationActorFrame<ComputeResult, Uuid, vzk_runtime::ComputeError> {
 public:
  using Error = platform::Error;
  using Handled = platform::Result<void, platform::Error>;
  using Config = vzk_runtime::actions::config::ActionConfig<ComputeResult>;
  using OutputMessage = basic_types::PartyMessage<vzk_sm::sm::compute::result::ComputeResultStateMachineMessage>;
  using ResultMessage = basic_types::PartyMessage<vzk_runtime::ActionResult<Uuid, vzk_runtime::ComputeError>>;

  // The factory is only borrowed. One that cannot build the machine is an internal fault: the first
  // output message is then answered with "factory not initialized". `run` counts the actor as live
  // until it is released, after its stop hook.
  ComputeResult(Uuid compute_id, Config config, const sm::StateMachineFactory& factory, ComputeEventSender events,
                std::shared_ptr<FinishedComputations> finished = nullptr, OperationTimeouts timeouts = {},
                platform::TaskTracker::Token run = {});
  ComputeResult(ComputeResult&&) noexcept = default;
  ComputeResult& operator=(ComputeResult&&) noexcept = default;

  // Fails when its watchdog cannot be built.
  platform::Awaitable<platform::Result<void, Error>> start();
  // Ends the watchdog and the frame, and waits for both.
  platform::Awaitable<platform::Result<void, Error>> stop();
  platform::Awaitable<Handled> handle(OutputMessage message);
  platform::Awaitable<Handled> handle(ResultMessage message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  // The action framework's contract.
  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<ComputeResult>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  // Nobody waits for the outcome; the computation is only remembered as ended.
  void send_action_result_reply(platform::Result<Uuid, vzk_runtime::ComputeError> outcome);
  [[nodiscard]] std::optional<basic_types::PartyId> dealer_party() const { return std::nullopt; }
  [[nodiscard]] std::vector<basic_types::PartyId> result_parties() const { return {config_.party_id}; }
  [[nodiscard]] const Config& config() const { return config_; }
  // "ComputeResult<<compute id>>".
  [[nodiscard]] std::string debug_string() const;

 private:
  platform::Awaitable<void> on_outputs(OutputMessage message);
  platform::Awaitable<void> on_result(ResultMessage message);
  platform::Awaitable<platform::Result<void>> drive(OutputMessage message);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  ComputeEventSender events_;
  std::shared_ptr<FinishedComputations> finished_;
  actask::WatchdogHandle watchdog_;
  std::unique_ptr<sm::ComputeResultMachine> state_machine_;
  operation_actor::StateMachineIntake<vzk_sm::sm::compute::result::ComputeResultStateMachineMessage> intake_;
  // The outputs (or the failure) are in the event channel.
  bool event_put_ = false;
  OperationTimeouts timeouts_;
  // Last: released after everything else the actor holds.
  platform::TaskTracker::Token run_;
};

}  // namespace client::result

ACTASK_EXTERN_SPAWN(client::result::ComputeResult);
