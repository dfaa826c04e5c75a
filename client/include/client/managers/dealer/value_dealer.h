/*
 * Runs the client's side of storing and updating values as one actor template, ValueDealer, filled
 * in twice. A Kind struct supplies the message types, texts, machine builder and time limit at
 * compile time, while Self names the concrete actor for the framework bases and the task handler.
 * Node messages enter through handle, and their state-machine part goes by way of
 * handle_state_machine and drive to the one machine the actor owns. The values meant for a node
 * become a delivery in build_transport_messages. Handlers cannot return an error, so a failure
 * reaches the caller through the reply, not through a handler's result.
 */
#pragma once

// The dealer actors of storing and of updating values. The nodes send their blinding-factor shares;
// once all are in, the machine gives each node its own masked values, which the actor signs and
// sends; then each node reports its result. Both operations run the same actor, told apart by
// their messages, errors and texts.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/errors.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "actask/watchdog.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/managers/dealer/operation_actor.h"
#include "client/operation_timeouts.h"
#include "client/sm/state_machine_factory.h"
#include "platform/asio.h"
#include "platform/error.h"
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

// Compile-time description of the store operation; it holds no state and has only static
// functions. ValueDealer reads these names without branching, so UpdateValueKind must offer the
// same set with matching meanings.
struct StoreValueKind {
  using Machine = sm::StoreDealerMachine;
  using NodeMessage = vzk_runtime::StoreValueDealerMessage;
  using StateMachineMessage = vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage;
  using NodeValues = vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage;
  using ComputeMessage = vzk_runtime::StoreValueComputeMessage;
  using OperationError = vzk_runtime::StoreValueError;
  // A template rather than a type, because the contract needs the concrete actor as its argument,
  // and that is known only where ValueDealer names Self.
  template <class D>
  using Contract = vzk_runtime::actions::store_value::store_value_action::StoreValueAction<D>;
  // Taken over and dropped once the machine is built.
  using FactoryArgument = std::unique_ptr<sm::StateMachineFactory>;

  static constexpr std::string_view kLabel = "StoreValueDealer";
  static constexpr std::string_view kSpan = "actions.store_value.dealer.handlers.message";
  static constexpr std::string_view kHandling = "Handling message from party {}";
  // The shared code formats either kind's text, so both versions must keep exactly one
  // placeholder, here for the error.
  static constexpr std::string_view kFailed = "Failed to handle store value state machine message: {}";
  // Gets the owning pointer by const reference, so it can use the factory but not take it over;
  // the pointer may be null and has to be checked before use.
  static sm::Built<Machine> build(const FactoryArgument& factory, sm::Values values);
  static OperationTimeouts::Duration timeout(const OperationTimeouts& t) { return t.store_value; }
};

struct UpdateValueKind {
  using Machine = sm::UpdateDealerMachine;
  using NodeMessage = vzk_runtime::UpdateValueDealerMessage;
  using StateMachineMessage = vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineMessage;
  using NodeValues = vzk_sm::sm::update_value::compute::UpdateComputeStateMachineMessage;
  using ComputeMessage = vzk_runtime::UpdateValueComputeMessage;
  using OperationError = vzk_runtime::UpdateValueError;
  template <class D>
  using Contract = vzk_runtime::actions::update_value::update_value_action::UpdateValueAction<D>;
  // Borrowed: the request object keeps and drops it.
  using FactoryArgument = const sm::StateMachineFactory&;

  static constexpr std::string_view kLabel = "UpdateValueDealer";
  static constexpr std::string_view kSpan = "actions.update_value.dealer.handlers.message";
  static constexpr std::string_view kHandling = "Handling compute message from party {}";
  static constexpr std::string_view kFailed = "Failed to handle update value state machine message: {}";
  // Takes a plain reference where the store version takes a pointer, so there is no null case
  // here, though the factory itself may still be uninitialised.
  static sm::Built<Machine> build(const sm::StateMachineFactory& factory, sm::Values values);
  // Picks this operation's own limit from the shared set, so changing store_value leaves updates
  // unaffected.
  static OperationTimeouts::Duration timeout(const OperationTimeouts& t) { return t.update_value; }
};

inline constexpr const char* kValueDealerTarget = "client::managers::dealer::value_dealer";

