/*
 * Handles a request to update permissions through the shared handle_shape_a routine, using the
 * types, texts and API object in UpdatePermissionsRow.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
struct UpdatePermissionsRow {
  using Request = messages::ScheduleUpdatePermissions;
  using Family = vzk_runtime::UpdatePermissionsDealerMessage;
  using Error = vzk_runtime::UpdatePermissionsError;
  using Success = api::Uuid;
  // True goes with a failure text that ends in a colon and a space, leaving room for more after
  // it.
  static constexpr bool kDeliveryDetail = true;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_update_permissions_dealer";
  static constexpr std::string_view kOperationSpan = "api.update_permissions";
  static constexpr std::string_view kDeliveryFailure = "error sending update permissions initialization error to dealer: ";
  static const api::UpdatePermissionsApi& request_object(const api::Api& a) { return a.update_permissions(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleUpdatePermissions request, actask::Reply<messages::ScheduleUpdatePermissions::Response> reply) {
  // The manager is passed by reference and the call is awaited in place, so the manager must
  // outlive the whole operation.
  co_await handlers::handle_shape_a<UpdatePermissionsRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
