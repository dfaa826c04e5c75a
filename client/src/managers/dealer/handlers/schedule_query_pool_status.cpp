/*
 * Answers a pool status request by looking up the cluster and asking its leader. The helper
 * returns an optional answer, and the handler either sends it or lets the reply go unused.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
using Answer = messages::ScheduleQueryPoolStatus::Response;

// Empty when the cluster cannot be looked up: the caller's wait then ends unanswered.
platform::Awaitable<std::optional<Answer>> pool_status_in_span(const api::Api& apis,
                                                               messages::ScheduleQueryPoolStatus request) {
  // The lookup comes before the operation span opens, so its time counts towards the handler span
  // alone. It also yields the leader, the one party the query is addressed to.
  auto cluster = co_await apis.cluster_discovery()->query(request.cluster_id);
  if (!cluster) co_return std::nullopt;
  co_return co_await platform::in_span(platform::tracing::make_span("client.api.query_pool_status"),
                                       apis.pool_status().schedule(cluster->leader, std::move(request)));
}
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleQueryPoolStatus request, actask::Reply<messages::ScheduleQueryPoolStatus::Response> reply) {
  auto answer = co_await platform::in_span(handlers::handler_span("runtime.handle.schedule_query_pool_status", *this),
                                           pool_status_in_span(api_, std::move(request)));
  // An empty optional means the lookup failed. An error from the query itself is still an answer
  // and is sent.
  if (answer) {
    std::move(reply).send(std::move(*answer));
  } else {
    // Released unanswered; the manager serves on.
    auto released = std::move(reply);
    (void)released;
  }
  // The same value is returned whether or not an answer was sent.
  co_return Handled{};
}

}  // namespace client::dealer
