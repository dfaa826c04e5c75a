/*
 * Receives the dealer manager's messages and passes each one on to the code that runs the
 * operation. Node messages go through the acceptor's matcher into the queue and on to the shared
 * routing table, which clones of the manager use too. Store and update requests run through the
 * shape-A path, which gives the reply slot away; if scheduling fails there, an error result
 * re-enters this manager's queue as a node message and takes the routing path. A quote request
 * differs: its handler awaits the answer and sends the reply itself.
 */
#include "client/managers/dealer/manager.h"

#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actask/type_name.h"
#include "client/managers/dealer/handlers/schedule_quote_request.h"
#include "platform/in_span.h"
#include "platform/tracing.h"
#include "handlers/shape_a.h"

namespace client::dealer {

namespace {

// What differs between the shape-A rows handled here.
struct StoreValueRow {
  using Request = messages::ScheduleStoreValue;
  using Family = vzk_runtime::StoreValueDealerMessage;
  using Error = vzk_runtime::StoreValueError;
  using Success = api::Uuid;
  // With detail on, the send error's text is appended directly to kDeliveryFailure, which is why
  // that text ends in a colon and a space.
  static constexpr bool kDeliveryDetail = true;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_store_value_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.store_value";
  static constexpr std::string_view kDeliveryFailure = "error sending store value initialization error to dealer: ";
  static const api::StoreValueApi& request_object(const api::Api& a) { return a.store_value(); }
};

// Success and Error must be the types the Family message is built from, because schedule_in_span
// wraps a failed schedule in an ActionResult of exactly these two.
struct UpdateValueRow {
  using Request = messages::ScheduleUpdateValue;
  using Family = vzk_runtime::UpdateValueDealerMessage;
  using Error = vzk_runtime::UpdateValueError;
  using Success = api::Uuid;
  static constexpr bool kDeliveryDetail = true;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_update_value_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.update_value";
  static constexpr std::string_view kDeliveryFailure = "error sending update value initialization error to dealer: ";
  static const api::UpdateValueApi& request_object(const api::Api& a) { return a.update_value(); }
};

}  // namespace

DealerManager::DealerManager(actask::TaskHandler<DealerManager> handler, api::Api api)
    : api_(std::move(api)), handler_(std::move(handler)) {
  // Built in the body because it reads api_, the parameter having been moved from by now, and
  // because debug_string() takes the id of this object.
  routing_ = std::make_shared<const DealerRouting>(api_.routing(debug_string()));
}

DealerManager::DealerManager(api::Api api, actask::TaskHandler<DealerManager> handler,
                             std::shared_ptr<const DealerRouting> routing)
    : api_(std::move(api)), handler_(std::move(handler)), routing_(std::move(routing)) {}

// Shares the routing table by pointer instead of building a second one, so a message handled by a
// clone reaches the same routing state.
DealerManager DealerManager::clone() const { return DealerManager(api_, handler_.clone(), routing_); }

std::string DealerManager::debug_string() const { return fmt::format("DealerManager<{}>", actask::id(*this)); }

platform::Awaitable<DealerManager::Handled> DealerManager::start() {
  TAVRIX_INFO(kDealerManagerTarget, "Starting dealer manager");
  co_return Handled{};
}

std::shared_ptr<vzk_runtime::manager::Acceptor<DealerManager::Inbound>> DealerManager::into_acceptor(
    actask::TaskSender<DealerManager> sender) {
  auto matcher = [](Inbound inbound) -> vzk_runtime::manager::Matched<NodeMessage, Inbound> {
    // The mutable case, so that the message is moved on, not copied.
    auto* dealer = std::get_if<vzk_runtime::TransportMessage::Dealer>(&inbound.message.cases());
    // get_if only looks, so a message of another kind is returned whole, with its party and
    // contents intact.
    if (!dealer) return inbound;
    return NodeMessage(std::move(inbound.party), std::move(*dealer));
  };
  return vzk_runtime::manager::make_manager_acceptor<Inbound>(std::move(sender), std::move(matcher));
}

// Besides messages from nodes, this gets the error results that schedule_in_span sends to the
// manager itself under the default party id.
platform::Awaitable<DealerManager::Handled> DealerManager::handle(NodeMessage message) {
  co_await routing_->handle(std::move(message));
  co_return Handled{};
}


platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleStoreValue request, actask::Reply<messages::ScheduleStoreValue::Response> reply) {
  // The manager, api_ and the sender go down by reference; awaiting here keeps this frame, and the
  // request and reply moved from it, alive until scheduling is done.
  co_await handlers::handle_shape_a<StoreValueRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleUpdateValue request, actask::Reply<messages::ScheduleUpdateValue::Response> reply) {
  co_await handlers::handle_shape_a<UpdateValueRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleQuoteRequest request, actask::Reply<messages::ScheduleQuoteRequest::Response> reply) {
  // No handler span and no action id: the quote's actor draws its own.
  auto span = platform::tracing::enabled(platform::tracing::Level::Info)
                  ? platform::tracing::make_span("client.api.generate_quote")
                  : nullptr;
  auto answer = co_await platform::in_span(std::move(span), handlers::schedule_quote_request(api_, std::move(request)));
  // The reply is consumed by sending, so it is used once, after the quote's span has ended.
  std::move(reply).send(std::move(answer));
  co_return Handled{};
}

}  // namespace client::dealer

ACTASK_INSTANTIATE_SPAWN(client::dealer::DealerManager);
