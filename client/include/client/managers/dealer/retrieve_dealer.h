#pragma once

// The dealer actor of retrieving one stored value. Each node sends its part of the value; once all
// are in, the machine rebuilds it. The actor keeps the value and reports its own success to itself
// and to the nodes; the caller gets the value only when that success comes back, so that the
// nodes and the caller see the same outcome.

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
#include "ludra_value/clear.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/messages.h"

namespace client::dealer {

using Uuid = boost::uuids::uuid;

inline constexpr const char* kRetrieveDealerTarget = "client::managers::dealer::retrieve_dealer";

class RetrieveDealer final
    : public vzk_runtime::actions::action::Action<RetrieveDealer, Uuid, vzk_runtime::RetrieveValueError>,
      public vzk_runtime::actions::retrieve_value::retrieve_action::RetrieveAction<RetrieveDealer>,
      public operation_actor::OperationActorFrame<RetrieveDealer, Uuid, vzk_runtime::RetrieveValueError> {
 public:
  using Error = actask::Infallible;
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = vzk_runtime::RetrieveValueError;
  // What the caller gets: this action's id with the rebuilt value.
  using Answer = platform::Result<std::pair<Uuid, ludra_value::ClearValue>, OperationError>;
  using Reply = actask::Reply<Answer>;
  using Config = vzk_runtime::actions::config::ActionConfig<RetrieveDealer>;

  // The factory is borrowed; one that was not initialised makes the actor report
  // "factory not initialized" from its start hook.
  RetrieveDealer(Uuid action_id, Config config, const sm::StateMachineFactory& factory, Reply reply,
                 OperationTimeouts timeouts = {});
  RetrieveDealer(RetrieveDealer&&) noexcept = default;
  RetrieveDealer& operator=(RetrieveDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<vzk_runtime::RetrieveValueDealerMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);

  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<RetrieveDealer>& handler() { return config_.handler; }
  // The client's own success finishes the action; the nodes' are only recorded.
  [[nodiscard]] bool is_finished() const;
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(platform::Result<Uuid, OperationError> outcome);
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // "RetrieveDealer<<action id>>".
  [[nodiscard]] std::string debug_string() const;

  platform::Awaitable<void> handle_state_machine(
      basic_types::PartyId party, vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage message);

 private:
  platform::Awaitable<void> on_node_message(basic_types::PartyMessage<vzk_runtime::RetrieveValueDealerMessage> message);
  platform::Awaitable<platform::Result<void>> drive(
      basic_types::PartyId party, vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage message);
  platform::Awaitable<void> report_failure(const std::string& text);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  std::unique_ptr<sm::RetrieveDealerMachine> state_machine_;
  operation_actor::StateMachineIntake<vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage> intake_;
  std::optional<ludra_value::ClearValue> restored_secret_;
  OperationTimeouts timeouts_;
};

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::RetrieveDealer);
