/*
 * Runs one secret retrieval as an actor: node messages feed a state machine until it yields the
 * restored secret, and the caller gets either that secret or an error. Each message goes through
 * handle to on_node_message, which passes action results to the shared handle_result and state
 * machine steps to handle_state_machine and then drive. The secret waits in restored_secret_ until
 * send_action_result_reply takes it, so it has to be stored before success is reported. reply_ can
 * be used once; the first outcome empties it and later ones are dropped.
 */
#include "client/managers/dealer/retrieve_dealer.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer {

namespace {

constexpr std::string_view kNoRestoredSecret = "restored secret not found";

}  // namespace

// A factory that cannot build the machine does not stop construction: state_machine_ stays empty,
// and start answers the caller with an error.
RetrieveDealer::RetrieveDealer(Uuid action_id, Config config, const sm::StateMachineFactory& factory, Reply reply,
                               OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      timeouts_(timeouts) {
  auto built = factory.build_retrieve_value_dealer();
  if (built) state_machine_ = std::move(*built);
}

std::string RetrieveDealer::debug_string() const {
  return fmt::format("RetrieveDealer<{}>", boost::uuids::to_string(action_id_));
}

// Success of config_.party_id alone decides this; the other configured parties are not asked
// about, unlike in the store actions.
bool RetrieveDealer::is_finished() const {
  return vzk_runtime::actions::action::party_succeeded(config_.party_id, successful_nodes_);
}

void RetrieveDealer::send_action_result_reply(platform::Result<Uuid, OperationError> outcome) {
  // Taken out before any return, so a failed outcome or a second call also leaves no secret behind
  // in this object.
  auto restored = std::exchange(restored_secret_, std::nullopt);
  if (!reply_) return;
  // Moving the pointer out leaves reply_ null, which is what makes a later call stop at the check
  // above.
  auto reply = std::move(reply_);
  if (!outcome) {
    std::move(*reply).send(platform::fail(std::move(outcome.error())));
  } else if (restored) {
    // This action's id, whatever the completing result carried.
    std::move(*reply).send(std::pair(action_id_, std::move(*restored)));
  } else {
    // A success without a stored secret has nothing to hand over, so the caller gets an error and
    // not an empty value.
    std::move(*reply).send(platform::fail(OperationError::DealerUnexpectedError(std::string(kNoRestoredSecret))));
  }
}

platform::Awaitable<platform::Result<void, RetrieveDealer::Error>> RetrieveDealer::start() {
  // The idle count runs from the start and is not paused, so start_frame gets no separate start
  // bound.
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Idle, timeouts_.retrieve_value,
                                           false, timeouts_.watchdog_tick_floor};
  co_await this->start_frame(setting, std::nullopt);
  // start still returns success here: the caller learns of the missing machine through the reply,
  // not from the start result.
  if (!state_machine_) co_await report_failure(std::string(operation_actor::kFactoryNotInitialized));
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<RetrieveDealer::Handled> RetrieveDealer::handle(
    basic_types::PartyMessage<vzk_runtime::RetrieveValueDealerMessage> message) {
  auto span = platform::tracing::make_span("actions.retrieve_value.dealer.handlers.message",
                                           {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<void> RetrieveDealer::on_node_message(
    basic_types::PartyMessage<vzk_runtime::RetrieveValueDealerMessage> message) {
  using NodeMessage = vzk_runtime::RetrieveValueDealerMessage;
  auto [party, contents] = std::move(message).into_parts();
  // A reference into contents, which lives in this coroutine's frame; the pointers from get_if
  // below therefore stay valid until their case is moved out.
  auto& cases = contents.cases();
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(ResultMessage(std::move(party), std::move(*result)));
  } else if (auto* step = std::get_if<NodeMessage::StateMachine>(&cases)) {
    co_await handle_state_machine(std::move(party), std::move(*step));
  }
}

platform::Awaitable<RetrieveDealer::Handled> RetrieveDealer::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

platform::Awaitable<void> RetrieveDealer::handle_state_machine(
    basic_types::PartyId party, vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage message) {
  // Checked before admit, so a step from a party outside the configuration reaches neither intake_
  // nor the state machine.
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  // A step that is not admitted ends here without counting as progress and without touching the
  // machine.
  if (!intake_.admit(debug_string(), party, message)) co_return;
  TAVRIX_INFO(kRetrieveDealerTarget, "Handling unmask secret request message from party {}", to_string(party));
  co_await this->report_progress();
  TAVRIX_INFO(kRetrieveDealerTarget, "Updating lambda shares.");
  auto driven = co_await drive(std::move(party), std::move(message));
  if (!driven) {
    // report_failure takes its text by reference, so the text is kept in a local that outlives the
    // co_await.
    const std::string text = driven.error().to_string();
    TAVRIX_WARN(kRetrieveDealerTarget, "Failed to handle retrieve value state machine message: {}", text);
    co_await report_failure(text);
  }
}

platform::Awaitable<platform::Result<void>> RetrieveDealer::drive(
    basic_types::PartyId party, vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage message) {
  // Messages can still arrive after start has reported a missing machine, so this is checked
  // before each step.
  if (!state_machine_) co_return platform::fail(platform::Error(std::string(operation_actor::kFactoryNotInitialized)));
  auto output = state_machine_->handle_message(basic_types::PartyMessage(std::move(party), std::move(message)));
  if (!output) co_return platform::fail(platform::Error(output.error().to_string()));
  // Empty output means the machine needs more shares, which is no error. Outgoing messages are an
  // error, as this action has no round to send. What remains is the final output.
  if (output->is_empty()) {
    TAVRIX_INFO(kRetrieveDealerTarget, "Waiting for blinding factors");
    co_return platform::Result<void>{};
  }
  if (output->as_messages() != nullptr) co_return platform::fail(platform::Error("invalid state"));
  auto cases = std::move(*output).into_cases();
  using Final = typename std::remove_cvref_t<decltype(*output)>::Final;
  // Must come before report_own_outcome below, because the success reply is built from this
  // member.
  restored_secret_ = std::move(std::get<Final>(cases).value.value);
  intake_.close();
  auto sending = this->report_own_outcome(action_id_);
  auto sent = co_await std::move(sending);
  if (!sent) co_return platform::fail(std::move(sent.error()));
  co_return platform::Result<void>{};
}

// A reply that cannot be sent is only logged; passing that error on would lead back to another
// report.
platform::Awaitable<void> RetrieveDealer::report_failure(const std::string& text) {
  auto sending = this->report_own_outcome(platform::fail(OperationError::DealerUnexpectedError(text)));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_ERROR(kRetrieveDealerTarget, "Failed to send action response: {}", sent.error().to_string());
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::RetrieveDealer);
