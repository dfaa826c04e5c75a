/*
 * Collects the outputs of one computation from its compute parties and puts them, or a failure, on
 * the client's event stream. Output messages pass a membership check and the intake, then feed the
 * state machine; its final value is put as a Finished event before the success is reported to the
 * nodes. Action results from the nodes and from the client itself go to take_result. The flag
 * event_put_ is shared by both ways of ending, so that a failure arriving after the outputs does
 * not add a second closing event.
 */
#include "client/managers/result/compute_result.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::result {

namespace {

void log_unexpected(const basic_types::PartyId& party) {
  TAVRIX_WARN(kComputeResultTarget, "Received message from unexpected party: {}", party.to_base58());
}

}  // namespace

// The factory is used only during construction and need not outlive it. It must be initialized
// beforehand: a failed build does not fail the constructor but leaves state_machine_ empty, and
// drive() then turns the first admitted output into an error.
ComputeResult::ComputeResult(Uuid compute_id, Config config, const sm::StateMachineFactory& factory,
                             ComputeEventSender events, std::shared_ptr<FinishedComputations> finished,
                             OperationTimeouts timeouts, platform::TaskTracker::Token run)
    : action_id_(compute_id),
      config_(std::move(config)),
      events_(std::move(events)),
      finished_(std::move(finished)),
      timeouts_(timeouts),
      run_(std::move(run)) {
  auto built = factory.build_compute_result();
  if (built) state_machine_ = std::move(*built);
}

std::string ComputeResult::debug_string() const {
  return fmt::format("ComputeResult<{}>", boost::uuids::to_string(action_id_));
}

// Measured against the compute parties, so the client's own success does not complete the set
// unless its id is among them.
bool ComputeResult::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

void ComputeResult::send_action_result_reply(platform::Result<Uuid, vzk_runtime::ComputeError> outcome) {
  // Recorded before the actor stops, so that the id is never both unregistered and unknown.
  if (finished_) finished_->record(action_id_);
  // A success needs no event here, since drive() put the outputs before reporting it. A failure is
  // dropped if the outputs are already out: once Finished is put, a node's later error result
  // changes nothing for the client.
  if (outcome || event_put_) return;
  // Set before the attempt, unlike in drive(): this is the last resort, so a failed put is logged
  // and not tried again.
  event_put_ = true;
  // Taken now because the error is moved into the event, and the log line below still needs its
  // text.
  const std::string text = outcome.error().to_string();
  auto put = events_.try_send(ComputeStreamEvent{ComputeStreamEvent::Failed{action_id_, std::move(outcome.error())}});
  if (!put) {
    TAVRIX_ERROR(kComputeResultTarget, "{} could not report its failure ({}): {}", debug_string(), text,
                 put.error().to_string());
  }
}

