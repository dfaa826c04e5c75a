/*
 * Sends each party its own signed blob once all configured parties have given a readiness notice,
 * then waits for every party to succeed. start first checks that the blobs fit the parties; after
 * that, notices pass through on_node_message to handle_ready, which crosses the senders off
 * pending_nodes_. failed_ and uploaded_ both turn later notices into no-ops, so there is at most
 * one upload attempt. The first outcome, whether success, failure or time-out, uses up reply_.
 */
#include "client/managers/dealer/store_encrypted_blob_dealer.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/in_span.h"
#include "platform/tracing.h"
#include "vzk_runtime/authentication_message.h"

namespace client::dealer {

// pending_nodes_ is filled from the member config_, since the parameter has been moved from.
// Members are initialized in declaration order, so config_ has to be declared before
// pending_nodes_.
StoreEncryptedBlobDealer::StoreEncryptedBlobDealer(Uuid action_id, Config config, Reply reply, Blobs blobs,
                                                   vzk_runtime::UserCredentials user_credentials,
                                                   OperationTimeouts timeouts)
    : action_id_(action_id),
      config_(std::move(config)),
      reply_(std::make_unique<Reply>(std::move(reply))),
      pending_nodes_(config_.parties.begin(), config_.parties.end()),
      blobs_(std::move(blobs)),
      user_credentials_(std::move(user_credentials)),
      timeouts_(timeouts) {}

std::string StoreEncryptedBlobDealer::debug_string() const {
  return fmt::format("StoreEncryptedBlobDealer<{}>", boost::uuids::to_string(action_id_));
}

// Each party stores a different blob, so one party's success is not enough.
bool StoreEncryptedBlobDealer::is_finished() const {
  return vzk_runtime::actions::action::every_party_succeeded(config_.parties, successful_nodes_);
}

void StoreEncryptedBlobDealer::send_action_result_reply(Answer outcome) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  std::move(*reply).send(std::move(outcome));
}

