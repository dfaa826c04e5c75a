/*
 * Handles a request to schedule a compute operation by passing it, with its reply, to the shared
 * handle_shape_a routine. ComputeRow supplies the types, span names, failure text and API object
 * for that routine.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
struct ComputeRow {
  using Request = messages::ScheduleCompute;
  using Family = vzk_runtime::ComputeDealerMessage;
  using Error = vzk_runtime::ComputeError;
  using Success = api::Uuid;
  // Goes together with kDeliveryFailure, which ends in a colon and a space; change the two as a
  // pair.
  static constexpr bool kDeliveryDetail = true;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_compute_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.schedule_compute";
  static constexpr std::string_view kDeliveryFailure = "error sending compute initialization error to dealer: ";
  static const api::ComputeApi& request_object(const api::Api& a) { return a.compute(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleCompute request, actask::Reply<messages::ScheduleCompute::Response> reply) {
  co_await handlers::handle_shape_a<ComputeRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
