/*
 * Handles a request to retrieve a value through the shared handle_shape_a routine, with
 * RetrieveValueRow as its compile-time description.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
struct RetrieveValueRow {
  using Request = messages::ScheduleRetrieveValue;
  using Family = vzk_runtime::RetrieveValueDealerMessage;
  using Error = vzk_runtime::RetrieveValueError;
  using Success = api::Uuid;
  // False goes with a failure text that is complete as written; turning it on means revisiting
  // that text.
  static constexpr bool kDeliveryDetail = false;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_retrieve_value_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.retrieve_value";
  static constexpr std::string_view kDeliveryFailure = "error sending retrieve value initialization error to dealer";
  static const api::RetrieveValueApi& request_object(const api::Api& a) { return a.retrieve_value(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleRetrieveValue request, actask::Reply<messages::ScheduleRetrieveValue::Response> reply) {
  // Both the request and the reply are moved into the routine, so nothing after this line may use
  // them.
  co_await handlers::handle_shape_a<RetrieveValueRow>(*this, api_, handler_.sender, std::move(request),
                                                      std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