platform::Awaitable<platform::Result<void, StoreEncryptedBlobDealer::Error>> StoreEncryptedBlobDealer::start() {
  // Paused until the first readiness notice; the start bound covers nodes that never send one.
  operation_actor::WatchdogSetting setting{operation_actor::WatchdogSetting::Kind::Idle,
                                           timeouts_.store_encrypted_blob, true, timeouts_.watchdog_tick_floor};
  co_await this->start_frame(setting, timeouts_.store_encrypted_blob);
  // The set drops repeated parties. For parties A, B, B and blobs for A and B the sizes are 2 and
  // 2 and both names are found, so they match; blobs for A and C have the same size but fail on C.
  const std::set<basic_types::PartyId> configured(config_.parties.begin(), config_.parties.end());
  bool matches = configured.size() == blobs_.size();
  for (const auto& [party, bytes] : blobs_) matches = matches && configured.contains(party);
  // This also sets failed_, so notices that arrive afterwards do not start an upload with the
  // wrong blobs.
  if (!matches) co_await report_failure("blob parties do not match the cluster's parties");
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<StoreEncryptedBlobDealer::Handled> StoreEncryptedBlobDealer::handle(
    basic_types::PartyMessage<vzk_runtime::StoreEncryptedBlobDealerMessage> message) {
  auto span = platform::tracing::make_span("actions.store_encrypted_blob.dealer.handlers.message",
                                           {platform::tracing::field("self", debug_string())});
  co_await platform::in_span(std::move(span), on_node_message(std::move(message)));
  co_return Handled{};
}

platform::Awaitable<void> StoreEncryptedBlobDealer::on_node_message(
    basic_types::PartyMessage<vzk_runtime::StoreEncryptedBlobDealerMessage> message) {
  using NodeMessage = vzk_runtime::StoreEncryptedBlobDealerMessage;
  auto [party, contents] = std::move(message).into_parts();
  auto& cases = contents.cases();
  if (auto* result = std::get_if<NodeMessage::ActionResult>(&cases)) {
    co_await this->handle_result(ResultMessage(std::move(party), std::move(*result)));
    co_return;
  }
  // Whatever is not an action result counts as a readiness notice; only its sender matters, and
  // the contents are not read.
  if (!operation_actor::is_party_of(party, config_.parties)) {
    operation_actor::detail::log_unexpected_party(party);
    co_return;
  }
  // Every accepted notice restarts the idle count, so that nodes silent after it time out.
  co_await this->state_machine_message_taken();
  auto handled = co_await handle_ready(std::move(party));
  if (!handled) {
    const std::string text = handled.error().to_string();
    TAVRIX_ERROR(kStoreEncryptedBlobTarget, "Failed to process message: {}", text);
    co_await report_failure(text);
  }
}

platform::Awaitable<platform::Result<void>> StoreEncryptedBlobDealer::handle_ready(basic_types::PartyId party) {
  using ComputeMessage = vzk_runtime::StoreEncryptedBlobComputeMessage;
  TAVRIX_INFO(kStoreEncryptedBlobTarget, "Received ready notification from {}", to_string(party));
  // Success is returned for a late notice because an error would make on_node_message report a
  // failure.
  if (failed_ || uploaded_) co_return platform::Result<void>{};
  // Erasing a party twice has no effect. With A, B and C, notices from A, A and B leave one
  // pending and log 1/3; the one from C starts the upload.
  pending_nodes_.erase(party);
  if (!pending_nodes_.empty()) {
    TAVRIX_INFO(kStoreEncryptedBlobTarget, "Still waiting for {}/{} ready notifications", pending_nodes_.size(),
                config_.parties.size());
    co_return platform::Result<void>{};
  }
  // Set before signing and sending, so it marks the attempt and not its success: a later notice
  // does not retry a failed upload.
  uploaded_ = true;
  std::vector<vzk_runtime::services::transport::TransportService::Delivery> deliveries;
  deliveries.reserve(blobs_.size());
  for (const auto& [to, bytes] : blobs_) {
    // The contents differ per party, so each blob gets its own signature. Everything is signed
    // before send_many, so one failed signature means that nothing is sent to anyone.
    auto signed_blob = vzk_runtime::AuthenticationMessage<std::vector<std::uint8_t>>::create(user_credentials_, bytes);
    if (!signed_blob) co_return platform::fail(platform::Error(std::string(vzk_runtime::to_string(signed_blob.error()))));
    deliveries.emplace_back(to, vzk_runtime::TransportMessage(vzk_runtime::ComputeManagerMessage::action(
                                    action_id_, ComputeMessage::make<ComputeMessage::Blob>(std::move(*signed_blob)))));
  }
  auto sending = config_.transport->send_many(std::move(deliveries));
  auto sent = co_await std::move(sending);
  if (!sent) co_return platform::fail(platform::Error(sent.error().to_string()));
  co_return platform::Result<void>{};
}

// The text is taken by value and so belongs to this coroutine's frame while the report is awaited.
platform::Awaitable<void> StoreEncryptedBlobDealer::report_failure(std::string text) {
  // Set before the co_await, so handle_ready already sees it if a notice is handled later.
  failed_ = true;
  auto sending = this->report_own_outcome(platform::fail(OperationError::ComputeUnexpectedError(std::move(text))));
  (void)co_await std::move(sending);
}

platform::Awaitable<StoreEncryptedBlobDealer::Handled> StoreEncryptedBlobDealer::handle(actask::ActorTimedOut) {
  co_await this->handle_timed_out(OperationError::TimedOut());
  co_return Handled{};
}

// Ends the action when the wait for the first notice runs out; the caller sees the same time-out
// error as for idle nodes.
platform::Awaitable<StoreEncryptedBlobDealer::Handled> StoreEncryptedBlobDealer::handle(
    operation_actor::StartBoundElapsed) {
  co_await this->handle_start_bound(OperationError::TimedOut());
  co_return Handled{};
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::StoreEncryptedBlobDealer);
