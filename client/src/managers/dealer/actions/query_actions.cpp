/*
 * Holds three short-lived actors that each wait for one answer from one party: a price quote, a
 * proof that a secret exists and a pool status. Each starts a watchdog, checks that the answer
 * comes from the party it expects, and passes the outcome to terminate(). An answer from another
 * party ends the action with an error instead of being skipped. The quote and the proof send their
 * own request in start(), while the pool status only waits. A failed send reaches the caller
 * through the reply, and start() still returns success.
 */
#include "client/managers/dealer/query_actions.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer {

namespace query_detail {

void log_reply_taken() { TAVRIX_ERROR(kQueryActionsTarget, "Reply channel already taken"); }

// The format is known only at run time, hence fmt::runtime, and gets a single argument: "Failed to
// start watchdog: {}" with the error "closed" logs "Failed to start watchdog: closed". A malformed
// format would throw here, not fail to compile.
void log_stop_failed(std::string_view format, const std::string& error) {
  TAVRIX_WARN(kQueryActionsTarget, "{}", fmt::format(fmt::runtime(format), error));
}

}  // namespace query_detail

namespace {

using operation_actor::WatchdogSetting;

void log_timed_out(const std::string& actor) {
  TAVRIX_WARN(kQueryActionsTarget, "Stopping {} because we timed out", actor);
}

// The rejection of an answer from a party other than the one asked; logged in a field `e` only.
std::string rejected(std::string_view prefix, const basic_types::PartyId& party) {
  std::string text = std::string(prefix) + party.to_base58();
  TAVRIX_EVENT(platform::tracing::Level::Warn, kQueryActionsTarget, {platform::tracing::field("e", text)}, "");
  return text;
}

}  // namespace

// --- QuoteAction ---

QuoteAction::QuoteAction(actask::TaskHandler<QuoteAction> handler, Uuid action_id, basic_types::PartyId leader,
                         TransportHandle transport, vzk_runtime::QuoteRequest request, Reply reply,
                         OperationTimeouts timeouts)
    : QueryActorFrame(std::move(reply)),
      handler_(std::move(handler)),
      leader_(std::move(leader)),
      transport_(std::move(transport)),
      request_(std::move(request)),
      action_id_(action_id),
      timeouts_(timeouts) {}

// Logs and spans show this label and not the class name, so a search for QuoteAction misses these
// lines.
std::string QuoteAction::debug_string() const {
  return fmt::format("BlindingFactorsRequirementsAction<{}>", boost::uuids::to_string(action_id_));
}

