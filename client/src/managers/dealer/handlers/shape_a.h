#pragma once

// The shape shared by the handlers whose request object hands the caller's reply slot to an
// operation actor. The request object answers a failure before the actor exists; a failure after
// that is handed to the actor as an error result from the default party, through the manager's own
// queue, and the actor answers the caller.

#include <string>
#include <string_view>
#include <utility>

#include "actask/task_sender.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/manager.h"
#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer::handlers {

// The handler's own spans are targeted at its module; the operation span is a root span.
inline constexpr const char* kHandlersTarget = "client::managers::dealer::handlers";

// A row supplies Request, Family (the operation's dealer message), Error, kHandlerSpan,
// kOperationSpan, kDeliveryFailure (with kDeliveryDetail: whether the send error's text follows)
// and request_object(api).
template <class Row>
platform::Awaitable<void> schedule_in_span(const api::Api& apis, actask::TaskSender<DealerManager>& self,
                                           api::Uuid action_id, typename Row::Request request,
                                           actask::Reply<typename Row::Request::Response> reply) {
  auto scheduled = co_await Row::request_object(apis).schedule(action_id, std::move(request), std::move(reply));
  if (scheduled) co_return;
  typename Row::Family family(vzk_runtime::ActionResult<typename Row::Success, typename Row::Error>(
      platform::fail(std::move(scheduled.error()))));
  DealerManager::NodeMessage error_result(basic_types::PartyId{},
                                          vzk_runtime::DealerManagerMessage::action(action_id, std::move(family)));
  auto sent = co_await self.send(std::move(error_result));
  if (sent) co_return;
  if (Row::kDeliveryDetail) {
    TAVRIX_ERROR(kHandlersTarget, "{}{}", Row::kDeliveryFailure, sent.error().to_string());
  } else {
    TAVRIX_ERROR(kHandlersTarget, "{}", Row::kDeliveryFailure);
  }
}

template <class Row>
platform::Awaitable<void> schedule_shape_a(const api::Api& apis, actask::TaskSender<DealerManager>& self,
                                           typename Row::Request request,
                                           actask::Reply<typename Row::Request::Response> reply) {
  const api::Uuid action_id = api::new_action_id();
  co_await platform::in_span(DealerRouting::root_span(Row::kOperationSpan, action_id),
                             schedule_in_span<Row>(apis, self, action_id, std::move(request), std::move(reply)));
}

// The handler span with the manager's debug text, when a recorder listens.
inline platform::tracing::SpanRef handler_span(std::string_view name, const DealerManager& manager) {
  return platform::tracing::enabled(platform::tracing::Level::Info)
             ? platform::tracing::make_span(std::string(name), {platform::tracing::field("self", manager.debug_string())})
             : nullptr;
}

template <class Row>
platform::Awaitable<void> handle_shape_a(const DealerManager& manager, const api::Api& apis,
                                         actask::TaskSender<DealerManager>& self, typename Row::Request request,
                                         actask::Reply<typename Row::Request::Response> reply) {
  co_await platform::in_span(handler_span(Row::kHandlerSpan, manager),
                             schedule_shape_a<Row>(apis, self, std::move(request), std::move(reply)));
}

}  // namespace client::dealer::handlers