platform::Awaitable<platform::Result<void, ComputeResult::Error>> ComputeResult::start() {
  auto built = actask::Watchdog::create(operation_actor::watchdog_notice(config_.handler.sender.clone()),
                                        timeouts_.compute_result, std::nullopt, timeouts_.watchdog_tick_floor);
  if (!built) co_return platform::fail(std::move(built.error()));
  // The watched type has to be set before spawn(), which consumes the watchdog's builder.
  built->watches<ComputeResult>();
  watchdog_ = std::move(*built).spawn();
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<platform::Result<void, ComputeResult::Error>> ComputeResult::stop() {
  // Released on its own, the watchdog would still be ending after the actor is gone.
  co_await watchdog_.stop();
  co_await this->stop_frame();
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<ComputeResult::Handled> ComputeResult::handle(OutputMessage message) {
  auto span = platform::tracing::make_span("actions.compute.result.handlers.result_request", {});
  co_await platform::in_span(std::move(span), on_outputs(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<ComputeResult::Handled> ComputeResult::handle(ResultMessage message) {
  auto span = platform::tracing::make_span("actions.compute.result.handlers.action_result", {});
  co_await platform::in_span(std::move(span), on_result(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<ComputeResult::Handled> ComputeResult::handle(actask::ActorTimedOut) {
  // The copy sent to the client itself comes back as an error result and ends the actor.
  co_await this->handle_timed_out(vzk_runtime::ComputeError::TimedOut());
  co_return Handled{};
}

platform::Awaitable<void> ComputeResult::on_outputs(OutputMessage message) {
  if (!operation_actor::is_party_of(message.party, config_.parties)) {
    log_unexpected(message.party);
    co_return;
  }
  // Checked after membership, so a stranger's message does not touch the intake. A refused message
  // also ends here, before it can count as progress for the watchdog.
  if (!intake_.admit(debug_string(), message.party, message.message)) co_return;
  TAVRIX_INFO(kComputeResultTarget, "Handling result request message from {}", to_string(message.party));
  TAVRIX_INFO(kComputeResultTarget, "Updating partial result on state.");
  co_await watchdog_.report_progress();
  auto driven = co_await drive(std::move(message));
  if (driven) co_return;
  TAVRIX_WARN(kComputeResultTarget, "Failed to handle compute result state machine message: {}",
              driven.error().to_string_chain());
  // The failure is reported as this client's own outcome rather than put as an event here; the
  // event follows from send_action_result_reply, where event_put_ is still false.
  auto sending = this->report_own_outcome(
      platform::fail(vzk_runtime::ComputeError::ResultUnexpectedError(driven.error().to_string())));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_WARN(kComputeResultTarget, "Failed to send action result: {}", sent.error().to_string());
}

// Feeds one message to the state machine and acts on what comes out. If the first two of three
// messages yield an empty output, both return success and wait; if the third yields the final
// value, the intake closes, Finished is put and the success is reported. An error returned from
// here means that no outputs reached the client.
platform::Awaitable<platform::Result<void>> ComputeResult::drive(OutputMessage message) {
  if (!state_machine_) co_return platform::fail(platform::Error(std::string(operation_actor::kFactoryNotInitialized)));
  auto output = state_machine_->handle_message(std::move(message));
  if (!output) co_return platform::fail(platform::Error(output.error().to_string()));
  if (output->is_empty()) {
    TAVRIX_INFO(kComputeResultTarget, "Result node is waiting more partial results");
    co_return platform::Result<void>{};
  }
  // This side only gathers outputs and has no way to send state-machine messages on, so a step
  // that produces some is treated as an error.
  if (output->as_messages() != nullptr) co_return platform::fail(platform::Error("invalid state"));
  auto cases = std::move(*output).into_cases();
  using Final = typename std::remove_cvref_t<decltype(*output)>::Final;
  auto outputs = std::move(std::get<Final>(cases).value);
  // Closed as soon as the final value is out, since the machine has been used up and must not be
  // fed again.
  intake_.close();
  // The outputs go to the client first: a failed report to the nodes must not lose them. Only an
  // event that was put counts: otherwise the failure is still put as one.
  auto put = events_.try_send(
      ComputeStreamEvent{ComputeStreamEvent::Finished{std::pair<Uuid, ComputeOutputs>(action_id_, std::move(outputs))}});
  if (!put) co_return platform::fail(platform::Error(std::string(put.error().to_string())));
  event_put_ = true;
  auto sending = this->report_own_outcome(action_id_);
  auto sent = co_await std::move(sending);
  // Only logged, and the call still succeeds: the client has its outputs, and returning an error
  // would make on_outputs report a failure for a finished computation.
  if (!sent) TAVRIX_WARN(kComputeResultTarget, "Failed to send action result: {}", sent.error().to_string());
  co_return platform::Result<void>{};
}

platform::Awaitable<void> ComputeResult::on_result(ResultMessage message) {
  // The client's own id is let in because its own outcome comes back as a message too. The default
  // party id gets no special treatment here, unlike in accepts_result_from.
  if (message.party != config_.party_id && !operation_actor::is_party_of(message.party, config_.parties)) {
    log_unexpected(message.party);
    co_return;
  }
  if (!message.message.result) TAVRIX_ERROR(kComputeResultTarget, "Error while rollback was executed.");
  this->take_result(std::move(message));
  co_await watchdog_.report_progress();
}

}  // namespace client::result

ACTASK_INSTANTIATE_SPAWN(client::result::ComputeResult);
