#pragma once

// The dealer actor of a computation, the store dealer's twin: the nodes send their shares of the
// inputs' blinding factors; once all are in, the machine gives each node its particles, which the
// actor signs for that node alone; then each node reports its result. The outputs never pass
// through here. The watchdog counts from the start but only runs from the first share; the start
// bound answers the caller when no node ever sends one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/errors.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/watchdog.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/operation_actor.h"
#include "client/operation_timeouts.h"
#include "client/sm/state_machine_factory.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/action_sm.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer {

using Uuid = boost::uuids::uuid;

inline constexpr const char* kComputeDealerTarget = "client::managers::dealer::compute_dealer";

class ComputeDealer final
    : public vzk_runtime::actions::action::Action<ComputeDealer, Uuid, vzk_runtime::ComputeError>,
      public vzk_runtime::actions::compute::compute_action::ComputeAction<ComputeDealer>,
      public vzk_runtime::actions::action_sm::StateMachineAction<
          ComputeDealer, vzk_sm::sm::compute::compute::ComputeComputeStateMachineMessage>,
      public operation_actor::OperationActorFrame<ComputeDealer, Uuid, vzk_runtime::ComputeError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = vzk_runtime::ComputeError;
  using Answer = platform::Result<Uuid, OperationError>;
  using Reply = actask::Reply<Answer>;
  using Config = vzk_runtime::actions::config::ActionConfig<ComputeDealer>;
  using Delivery = vzk_runtime::services::transport::TransportService::Delivery;

  // The factory is borrowed; one that was not initialised makes the actor report
  // "factory not initialized" from its start hook.
  ComputeDealer(Uuid action_id, Config config, Reply reply, sm::Values values, const sm::StateMachineFactory& factory,
                vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts = {});
  ComputeDealer(ComputeDealer&&) noexcept = default;
  ComputeDealer& operator=(ComputeDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::ComputeDealerMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);
  platform::Awaitable<Handled> handle(operation_actor::StartBoundElapsed);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<ComputeDealer>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(Answer outcome);
  [[nodiscard]] std::optional<basic_types::PartyId> dealer_party() const { return config_.party_id; }
  // The dealer side has no result parties: the nodes tell those themselves.
  [[nodiscard]] std::vector<basic_types::PartyId> result_parties() const { return {}; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  [[nodiscard]] const std::shared_ptr<vzk_runtime::services::transport::TransportService>& transport() const {
    return config_.transport;
  }
  // The particles for a node, signed for it alone; an execution message unchanged and unsigned.
  platform::Result<Delivery> build_transport_messages(basic_types::PartyId party,
                                                      vzk_sm::sm::compute::compute::ComputeComputeStateMachineMessage contents);
  // "ComputeDealer<<action id>>".
  [[nodiscard]] std::string debug_string() const;

  platform::Awaitable<void> handle_state_machine(basic_types::PartyId party,
                                                 vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage message);

 private:
  platform::Awaitable<void> on_node_message(basic_types::PartyMessage<vzk_runtime::ComputeDealerMessage> message);
  platform::Awaitable<platform::Result<void>> drive(basic_types::PartyId party,
                                                    vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage message);
  platform::Awaitable<void> report_failure(const std::string& text);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  std::unique_ptr<sm::ComputeDealerMachine> state_machine_;
  operation_actor::StateMachineIntake<vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage> intake_;
  vzk_runtime::UserCredentials user_credentials_;
  OperationTimeouts timeouts_;
  // How many values the operation deals: large messages are signed concurrently.
  std::size_t values_count_ = 0;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::ComputeDealer);
