/*
 * Runs two queries that need no cluster discovery and wait for their answer, so the caller gets
 * the final outcome and not just a launch result. Each creates a one-shot channel, gives the
 * sending end to a spawned actor and then awaits the receiving end. The pool status query also
 * sends a message to the leader between spawning and waiting, whereas the secret proof leaves all
 * messaging to its actor, which gets the transport. If the sending end disappears without an
 * answer, the wait ends with an error.
 */
#include "client/managers/dealer/api/query_apis.h"

#include <utility>

#include "actask/task_sender.h"
#include "client/managers/dealer/api/schedule_steps.h"
#include "platform/oneshot.h"

namespace client::dealer::api {

namespace {
// What a one-shot receive reports when the sending end is gone unsent.
constexpr const char* kChannelClosed = "channel closed";
}  // namespace

PoolStatusApi::PoolStatusApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs,
                             OperationTimeouts timeouts)
    : transport_(std::move(transport)), actor_runs_(std::move(actor_runs)), timeouts_(timeouts) {}

platform::Awaitable<PoolStatusApi::Outcome> PoolStatusApi::schedule(basic_types::PartyId leader,
                                                                    Request request) const {
  // The id is made here, not supplied by the caller, and links the actor to the message sent to
  // the leader.
  const Uuid action_id = new_action_id();
  auto [tx, rx] = platform::oneshot::channel<Outcome>();
  QueryPoolStatusDealer::Reply reply(std::move(tx), "ScheduleQueryPoolStatus", actask::CallerLocation::current());
  // leader is copied here because the coordinator step needs it too and may then move it. The
  // actor has to exist before the request goes out, so that it is registered by the time an answer
  // can arrive.
  auto spawned = co_await schedule_dealer(action_id, leader, std::move(reply));
  if (!spawned) co_return platform::fail(std::move(spawned.error()));
  // A failed send returns without waiting on the channel.
  auto sent = co_await schedule_coordinator(action_id, std::move(leader), std::move(request.receipt));
  if (!sent) co_return platform::fail(std::move(sent.error()));
  // Two layers are unwrapped: an empty answer means the channel closed, while a present one is the
  // actor's own Outcome, which may itself be an error and is passed on unchanged.
  auto answer = co_await rx.recv();
  if (!answer) co_return platform::fail(Error::unknown(kChannelClosed));
  co_return std::move(*answer);
}

platform::Awaitable<platform::Result<void, PoolStatusApi::Error>> PoolStatusApi::schedule_dealer(
    Uuid action_id, basic_types::PartyId leader, QueryPoolStatusDealer::Reply reply) const {
  // Moves leader out of this coroutine's own parameter, so the builder is good for one call.
  auto build = [&](const actask::TaskHandler<QueryPoolStatusDealer>& handler, QueryPoolStatusDealer::Reply taken) {
    return QueryPoolStatusDealer(
        QueryPoolStatusInputs{std::move(leader), handler.clone(), action_id, std::move(taken), timeouts_});
  };
  auto spawned = co_await spawn_operation_actor<QueryPoolStatusDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::unknown(text); });
  co_return spawned;
}

platform::Awaitable<platform::Result<void, PoolStatusApi::Error>> PoolStatusApi::schedule_coordinator(
    Uuid action_id, basic_types::PartyId leader, vzk_runtime::PaymentReceipt receipt) const {
  auto message = vzk_runtime::TransportMessage::coordination(
      vzk_runtime::CoordinationManagerMessage::schedule_query_pool_status(action_id, std::move(receipt)));
  // Goes to the leader alone, without user credentials; the send error's text is kept in the
  // unknown error.
  auto sent = co_await transport_->send_one(std::move(leader), message);
  if (!sent) co_return platform::fail(Error::unknown(sent.error().to_string()));
  co_return platform::Result<void, Error>{};
}

ProveSecretExistsApi::ProveSecretExistsApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs,
                                           OperationTimeouts timeouts)
    : transport_(std::move(transport)), actor_runs_(std::move(actor_runs)), timeouts_(timeouts) {}

// Unlike the pool status query, this one uses the caller's action id, which must stay alive until
// the await completes.
platform::Awaitable<ProveSecretExistsApi::Outcome> ProveSecretExistsApi::schedule(const Uuid& action_id,
                                                                                  Request request) const {
  auto [tx, rx] = platform::oneshot::channel<Outcome>();
  ProveSecretExists::Reply reply(std::move(tx), "ScheduleProveSecretExists", actask::CallerLocation::current());
  // The node and transaction hash are copied out of the request, which remains in this frame while
  // the spawn is awaited.
  auto build = [&](const actask::TaskHandler<ProveSecretExists>& handler, ProveSecretExists::Reply taken) {
    return ProveSecretExists(ProveSecretExistsInputs{request.node, request.tx_hash, handler.clone(), transport_,
                                                     action_id, std::move(taken), timeouts_});
  };
  auto spawned = co_await spawn_operation_actor<ProveSecretExists, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build, [](const std::string& text) { return Error{text}; });
  if (!spawned) co_return platform::fail(std::move(spawned.error()));
  // Reached only after a successful spawn; otherwise nothing would hold the sending end and the
  // wait would be pointless.
  auto answer = co_await rx.recv();
  if (!answer) co_return platform::fail(Error{"failed to wait for response"});
  co_return std::move(*answer);
}

}  // namespace client::dealer::api
