/*
 * Handles a request to store a program through the shared handle_shape_a routine, with the
 * particulars given by StoreProgramRow.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
// The row has only types and static members, so it is passed as a template argument and no object
// of it is made here.
struct StoreProgramRow {
  using Request = messages::ScheduleStoreProgram;
  using Family = vzk_runtime::StoreProgramDealerMessage;
  using Error = vzk_runtime::StoreProgramError;
  using Success = api::Uuid;
  static constexpr bool kDeliveryDetail = false;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_store_program_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.store_program";
  static constexpr std::string_view kDeliveryFailure = "error sending store program initialization error to dealer";
  static const api::StoreProgramApi& request_object(const api::Api& a) { return a.store_program(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleStoreProgram request, actask::Reply<messages::ScheduleStoreProgram::Response> reply) {
  // The reply leaves with this call, so the caller's answer depends on the shared routine and not
  // on the Handled value returned below.
  co_await handlers::handle_shape_a<StoreProgramRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