platform::Awaitable<platform::Result<void, QuoteAction::Error>> QuoteAction::start() {
  // Kept as a named local so that it stays alive in the coroutine's frame until the send below has
  // been awaited.
  const auto message = vzk_runtime::TransportMessage::coordination(
      vzk_runtime::CoordinationManagerMessage::quote_operation(action_id_, request_));
  auto sending = transport_->send_one(leader_, message);
  auto sent = co_await std::move(sending);
  // A failed send ends the action before any watchdog exists, so no time-out can follow it.
  if (!sent) {
    terminate(platform::fail(vzk_runtime::PriceQuoteError{sent.error().to_string()}));
    co_return platform::Result<void, Error>{};
  }
  // Never told of progress: the time-out counts from the request.
  start_watchdog(WatchdogSetting{WatchdogSetting::Kind::Idle, timeouts_.quote, false, timeouts_.watchdog_tick_floor,
                                 "Failed to start watchdog: {}"});
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<QuoteAction::Handled> QuoteAction::handle(basic_types::PartyMessage<vzk_runtime::QuoteResponse> message) {
  // A guard is enough here because on_response() runs without suspending. With a co_await inside
  // its scope, the span could stay entered while other work runs on the thread; in_span is the
  // form for that.
  platform::tracing::SpanGuard in_span(platform::tracing::make_span(
      "actions.quote.dealer.response", {platform::tracing::field("self", debug_string())}));
  on_response(std::move(message));
  co_return Handled{};
}

// Ends the action on every path: with an error for a foreign party, with the quote, or with the
// leader's own error as text. A second answer is not waited for.
void QuoteAction::on_response(basic_types::PartyMessage<vzk_runtime::QuoteResponse> message) {
  auto [party, response] = std::move(message).into_parts();
  if (party != leader_) {
    TAVRIX_WARN(kQueryActionsTarget, "Received response from non leader party: {}", party.to_base58());
    terminate(platform::fail(vzk_runtime::PriceQuoteError{"Received response from non leader party: " + party.to_base58()}));
    return;
  }
  auto& cases = response.cases();
  if (auto* quote = std::get_if<vzk_runtime::QuoteResponse::Quote>(&cases)) {
    terminate(std::move(*quote));
    return;
  }
  // With Quote ruled out, Error is the only case left; std::get would throw on a further one.
  const auto& error = std::get<vzk_runtime::QuoteResponse::Error>(cases);
  const std::string text = vzk_runtime::to_string(error);
  TAVRIX_WARN(kQueryActionsTarget, "Quote failure received from {}: {}", party.to_base58(), text);
  terminate(platform::fail(vzk_runtime::PriceQuoteError{text}));
}

platform::Awaitable<QuoteAction::Handled> QuoteAction::handle(actask::ActorTimedOut) {
  log_timed_out(debug_string());
  terminate(platform::fail(vzk_runtime::PriceQuoteError{"timed out"}));
  co_return Handled{};
}

// --- ProveSecretExists ---

ProveSecretExists::ProveSecretExists(ProveSecretExistsInputs inputs)
    : QueryActorFrame(std::move(inputs.reply)),
      party_(std::move(inputs.party)),
      tx_hash_(std::move(inputs.tx_hash)),
      handler_(std::move(inputs.handler)),
      transport_(std::move(inputs.transport)),
      action_id_(inputs.action_id),
      timeouts_(inputs.timeouts) {}

std::string ProveSecretExists::debug_string() const {
  return fmt::format("ProveSecretExists<{}>", boost::uuids::to_string(action_id_));
}

// The watchdog starts before the request goes out, so its time also covers the send. QuoteAction
// does it the other way round and counts from the sent request.
platform::Awaitable<platform::Result<void, ProveSecretExists::Error>> ProveSecretExists::start() {
  start_watchdog(WatchdogSetting{WatchdogSetting::Kind::Completion, timeouts_.prove_secret_exists, false,
                                 timeouts_.watchdog_tick_floor, "Failed to spawn watchdog: {}"});
  const vzk_runtime::TransportMessage message(vzk_runtime::ComputeManagerMessage::action(
      action_id_, vzk_runtime::ProveSecretExistsMessage{tx_hash_}));
  auto sending = transport_->send_one(party_, message);
  auto sent = co_await std::move(sending);
  if (!sent) {
    // take_reply() may yield nothing if the reply has already been used. The actor is stopped in
    // either case, and the result of stop() is dropped because nothing more can be done with it.
    if (auto reply = take_reply()) {
      std::move(*reply).send(
          platform::fail(vzk_runtime::ProveSecretExistsError{"failed to send message: " + sent.error().to_string()}));
    }
    (void)handler_.stop();
  }
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<ProveSecretExists::Handled> ProveSecretExists::handle(
    basic_types::PartyMessage<vzk_runtime::ProveSecretExistsResponse> message) {
  auto [party, response] = std::move(message).into_parts();
  // Compared with party_, the one node that was asked. Another node's answer is not taken as
  // proof, even if it reports success.
  if (party != party_) {
    terminate(platform::fail(
        vzk_runtime::ProveSecretExistsError{rejected("Received response from unexpected party: ", party)}));
    co_return Handled{};
  }
  // The node's result is forwarded unchanged, success or failure. The log line must come before
  // terminate(), which moves the outcome away.
  auto outcome = std::move(response.result.result);
  if (!outcome) {
    TAVRIX_WARN(kQueryActionsTarget, "Prove secret exists failure from {}: {}", party.to_base58(),
                vzk_runtime::to_string(outcome.error()));
  }
  terminate(std::move(outcome));
  co_return Handled{};
}

// The time-out reaches the caller only as the text "timed out", since ProveSecretExistsError is
// built from a text and has no case of its own for it.
platform::Awaitable<ProveSecretExists::Handled> ProveSecretExists::handle(actask::ActorTimedOut) {
  log_timed_out(debug_string());
  terminate(platform::fail(vzk_runtime::ProveSecretExistsError{"timed out"}));
  co_return Handled{};
}

// --- QueryPoolStatusDealer ---

QueryPoolStatusDealer::QueryPoolStatusDealer(QueryPoolStatusInputs inputs)
    : QueryActorFrame(std::move(inputs.reply)),
      leader_(std::move(inputs.leader)),
      handler_(std::move(inputs.handler)),
      action_id_(inputs.action_id),
      timeouts_(inputs.timeouts) {}

// The label in the logs differs from the class name here too: it reads QueryPoolStatusAction.
std::string QueryPoolStatusDealer::debug_string() const {
  return fmt::format("QueryPoolStatusAction<{}>", boost::uuids::to_string(action_id_));
}

// Sends nothing: this actor only arms the watchdog and waits, so the request to the leader has to
// be sent by whoever creates it. If that does not happen, the action ends by time-out.
platform::Awaitable<platform::Result<void, QueryPoolStatusDealer::Error>> QueryPoolStatusDealer::start() {
  start_watchdog(WatchdogSetting{WatchdogSetting::Kind::Completion, timeouts_.query_pool_status, false,
                                 timeouts_.watchdog_tick_floor, "Failed to spawn watchdog: {}"});
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<QueryPoolStatusDealer::Handled> QueryPoolStatusDealer::handle(
    basic_types::PartyMessage<vzk_runtime::QueryPoolStatusCoordinatorResponseMessage> message) {
  auto [party, response] = std::move(message).into_parts();
  // Only the leader's status counts. An answer from another party becomes the unknown error, with
  // the sender's base58 id in its text.
  if (party != leader_) {
    terminate(platform::fail(
        vzk_runtime::QueryPoolStatusError::unknown(rejected("Received response from non leader party: ", party))));
    co_return Handled{};
  }
  auto outcome = std::move(response.result.result);
  if (!outcome) {
    TAVRIX_WARN(kQueryActionsTarget, "Query pool status failure from {}: {}", party.to_base58(),
                vzk_runtime::to_string(outcome.error()));
  }
  terminate(std::move(outcome));
  co_return Handled{};
}

// Unlike the two actions above, this error type has a time-out case of its own, so callers can
// test for it without comparing texts.
platform::Awaitable<QueryPoolStatusDealer::Handled> QueryPoolStatusDealer::handle(actask::ActorTimedOut) {
  log_timed_out(debug_string());
  terminate(platform::fail(vzk_runtime::QueryPoolStatusError::timed_out()));
  co_return Handled{};
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::QuoteAction);
ACTASK_INSTANTIATE_SPAWN(client::dealer::ProveSecretExists);
ACTASK_INSTANTIATE_SPAWN(client::dealer::QueryPoolStatusDealer);
