/*
 * Asks a leader for a price quote by spawning a quote action and waiting for its answer. The
 * builder gives the action the sending end of a one-shot channel and saves a status handle on the
 * way. That handle feeds a detached coroutine which holds a tracker token until the action ends,
 * independently of when the caller gets the answer. Spawn errors and a dropped channel both come
 * back as PriceQuoteError.
 */
#include "client/managers/dealer/api/quote_api.h"

#include <optional>
#include <utility>

#include "actask/runtime.h"
#include "actask/task_end.h"
#include "client/managers/dealer/api/common.h"
#include "client/managers/dealer/api/schedule_steps.h"
#include "platform/oneshot.h"

namespace client::dealer::api {

QuoteApi::QuoteApi(std::shared_ptr<Transport> transport, platform::TaskTracker actor_runs, OperationTimeouts timeouts)
    : transport_(std::move(transport)), actor_runs_(std::move(actor_runs)), timeouts_(timeouts) {}

platform::Awaitable<QuoteApi::Answer> QuoteApi::generate_quote(vzk_runtime::QuoteRequest request,
                                                              basic_types::PartyId leader) const {
  auto [tx, rx] = platform::oneshot::channel<Answer>();
  const Uuid action_id = new_action_id();
  // Filled as a side effect of the builder, since the handler is first available there; it stays
  // empty if the builder is not run.
  std::optional<actask::TaskStatusHandler> status;
  // Moves leader, request and tx out of this frame, so it can be called only once.
  auto builder = [&](const actask::TaskHandler<QuoteAction>& handler) {
    status.emplace(handler.status_handler.clone());
    return QuoteAction(handler.clone(), action_id, std::move(leader), transport_, std::move(request),
                       QuoteAction::Reply(std::move(tx), "generate_quote", actask::CallerLocation::current()),
                       timeouts_);
  };
  Registry registry = registry_.clone();
  auto spawned = co_await registry.spawn_registered_action(action_id, builder);
  if (!spawned) co_return platform::fail(vzk_runtime::PriceQuoteError{spawned.error().to_string()});
  // The token is taken before the coroutine is detached, leaving no gap in which the running
  // action is untracked.
  if (status) actask::spawn_raw(detail::hold_until_end(std::move(*status), actor_runs_.track())).detach();
  auto answered = co_await rx.recv();
  if (!answered) co_return platform::fail(vzk_runtime::PriceQuoteError{"response channel dropped"});
  co_return std::move(*answered);
}

}  // namespace client::dealer::api
