/*
 * Stores or updates secret values through one template, where Kind supplies the machine, message
 * types, time limit and log texts. Steps from nodes go from on_node_message through
 * handle_state_machine to drive, which feeds the state machine until its final output holds the
 * messages for the nodes. These are signed, addressed and sent as one round, after which intake_
 * closes and the action waits for every party's success. A failure on the way is reported through
 * report_failure, and the first outcome uses up reply_.
 */
#include "client/managers/dealer/value_dealer.h"

#include <algorithm>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"
#include "vzk_runtime/authentication_message.h"

namespace client::dealer {

namespace {

// From this many values, each node's message is signed on a thread of its own.
constexpr std::size_t kValuesSignedConcurrentlyFrom = 64;

// The format comes from Kind at run time, hence fmt::runtime. The finished text is logged as an
// argument of "{}", so braces inside it are not read as placeholders.
void log_info(std::string_view format, const std::string& arg) {
  TAVRIX_INFO(kValueDealerTarget, "{}", fmt::format(fmt::runtime(format), arg));
}

}  // namespace

// The factory argument can be empty here and is tested before use; the error takes the same path
// as a failed build.
sm::Built<StoreValueKind::Machine> StoreValueKind::build(const FactoryArgument& factory, sm::Values values) {
  if (!factory) return platform::fail(sm::StateMachineFactoryError::factory_not_initialized());
  return factory->build_store_value_dealer(std::move(values));
}

// A plain reference cannot be empty, so the check made for storing has no counterpart here.
sm::Built<UpdateValueKind::Machine> UpdateValueKind::build(const sm::StateMachineFactory& factory, sm::Values values) {
  return factory.build_update_value_dealer(std::move(values));
}

// values_count_ is read in the initializer list, before the body moves the values into the
// machine; drive needs the count later. If the build fails, state_machine_ stays empty and start
// reports it.
template <class Kind, class Self>
ValueDealer<Kind, Self>::ValueDealer(Uuid action_id, Config config, Reply reply, sm::Values values,
                                     typename Kind::FactoryArgument factory,
                                     vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      user_credentials_(std::move(user_credentials)),
      timeouts_(timeouts),
      values_count_(values.size()) {
  auto built = Kind::build(factory, std::move(values));
  if (built) state_machine_ = std::move(*built);
  // A factory taken over is dropped here, as soon as its machine exists.
}

template <class Kind, class Self>
std::string ValueDealer<Kind, Self>::debug_string() const {
  return fmt::format("{}<{}>", Kind::kLabel, boost::uuids::to_string(action_id_));
}

// Each party receives its own message in the round, so all of them have to succeed.
template <class Kind, class Self>
bool ValueDealer<Kind, Self>::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

template <class Kind, class Self>
void ValueDealer<Kind, Self>::send_action_result_reply(Outcome outcome) {
  // Later outcomes, such as a time-out after a failure was reported, find reply_ empty and are
  // dropped.
  if (!reply_) return;
  auto reply = std::move(reply_);
  std::move(*reply).send(std::move(outcome));
}

template <class Kind, class Self>
platform::Awaitable<platform::Result<void, typename ValueDealer<Kind, Self>::Error>> ValueDealer<Kind, Self>::start() {
  // One limit serves twice: as the idle time of a watchdog that begins paused, and as the start
  // bound that covers the wait until it runs.
  const auto timeout = Kind::timeout(timeouts_);
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Idle, timeout, true,
                                           timeouts_.watchdog_tick_floor};
  co_await this->start_frame(setting, timeout);
  // The missing machine is reported through the reply while start itself returns success. The
  // temporary string lives until the whole co_await expression ends, which report_failure relies
  // on.
  if (!state_machine_) co_await report_failure(std::string(operation_actor::kFactoryNotInitialized));
  co_return platform::Result<void, Error>{};
}

template <class Kind, class Self>
platform::Awaitable<typename ValueDealer<Kind, Self>::Handled> ValueDealer<Kind, Self>::handle(
    basic_types::PartyMessage<typename Kind::NodeMessage> message) {
  auto span = platform::tracing::make_span(std::string(Kind::kSpan), {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

template <class Kind, class Self>
platform::Awaitable<void> ValueDealer<Kind, Self>::on_node_message(
    basic_types::PartyMessage<typename Kind::NodeMessage> message) {
  using NodeMessage = typename Kind::NodeMessage;
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  // Results go to the shared handling and steps to the machine; a message holding neither case is
  // ignored.
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(typename ValueDealer::ResultMessage(std::move(party), std::move(*result)));
  } else if (auto* step = std::get_if<NodeMessage::StateMachine>(&cases)) {
    co_await handle_state_machine(std::move(party), std::move(*step));
  }
}

template <class Kind, class Self>
platform::Awaitable<typename ValueDealer<Kind, Self>::Handled> ValueDealer<Kind, Self>::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

// Covers nodes that never send a first step, where the paused watchdog would not end the action.
template <class Kind, class Self>
platform::Awaitable<typename ValueDealer<Kind, Self>::Handled> ValueDealer<Kind, Self>::handle(operation_actor::StartBoundElapsed) {
  co_await this->handle_start_bound(OperationError::TimedOut());
  co_return Handled{};
}

template <class Kind, class Self>
platform::Awaitable<void> ValueDealer<Kind, Self>::handle_state_machine(basic_types::PartyId party,
                                                                        typename Kind::StateMachineMessage message) {
  // The party check comes before admit, so a stranger's step cannot take up room in intake_ or
  // reach the machine.
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  if (!intake_.admit(debug_string(), party, message)) co_return;
  log_info(Kind::kHandling, to_string(party));
  // Placed after admit, so only accepted steps restart the idle count; a refused one does not keep
  // the action alive.
  co_await this->state_machine_message_taken();
  auto driven = co_await drive(std::move(party), std::move(message));
  if (!driven) {
    // Kept in a local because report_failure holds only a reference to it while suspended.
    const std::string text = driven.error().to_string();
    TAVRIX_WARN(kValueDealerTarget, "{}", fmt::format(fmt::runtime(Kind::kFailed), text));
    co_await report_failure(text);
  }
}

template <class Kind, class Self>
platform::Awaitable<platform::Result<void>> ValueDealer<Kind, Self>::drive(basic_types::PartyId party,
                                                                          typename Kind::StateMachineMessage message) {
  // Steps may still come in after start has reported that no machine was built.
  if (!state_machine_) co_return platform::fail(platform::Error(std::string(operation_actor::kFactoryNotInitialized)));
  auto output = state_machine_->handle_message(basic_types::PartyMessage(std::move(party), std::move(message)));
  if (!output) co_return platform::fail(platform::Error(output.error().to_string()));
  // Nothing to send yet: the machine waits for more shares, and the action stays open for the next
  // step.
  if (output->is_empty()) {
    TAVRIX_INFO(kValueDealerTarget, "The node is still waiting more blinding factors shares.");
    co_return platform::Result<void>{};
  }
  // The node messages are expected in the final output only, so an intermediate round counts as an
  // error.
  if (output->as_messages() != nullptr) co_return platform::fail(platform::Error("invalid state"));
  auto cases = std::move(*output).into_cases();
  using Final = typename std::remove_cvref_t<decltype(*output)>::Final;
  // Holds the contents per node, still unsigned. With 63 values the flag passed to send_messages
  // below is false; with 64 it is true and signing is spread over threads.
  auto messages = std::move(std::get<Final>(cases).value);
  // The round goes to every node at once; the signing of large messages takes a thread each.
  auto sending = this->send_messages(std::move(messages), values_count_ >= kValuesSignedConcurrentlyFrom);
  auto sent = co_await std::move(sending);
  // Nothing more is taken from here on. The actor handles one message at a time, so none came in
  // during the send; letting the kept copies go only now keeps their release off the round's path.
  intake_.close();
  // Checked only after intake_ is closed, so a failed send also ends the intake.
  // handle_state_machine then reports the error to the caller.
  if (!sent) co_return platform::fail(std::move(sent.error()));
  TAVRIX_INFO(kValueDealerTarget, "Particles request message has been handled successfully.");
  co_return platform::Result<void>{};
}

// The text must stay alive until this coroutine has finished, because only a reference is kept;
// both callers await it directly.
template <class Kind, class Self>
platform::Awaitable<void> ValueDealer<Kind, Self>::report_failure(const std::string& text) {
  auto sending = this->report_own_outcome(platform::fail(OperationError::DealerUnexpectedError(text)));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_ERROR(kValueDealerTarget, "Failed to send action response: {}", sent.error().to_string());
}

// Signs one node's values and wraps them in an envelope addressed to that node. As signing can run
// on several threads for large rounds, keep this free of writes to members: it only reads
// user_credentials_ and action_id_.
template <class Kind, class Self>
platform::Result<typename ValueDealer<Kind, Self>::Delivery> ValueDealer<Kind, Self>::build_transport_messages(
    basic_types::PartyId party, typename Kind::NodeValues contents) {
  using ComputeMessage = typename Kind::ComputeMessage;
  auto signed_message =
      vzk_runtime::AuthenticationMessage<typename Kind::NodeValues>::create(user_credentials_, std::move(contents));
  // Returned as an error and not reported here, so that the failure reaches the caller once,
  // through drive.
  if (!signed_message) return platform::fail(platform::Error(std::string(vzk_runtime::to_string(signed_message.error()))));
  auto message = ComputeMessage::template make<ComputeMessage::StateMachine>(std::move(*signed_message));
  // The action id ties the message to this action on the receiving node.
  vzk_runtime::TransportMessage envelope(vzk_runtime::ComputeManagerMessage::action(action_id_, std::move(message)));
  return Delivery(std::move(party), std::move(envelope));
}

// The template's members are defined in this file, so other files can link only to the kinds
// instantiated here. A further kind needs its own line.
template class ValueDealer<StoreValueKind, StoreValueDealer>;
template class ValueDealer<UpdateValueKind, UpdateValueDealer>;

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::StoreValueDealer);
ACTASK_INSTANTIATE_SPAWN(client::dealer::UpdateValueDealer);