// Self is the class deriving from this one and is still incomplete while the bases and members are
// laid out, so declarations here may name it but not look inside it.
template <class Kind, class Self>
class ValueDealer
    : public vzk_runtime::actions::action::Action<Self, Uuid, typename Kind::OperationError>,
      public Kind::template Contract<Self>,
      public vzk_runtime::actions::action_sm::StateMachineAction<Self, typename Kind::NodeValues>,
      public operation_actor::OperationActorFrame<Self, Uuid, typename Kind::OperationError> {
 public:
  using Error = actask::Infallible;
  // What every handler gives: success, as no handler fails (the actor type is incomplete here).
  using Handled = platform::Result<void, actask::Infallible>;
  using OperationError = typename Kind::OperationError;
  using Outcome = platform::Result<Uuid, OperationError>;
  using Reply = actask::Reply<Outcome>;
  using Config = vzk_runtime::actions::config::ActionConfig<Self>;
  using Delivery = vzk_runtime::services::transport::TransportService::Delivery;

  // A factory that was not initialised is a broken precondition: the actor then reports
  // "factory not initialized" as its own error from its start hook.
  ValueDealer(Uuid action_id, Config config, Reply reply, sm::Values values, typename Kind::FactoryArgument factory,
              vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts = {});
  // Moves only: the reply and the machine have a single owner, and a moved-from actor is left with
  // null pointers for both.
  ValueDealer(ValueDealer&&) noexcept = default;
  ValueDealer& operator=(ValueDealer&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start();
  platform::Awaitable<Handled> handle(basic_types::PartyMessage<typename Kind::NodeMessage> message);
  platform::Awaitable<Handled> handle(actask::ActorTimedOut);
  // A separate message type from ActorTimedOut, so the bound on starting and the actor's own
  // time-out arrive at different handlers.
  platform::Awaitable<Handled> handle(operation_actor::StartBoundElapsed);

  // The action framework's contract.
  [[nodiscard]] Uuid action_id() const { return action_id_; }
  actask::TaskHandler<Self>& handler() { return config_.handler; }
  [[nodiscard]] bool is_finished() const;
  // Mutable on purpose: the caller changes the actor's own list, not a copy.
  std::vector<basic_types::PartyId>& successful_nodes() { return successful_nodes_; }
  void send_action_result_reply(Outcome outcome);
  [[nodiscard]] const basic_types::PartyId& dealer_party() const { return config_.party_id; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const basic_types::PartyId& party_id() const { return config_.party_id; }
  // Refers to the pointer inside config_; copy it if it must outlive the actor or a move of it.
  [[nodiscard]] const std::shared_ptr<vzk_runtime::services::transport::TransportService>& transport() const {
    return config_.transport;
  }
  // Handles one party at a time, since each node's contents differ and cannot share a signed
  // message; a failure comes back as the result and no delivery exists.
  platform::Result<Delivery> build_transport_messages(basic_types::PartyId party, typename Kind::NodeValues contents);
  // "<label><<action id>>".
  [[nodiscard]] std::string debug_string() const;

  platform::Awaitable<void> handle_state_machine(basic_types::PartyId party,
                                                 typename Kind::StateMachineMessage message);

 private:
  platform::Awaitable<void> on_node_message(basic_types::PartyMessage<typename Kind::NodeMessage> message);
  // Returns its failure, whereas handle_state_machine returns nothing, so an error has to be dealt
  // with before that method ends.
  platform::Awaitable<platform::Result<void>> drive(basic_types::PartyId party,
                                                    typename Kind::StateMachineMessage message);
  // Takes the text by reference although it is a coroutine, so the caller's string must stay alive
  // until the await completes.
  platform::Awaitable<void> report_failure(const std::string& text);

  Uuid action_id_;
  Config config_;
  std::vector<basic_types::PartyId> successful_nodes_;
  std::unique_ptr<Reply> reply_;
  // Neither the factory nor the values have a member here, so the machine must be built during
  // construction. Members are initialised in declaration order, this one before values_count_, so
  // the values must be counted before they are moved away.
  std::unique_ptr<typename Kind::Machine> state_machine_;
  operation_actor::StateMachineIntake<typename Kind::StateMachineMessage> intake_;
  // Kept after construction because signing happens only once the nodes' shares are in.
  vzk_runtime::UserCredentials user_credentials_;
  OperationTimeouts timeouts_;
  // How many values the operation deals: large messages are signed concurrently.
  std::size_t values_count_ = 0;
};

// Adds no state; the inherited constructors keep the default for timeouts. As a distinct class it
// gives the framework a concrete actor type.
class StoreValueDealer final : public ValueDealer<StoreValueKind, StoreValueDealer> {
 public:
  using ValueDealer::ValueDealer;
};

class UpdateValueDealer final : public ValueDealer<UpdateValueKind, UpdateValueDealer> {
 public:
  using ValueDealer::ValueDealer;
};

// Stops including files from instantiating the members, whose larger bodies are not in this
// header; one source file must hold the matching explicit instantiation or linking fails. It
// follows the derived classes so that Self is complete.
extern template class ValueDealer<StoreValueKind, StoreValueDealer>;
extern template class ValueDealer<UpdateValueKind, UpdateValueDealer>;

}  // namespace client::dealer

ACTASK_EXTERN_SPAWN(client::dealer::StoreValueDealer);
ACTASK_EXTERN_SPAWN(client::dealer::UpdateValueDealer);
