/*
 * Schedules a prove-secret-exists operation and answers with its result directly, without the
 * shared routine that the row-based handlers use. The operation's span runs inside the handler's
 * span.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
platform::Awaitable<messages::ScheduleProveSecretExists::Response> prove_in_spans(
    const api::Api& apis, messages::ScheduleProveSecretExists request) {
  // Created before the span because the span's attributes and the scheduled action must carry the
  // same id.
  const api::Uuid action_id = api::new_action_id();
  co_return co_await platform::in_span(DealerRouting::root_span("client.api.prove_secret_exists", action_id),
                                       apis.prove_secret_exists().schedule(action_id, std::move(request)));
}
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleProveSecretExists request, actask::Reply<messages::ScheduleProveSecretExists::Response> reply) {
  auto result = co_await platform::in_span(
      handlers::handler_span("runtime.handle.schedule_prove_secret_exists_dealer", *this),
      prove_in_spans(api_, std::move(request)));
  // Success and failure both travel inside the result, so one send covers either outcome.
  std::move(reply).send(std::move(result));
  co_return Handled{};
}

}  // namespace client::dealer
