/*
 * Handles a request to store an encrypted blob through the shared handle_shape_a routine,
 * configured by EncryptedBlobRow.
 */
#include "client/managers/dealer/manager.h"
#include "shape_a.h"

namespace client::dealer {

namespace {
// The error type is StoreValueError and the failure text speaks of a stored value too, so the span
// names are what tell a blob failure from a plain value failure in the logs.
struct EncryptedBlobRow {
  using Request = messages::ScheduleStoreEncryptedBlob;
  using Family = vzk_runtime::StoreEncryptedBlobDealerMessage;
  using Error = vzk_runtime::StoreValueError;
  using Success = api::Uuid;
  // Paired with the trailing colon and space of kDeliveryFailure.
  static constexpr bool kDeliveryDetail = true;
  static constexpr std::string_view kHandlerSpan = "runtime.handle.schedule_store_encrypted_blob_dealer";
  static constexpr std::string_view kOperationSpan = "client.api.store_encrypted_blob";
  static constexpr std::string_view kDeliveryFailure = "error sending store value initialization error to dealer: ";
  static const api::StoreEncryptedBlobApi& request_object(const api::Api& a) { return a.store_encrypted_blob(); }
};
}  // namespace

platform::Awaitable<DealerManager::Handled> DealerManager::handle(
    messages::ScheduleStoreEncryptedBlob request, actask::Reply<messages::ScheduleStoreEncryptedBlob::Response> reply) {
  co_await handlers::handle_shape_a<EncryptedBlobRow>(*this, api_, handler_.sender, std::move(request), std::move(reply));
  co_return Handled{};
}

}  // namespace client::dealer
