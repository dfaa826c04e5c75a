#include "client/managers/dealer/manager.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "actask/type_name.h"
#include "client/managers/dealer/handlers/schedule_quote_request.h"
#include "platform/in_span.h"
#include "platform/tracing.h"

namespace client::dealer {

namespace {

// The handler's own spans are targeted at its module; the operation span is a root span.
constexpr const char* kHandlersTarget = "client::managers::dealer::handlers";

// What differs between the shape-A rows handled here.
struct StoreValueRow {
  using Request = messages::ScheduleStoreValue;
  using Family = vzk_runtime::StoreValueDealerMessage;
  using Error = vzk_runtime::StoreValueError;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_store_value_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.store_value";
  static constexpr std::string_view kDeliveryFailure = "error sending store value initialization error to dealer: ";
  static const api::StoreValueApi& request_object(const api::Api& a) { return a.store_value(); }
};

struct UpdateValueRow {
  using Request = messages::ScheduleUpdateValue;
  using Family = vzk_runtime::UpdateValueDealerMessage;
  using Error = vzk_runtime::UpdateValueError;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_update_value_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.update_value";
  static constexpr std::string_view kDeliveryFailure = "error sending update value initialization error to dealer: ";
  static const api::UpdateValueApi& request_object(const api::Api& a) { return a.update_value(); }
};

}  // namespace

DealerManager::DealerManager(actask::TaskHandler<DealerManager> handler, api::Api api)
    : api_(std::move(api)), handler_(std::move(handler)) {
  routing_ = std::make_shared<const DealerRouting>(api_.routing(debug_string()));
}

DealerManager::DealerManager(api::Api api, actask::TaskHandler<DealerManager> handler,
                             std::shared_ptr<const DealerRouting> routing)
    : api_(std::move(api)), handler_(std::move(handler)), routing_(std::move(routing)) {}

DealerManager DealerManager::clone() const { return DealerManager(api_, handler_.clone(), routing_); }

std::string DealerManager::debug_string() const { return fmt::format("DealerManager<{}>", actask::id(*this)); }

platform::Awaitable<DealerManager::Handled> DealerManager::start() {
  TAVRIX_INFO(kDealerManagerTarget, "Starting dealer manager");
  co_return Handled{};
}

std::shared_ptr<vzk_runtime::manager::Acceptor<DealerManager::Inbound>> DealerManager::into_acceptor(
    actask::TaskSender<DealerManager> sender) {
  auto matcher = [](Inbound inbound) -> vzk_runtime::manager::Matched<NodeMessage, Inbound> {
    auto* dealer = inbound.message.get_if<vzk_runtime::TransportMessage::Dealer>();
    if (!dealer) return inbound;
    return NodeMessage(std::move(inbound.party), std::move(*dealer));
  };
  return vzk_runtime::manager::make_manager_acceptor<Inbound>(std::move(sender), std::move(matcher));
}

platform::Awaitable<DealerManager::Handled> DealerManager::handle(NodeMessage message) {
  co_await routing_->handle(std::move(message));
  co_return Handled{};
}

namespace {

// Shape A: the request object answers a failure before the actor exists; a failure after that is
// handed to the actor as an error result from the default party, through the manager's own queue.
template <class Row>
platform::Awaitable<void> schedule_in_span(const api::Api& apis, actask::TaskSender<DealerManager>& self,
                                           api::Uuid action_id, typename Row::Request request,
                                           actask::Reply<typename Row::Request::Response> reply) {
  auto scheduled = co_await Row::request_object(apis).schedule(action_id, std::move(request), std::move(reply));
  if (scheduled) co_return;
  typename Row::Family family(vzk_runtime::ActionResult<api::Uuid, typename Row::Error>(
      platform::fail(std::move(scheduled.error()))));
  DealerManager::NodeMessage error_result(basic_types::PartyId{},
                                          vzk_runtime::DealerManagerMessage::action(action_id, std::move(family)));
  auto sent = co_await self.send(std::move(error_result));
  if (!sent) TAVRIX_ERROR(kHandlersTarget, "{}{}", Row::kDeliveryFailure, sent.error().to_string());
}

template <class Row>
platform::Awaitable<void> schedule_shape_a(const api::Api& apis, actask::TaskSender<DealerManager>& self,
                                           typename Row::Request request,
                                           actask::Reply<typename Row::Request::Response> reply) {
  const api::Uuid action_id = api::new_action_id();
  co_await platform::in_span(DealerRouting::root_span(Row::kOperationSpan, action_id),
                             schedule_in_span<Row>(apis, self, action_id, std::move(request), std::move(reply)));
}

template <class Row>
platform::Awaitable<void> handle_shape_a(const DealerManager& manager, const api::Api& apis,
                                         actask::TaskSender<DealerManager>& self, typename Row::Request request,
                                         actask::Reply<typename Row::Request::Response> reply) {
  auto span = platform::tracing::enabled(platform::tracing::Level::Info)
                  ? platform::tracing::make_span(std::string(Row::kHandlerSpan),
                                                 {platform::tracing::field("self", manager.debug_string())})
                  : nullptr;
  co_await platform::in_span(std::move(span), schedule_shape_a<Row>(apis, self, std::move(request), std::move(reply)));
}

}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleStoreValue request, actask::Reply<messages::ScheduleStoreValue::Response> reply) {
  co_await handle_shape_a<StoreValueRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleUpdateValue request, actask::Reply<messages::ScheduleUpdateValue::Response> reply) {
  co_await handle_shape_a<UpdateValueRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleQuoteRequest request, actask::Reply<messages::ScheduleQuoteRequest::Response> reply) {
  // No handler span and no action id: the quote's actor draws its own.
  auto span = platform::tracing::enabled(platform::tracing::Level::Info)
                  ? platform::tracing::make_span("client.api.generate_quote")
                  : nullptr;
  auto answer = co_await platform::in_span(std::move(span), handlers::schedule_quote_request(api_, std::move(request)));
  std::move(reply).send(std::move(answer));
  co_return Handled{};
}

}  // namespace client::dealer
