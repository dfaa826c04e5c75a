/*
 * Runs the dealer's side of one compute operation as an actor. Messages from nodes arrive at
 * handle() and split two ways: action results go to the shared operation frame, and state machine
 * messages pass the intake and go through drive(). Once the state machine has enough from the
 * nodes, drive() sends each node its message and closes the intake. The operation then ends by
 * results, by a failure or by a time-out. The reply is sent at most once, whichever comes first.
 */
#include "client/managers/dealer/compute_dealer.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"
#include "vzk_runtime/authentication_message.h"

namespace client::dealer {

namespace {
// From this many inputs, each node's message is signed on a thread of its own.
constexpr std::size_t kInputsSignedConcurrentlyFrom = 64;
}  // namespace

ComputeDealer::ComputeDealer(Uuid action_id, Config config, Reply reply, sm::Values values,
                             const sm::StateMachineFactory& factory, vzk_runtime::UserCredentials user_credentials,
                             OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      user_credentials_(std::move(user_credentials)),
      timeouts_(timeouts),
      values_count_(values.size()) {
  // values_count_ is set in the initialiser list, before this move empties values. drive() later
  // compares it with 64: with 63 inputs the signing gets no threads of its own, with 64 it does.
  // If the build fails, state_machine_ stays empty and start() reports it, as a constructor has no
  // way to reply.
  auto built = factory.build_compute_dealer(std::move(values));
  if (built) state_machine_ = std::move(*built);
}

std::string ComputeDealer::debug_string() const {
  return fmt::format("ComputeDealer<{}>", boost::uuids::to_string(action_id_));
}

// Finished means that every party in the config is counted as successful; a part of them is not
// enough.
bool ComputeDealer::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

// Moving reply_ into a local leaves it null, so a later call returns at the first line. A time-out
// that follows a failure therefore cannot answer the caller a second time.
void ComputeDealer::send_action_result_reply(Answer outcome) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  std::move(*reply).send(std::move(outcome));
}

// A missing state machine is reported through the caller's reply, after the frame has started, and
// start() itself still returns success. The compute time-out is passed twice, once in the
// watchdog's setting and once to start_frame.
platform::Awaitable<platform::Result<void, ComputeDealer::Error>> ComputeDealer::start() {
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Completion, timeouts_.compute, true,
                                           timeouts_.watchdog_tick_floor};
  co_await this->start_frame(setting, timeouts_.compute);
  if (!state_machine_) co_await report_failure(std::string(operation_actor::kFactoryNotInitialized));
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<ComputeDealer::Handled> ComputeDealer::handle(
    basic_types::PartyMessage<vzk_runtime::ComputeDealerMessage> message) {
  auto span = platform::tracing::make_span("actions.compute.dealer.handlers.message",
                                           {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<void> ComputeDealer::on_node_message(
    basic_types::PartyMessage<vzk_runtime::ComputeDealerMessage> message) {
  using NodeMessage = vzk_runtime::ComputeDealerMessage;
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  // Two cases are handled; a message holding another one is dropped without a log line or a reply.
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(ResultMessage(std::move(party), std::move(*result)));
  } else if (auto* step = std::get_if<NodeMessage::StateMachine>(&cases)) {
    co_await handle_state_machine(std::move(party), std::move(*step));
  }
}

platform::Awaitable<ComputeDealer::Handled> ComputeDealer::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

// The start bound and the watchdog both end in OperationError::TimedOut, so the caller cannot tell
// from the error which of them ran out.
platform::Awaitable<ComputeDealer::Handled> ComputeDealer::handle(operation_actor::StartBoundElapsed) {
  co_await this->handle_start_bound(OperationError::TimedOut());
  co_return Handled{};
}

platform::Awaitable<void> ComputeDealer::handle_state_machine(
    basic_types::PartyId party, vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage message) {
  // Membership is tested first, so that a message from a party outside the config never reaches
  // the intake or the state machine. It is logged and the operation goes on.
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  // A message the intake does not admit is dropped here, before state_machine_message_taken() is
  // told of it.
  if (!intake_.admit(debug_string(), party, message)) co_return;
  TAVRIX_INFO(kComputeDealerTarget, "Handling state machine message from {}", to_string(party));
  co_await this->state_machine_message_taken();
  auto driven = co_await drive(std::move(party), std::move(message));
  // A failure in drive() fails the whole operation, not just this node's message: the text becomes
  // the outcome that the caller receives.
  if (!driven) {
    const std::string text = driven.error().to_string();
    TAVRIX_WARN(kComputeDealerTarget, "Failed to handle compute state machine message: {}", text);
    co_await report_failure(text);
  }
}

platform::Awaitable<platform::Result<void>> ComputeDealer::drive(
    basic_types::PartyId party, vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage message) {
  // A node's message can still arrive after start() has reported a failed factory build. Without
  // this test the next line would use an empty state_machine_.
  if (!state_machine_) co_return platform::fail(platform::Error(std::string(operation_actor::kFactoryNotInitialized)));
  auto output = state_machine_->handle_message(basic_types::PartyMessage(std::move(party), std::move(message)));
  if (!output) co_return platform::fail(platform::Error(output.error().to_string()));
  // An empty output is the normal case while shares are outstanding. It counts as success, and the
  // next node's message continues from the state kept in state_machine_.
  if (output->is_empty()) {
    TAVRIX_INFO(kComputeDealerTarget, "The node is still waiting more blinding factors shares");
    co_return platform::Result<void>{};
  }
  // Only a final output is expected once the output is not empty. Intermediate messages must be
  // turned away before the std::get below, which throws when the variant holds another case.
  if (output->as_messages() != nullptr) co_return platform::fail(platform::Error("invalid state"));
  auto cases = std::move(*output).into_cases();
  using Final = typename std::remove_cvref_t<decltype(*output)>::Final;
  auto messages = std::move(std::get<Final>(cases).value);
  // The round goes to every node at once; the signing of large messages takes a thread each.
  auto sending = this->send_messages(std::move(messages), values_count_ >= kInputsSignedConcurrentlyFrom);
  auto sent = co_await std::move(sending);
  // Nothing more is taken from here on. The actor handles one message at a time, so none came in
  // during the send; letting the kept copies go only now keeps their release off the round's path.
  intake_.close();
  // Tested only after the intake is closed, so a round that failed to go out also leaves it
  // closed.
  if (!sent) co_return platform::fail(std::move(sent.error()));
  TAVRIX_INFO(kComputeDealerTarget, "Particles request message has been handled successfully");
  co_return platform::Result<void>{};
}

// Shared by start() and handle_state_machine(). If reporting the outcome fails too, that is only
// logged, so callers of this method have no error to handle.
platform::Awaitable<void> ComputeDealer::report_failure(const std::string& text) {
  auto sending = this->report_own_outcome(platform::fail(OperationError::DealerUnexpectedError(text)));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_WARN(kComputeDealerTarget, "Failed to send action response: {}", sent.error().to_string());
}

// Wraps one node's message for transport. SetValues is signed with the user's credentials, while
// ExecutionVm goes into the authenticated type without a signature step. When signing fails, the
// error is returned and no envelope is built for that party.
platform::Result<ComputeDealer::Delivery> ComputeDealer::build_transport_messages(
    basic_types::PartyId party, vzk_sm::sm::compute::compute::ComputeComputeStateMachineMessage contents) {
  using Contents = vzk_sm::sm::compute::compute::ComputeComputeStateMachineMessage;
  using Authenticated = vzk_runtime::ComputeComputeStateMachineAuthenticatedMessage;
  Authenticated authenticated;
  auto& cases = contents.cases();
  if (auto* values = std::get_if<Contents::SetValues>(&cases)) {
    auto signed_values =
        vzk_runtime::AuthenticationMessage<vzk_runtime::SetValues>::create(user_credentials_, vzk_runtime::SetValues{std::move(*values)});
    if (!signed_values) {
      return platform::fail(platform::Error(std::string(vzk_runtime::to_string(signed_values.error()))));
    }
    authenticated = Authenticated::make<Authenticated::SetParticles>(std::move(*signed_values));
  } else {
    // std::get throws if contents holds neither case, so a further case in the message type needs
    // its own branch here.
    authenticated = Authenticated::make<Authenticated::ExecutionVm>(std::move(std::get<Contents::ExecutionVm>(cases)));
  }
  auto message = vzk_runtime::ComputeComputeMessage::make<vzk_runtime::ComputeComputeMessage::StateMachine>(
      std::move(authenticated));
  // The envelope carries action_id_, which ties the message to this operation among those a node
  // may be running.
  vzk_runtime::TransportMessage envelope(vzk_runtime::ComputeManagerMessage::action(action_id_, std::move(message)));
  return Delivery(std::move(party), std::move(envelope));
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::ComputeDealer);
