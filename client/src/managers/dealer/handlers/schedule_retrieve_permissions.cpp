/*
 * Handles a request to retrieve permissions through the shared handle_shape_a routine.
 * RetrievePermissionsRow tells that routine which types, texts and API object to use.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
struct RetrievePermissionsRow {
  using Request = messages::ScheduleRetrievePermissions;
  using Family = vzk_runtime::RetrievePermissionsDealerMessage;
  using Error = vzk_runtime::RetrievePermissionsError;
  using Success = api::Uuid;
  // Matches the failure text below, which stands as a whole sentence with no colon at its end.
  static constexpr bool kDeliveryDetail = false;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_retrieve_permissions_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.retrieve_permissions";
  static constexpr std::string_view kDeliveryFailure = "error sending retrieve permissions initialization error to dealer";
  // Returns a reference, not a copy, so the Api must stay alive while the operation uses it.
  static const api::RetrievePermissionsApi& request_object(const api::Api& a) { return a.retrieve_permissions(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleRetrievePermissions request, actask::Reply<messages::ScheduleRetrievePermissions::Response> reply) {
  co_await handlers::handle_shape_a<RetrievePermissionsRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
