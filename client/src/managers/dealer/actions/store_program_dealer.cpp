/*
 * Sends one signed program to the configured parties after every distinct one has acknowledged
 * initialization, then waits until each has succeeded. on_node_message gives action results to the
 * shared handle_result and treats anything else as an acknowledgement for on_initialized. That
 * method counts senders in initialized_nodes_ and calls send_program when the count is full.
 * send_program empties program_, which limits the action to one upload attempt, and reply_
 * likewise serves only the first outcome.
 */
#include "client/managers/dealer/store_program_dealer.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "compiler_backend/program_mir.h"
#include "platform/in_span.h"
#include "platform/tracing.h"
#include "vzk_runtime/authentication_message.h"

namespace client::dealer {

// The program sits behind a unique_ptr so that a null program_ can mean that it has been taken for
// upload.
StoreProgramDealer::StoreProgramDealer(Uuid action_id, Config config, Reply reply, compiler_backend::ProgramMIR program,
                                       vzk_runtime::UserCredentials user_credentials, OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      program_(std::make_unique<vzk_runtime::StoreProgramMessageBody>(std::move(program))),
      user_credentials_(std::move(user_credentials)),
      timeouts_(timeouts) {}

// Destroying program_ needs the complete type of the message body, and it is complete here, where
// the constructor creates one.
StoreProgramDealer::StoreProgramDealer(StoreProgramDealer&&) noexcept = default;
StoreProgramDealer& StoreProgramDealer::operator=(StoreProgramDealer&&) noexcept = default;
StoreProgramDealer::~StoreProgramDealer() = default;

std::string StoreProgramDealer::debug_string() const {
  return fmt::format("StoreProgramDealer<{}>", boost::uuids::to_string(action_id_));
}

// Every configured party has to store the program before the action counts as done.
bool StoreProgramDealer::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

void StoreProgramDealer::send_action_result_reply(Answer outcome) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  std::move(*reply).send(std::move(outcome));
}

platform::Awaitable<platform::Result<void, StoreProgramDealer::Error>> StoreProgramDealer::start() {
  // The watchdog is not paused and there is no start bound, so the time also runs while nodes have
  // yet to acknowledge.
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Completion, timeouts_.store_program,
                                           false, timeouts_.watchdog_tick_floor, "Failed to start watchdog: {}"};
  co_await this->start_frame(setting, std::nullopt);
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<StoreProgramDealer::Handled> StoreProgramDealer::handle(
    basic_types::PartyMessage<vzk_runtime::StoreProgramDealerMessage> message) {
  auto span = platform::tracing::make_span("actions.store_program.handlers.message");
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<void> StoreProgramDealer::on_node_message(
    basic_types::PartyMessage<vzk_runtime::StoreProgramDealerMessage> message) {
  using NodeMessage = vzk_runtime::StoreProgramDealerMessage;
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(ResultMessage(std::move(party), std::move(*result)));
  } else {
    co_await on_initialized(std::move(party));
  }
}

platform::Awaitable<void> StoreProgramDealer::on_initialized(basic_types::PartyId party) {
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  // A set, so a repeated acknowledgement does not raise the count.
  initialized_nodes_.insert(party);
  // Configured parties may repeat; the count is of distinct ones.
  const std::set<basic_types::PartyId> configured(config_.parties.begin(), config_.parties.end());
  // For configured parties A, B, B the set holds two: A alone gives 1 and waits, then B gives 2
  // and sends. A repeat from A after that still gives 2 and enters the else branch again.
  if (initialized_nodes_.size() != configured.size()) {
    TAVRIX_INFO(kStoreProgramTarget, "Only {} nodes acknowledged action initialization, waiting...",
                initialized_nodes_.size());
  } else {
    TAVRIX_INFO(kStoreProgramTarget, "All nodes acknowledged initialization, sending program");
    // Read before send_program, which leaves program_ null whether it succeeds or not. It tells a
    // failed upload from a repeat that found the program already taken.
    const bool had_program = program_ != nullptr;
    auto sent = co_await send_program();
    if (!sent) {
      // The text is made first because the error itself is moved into the report below.
      const std::string text = sent.error().to_string();
      TAVRIX_ERROR(kStoreProgramTarget, "Failed to send program to {}: {}", to_string(party), text);
      // A failed upload answers the caller now instead of at the time-out; a repeated
      // acknowledgement after the upload is only logged.
      if (had_program) {
        auto reporting = this->report_own_outcome(platform::fail(std::move(sent.error())));
        auto reported = co_await std::move(reporting);
        if (!reported) {
          TAVRIX_ERROR(kStoreProgramTarget, "Failed to send action response: {}", reported.error().to_string());
        }
      }
    }
  }
  // Reached for each acknowledgement from a configured party, including repeats and the one whose
  // upload failed.
  co_await this->report_progress();
}

platform::Awaitable<platform::Result<void, StoreProgramDealer::OperationError>> StoreProgramDealer::send_program() {
  using StoreProgramComputeMessage = vzk_runtime::StoreProgramComputeMessage;
  // Taken before any step that can fail, so a failed signature or send uses up the program and a
  // later acknowledgement cannot upload it again.
  auto program = std::move(program_);
  if (!program) co_return platform::fail(OperationError::ComputeUnexpectedError("program taken"));
  // Signed once for all parties, as they get the same contents; the blob upload has to sign per
  // party.
  auto signed_program =
      vzk_runtime::AuthenticationMessage<vzk_runtime::StoreProgramMessageBody>::create(user_credentials_, std::move(*program));
  if (!signed_program) {
    co_return platform::fail(OperationError::ComputeUnexpectedError(std::string(vzk_runtime::to_string(signed_program.error()))));
  }
  const vzk_runtime::TransportMessage upload(vzk_runtime::ComputeManagerMessage::action(
      action_id_, StoreProgramComputeMessage::make<StoreProgramComputeMessage::StateMachine>(std::move(*signed_program))));
  std::vector<vzk_runtime::services::transport::TransportService::Delivery> deliveries;
  deliveries.reserve(config_.parties.size());
  // Each delivery holds a copy of the same signed envelope, which is const and so cannot be moved
  // into one of them.
  for (const auto& party : config_.parties) deliveries.emplace_back(party, upload);
  auto sending = config_.transport->send_many(std::move(deliveries));
  auto sent = co_await std::move(sending);
  if (!sent) co_return platform::fail(OperationError::ComputeUnexpectedError(sent.error().to_string()));
  co_return platform::Result<void, OperationError>{};
}

platform::Awaitable<StoreProgramDealer::Handled> StoreProgramDealer::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::StoreProgramDealer);
