/*
 * Handles a request to delete values through the shared handle_shape_a routine, with
 * DeleteValuesRow describing what is particular to this operation.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
// Success is void here, where the other rows name a Uuid, so this operation has no id to report
// back.
struct DeleteValuesRow {
  using Request = messages::ScheduleDeleteValues;
  using Family = vzk_runtime::DeleteValuesDealerMessage;
  using Error = vzk_runtime::DeleteValuesError;
  using Success = void;
  // The failure text below accordingly has no trailing colon, unlike in rows that set this to
  // true.
  static constexpr bool kDeliveryDetail = false;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_delete_values_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.delete_values";
  static constexpr std::string_view kDeliveryFailure = "error sending delete secrets initialization error to dealer";
  static const api::DeleteValuesApi& request_object(const api::Api& a) { return a.delete_values(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleDeleteValues request, actask::Reply<messages::ScheduleDeleteValues::Response> reply) {
  co_await handlers::handle_shape_a<DeleteValuesRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
