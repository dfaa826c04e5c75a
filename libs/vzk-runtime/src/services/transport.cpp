/*
 * Runs a list of sends side by side and reports a single result. Failures are looked at in list
 * order, not in order of time: if the second and third sends both fail, the second's error is
 * returned even when the third failed first.
 */
#include "vzk_runtime/services/transport.h"

#include "actask/runtime.h"
#include "platform/in_span.h"
#include "platform/task.h"
#include "platform/tracing.h"

namespace vzk_runtime::services::transport {

platform::Awaitable<SendResult> join_in_list_order(std::vector<platform::Awaitable<SendResult>> sends) {
  std::vector<platform::JoinHandle<SendResult>> tasks;
  tasks.reserve(sends.size());
  auto span = platform::tracing::current_span();
  // Every send is spawned before the first join, so they overlap; each carries the caller's span
  // into its task.
  for (auto& send : sends) tasks.push_back(actask::spawn_raw(platform::in_span(span, std::move(send))));
  // Returning early releases the handles not yet joined, which cancels their sends.
  for (auto& task : tasks) {
    auto joined = co_await task.join();
    // The task itself ended without a result; the join error is turned into a TransportError.
    if (!joined) co_return platform::fail(TransportError(std::string(platform::to_string(joined.error()))));
    if (!*joined) co_return platform::fail(std::move(joined->error()));
  }
  co_return SendResult{};
}

namespace detail {
void log_sending(const basic_types::PartyId& party, const std::string& rendering) {
  TAVRIX_INFO(kTransportTarget, "Sending message to {}: {}", party.to_base58(), rendering);
}
}  // namespace detail

}  // namespace vzk_runtime::services::transport
