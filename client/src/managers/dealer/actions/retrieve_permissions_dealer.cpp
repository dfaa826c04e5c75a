/*
 * Collects one permission record from each configured party and answers the caller only when the
 * records agree. on_node_message sends action results to the shared handle_result and gathers the
 * rest in records_, where the first record is the measure for later ones. The last record needed
 * moves the first into permissions_ and reports success, and send_action_result_reply takes it
 * from there. A contradiction between records ends in an error reply.
 */
#include "client/managers/dealer/retrieve_permissions_dealer.h"

#include <algorithm>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer {

RetrievePermissionsDealer::RetrievePermissionsDealer(Uuid action_id, Config config, Reply reply,
                                                     OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      timeouts_(timeouts) {}

std::string RetrievePermissionsDealer::debug_string() const {
  return fmt::format("RetrievePermissionsDealer<{}>", boost::uuids::to_string(action_id_));
}

// As in the secret retrieval, only the success of config_.party_id counts here.
bool RetrievePermissionsDealer::is_finished() const {
  return vzk_runtime::actions::action::party_succeeded(config_.party_id, successful_nodes_);
}

void RetrievePermissionsDealer::send_action_result_reply(platform::Result<Uuid, OperationError> outcome) {
  // Emptied on every call, including one with a failed outcome or with the reply already used.
  auto permissions = std::exchange(permissions_, std::nullopt);
  if (!reply_) return;
  auto reply = std::move(reply_);
  if (!outcome) {
    std::move(*reply).send(platform::fail(std::move(outcome.error())));
  } else if (permissions) {
    // The id returned is the one the outcome carries; for records gathered here that is
    // action_id_, passed in by on_node_message.
    std::move(*reply).send(std::pair(*outcome, std::move(*permissions)));
  } else {
    std::move(*reply).send(platform::fail(OperationError::DealerUnexpectedError("permissions not found")));
  }
}

platform::Awaitable<platform::Result<void, RetrievePermissionsDealer::Error>> RetrievePermissionsDealer::start() {
  // The watchdog is of the completion kind, not the idle kind: on_node_message does not report
  // progress as records come in.
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Completion,
                                           timeouts_.retrieve_permissions, false, timeouts_.watchdog_tick_floor};
  co_await this->start_frame(setting, std::nullopt);
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<RetrievePermissionsDealer::Handled> RetrievePermissionsDealer::handle(
    basic_types::PartyMessage<vzk_runtime::RetrievePermissionsDealerMessage> message) {
  auto span = platform::tracing::make_span("actions.retrieve_permissions.dealer.handlers.message",
                                           {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<void> RetrievePermissionsDealer::on_node_message(
    basic_types::PartyMessage<vzk_runtime::RetrievePermissionsDealerMessage> message) {
  using NodeMessage = vzk_runtime::RetrievePermissionsDealerMessage;
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(ResultMessage(std::move(party), std::move(*result)));
    co_return;
  }
  // The action result has returned above, so this must be the record. A further case in the
  // message type needs its own branch before this line, since std::get throws on a case that is
  // not held.
  auto& record = std::get<NodeMessage::StateMachine>(cases);
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  // records_ is cleared on success, so without this check a late copy would be taken as the first
  // record of a new collection.
  if (this->action_ended()) co_return;
  auto held = std::ranges::find_if(records_, [&](const auto& taken) { return taken.first == party; });
  // A party counts once however often it sends. This comes before the comparison with the first
  // record, so a party that contradicts itself is named alone in the error.
  if (held != records_.end()) {
    if (held->second == record) co_return;  // a repeated copy
    co_await report(platform::fail(OperationError::DealerUnexpectedError(
        fmt::format("node {} sent two different permission records", party))));
    co_return;
  }
  // Comparing with the first record is enough, because each record already stored has passed this
  // same test.
  if (!records_.empty() && !(records_.front().second == record)) {
    co_await report(platform::fail(OperationError::DealerUnexpectedError(
        fmt::format("nodes {} and {} sent different permission records", records_.front().first, party))));
    co_return;
  }
  records_.emplace_back(std::move(party), std::move(record));
  // With three distinct parties the first two records bring the size to 1 and 2 and return here;
  // the third makes it 3 and goes on.
  if (records_.size() < config_.parties.size()) co_return;
  // Move the record out before clear destroys it, and before report, whose reply reads
  // permissions_.
  permissions_ = std::move(records_.front().second);
  records_.clear();
  co_await report(action_id_);
}

platform::Awaitable<void> RetrievePermissionsDealer::report(platform::Result<Uuid, OperationError> outcome) {
  auto sending = this->report_own_outcome(std::move(outcome));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_ERROR(kRetrievePermissionsTarget, "Failed to send action response: {}", sent.error().to_string());
}

platform::Awaitable<RetrievePermissionsDealer::Handled> RetrievePermissionsDealer::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::RetrievePermissionsDealer);
