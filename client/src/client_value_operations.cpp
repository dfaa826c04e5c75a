// The client's operations on stored values and their permissions.

// GCC 12 inlines the allocation of Asio's coroutine frames (aligned_alloc) into these operations and
// takes the frame's own release for a mismatched one: a false warning.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "client_request.h"

namespace client {

// Every operation here runs the same course: start a metrics event, move the arguments into a
// dealer request, add the client's stored credentials, await send_and_receive, then join the event
// and return the reply. The join's result is discarded, so a failure it returns does not alter the
// reply. If the dealer request itself fails, send_and_receive turns that failure into the
// operation's own error type, so callers handle a single Result. The operations are const and read
// the shared members user_credentials_, user_id_, party_id_ and metrics_. Arguments are taken by
// value, because a coroutine may outlive the caller's variables.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::StoreValueError>> TavrixClient::store_values(
    Uuid cluster_id, sm::Values values, std::optional<vzk_runtime::Permissions> permissions,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_values);
  dealer::messages::ScheduleStoreValue request;
  request.cluster_id = cluster_id;
  request.values = std::move(values);
  request.user_credentials = user_credentials_;
  // An empty optional means the default permissions for this client's own user_id_. Permissions
  // that are given replace the default as a whole; nothing is merged in.
  request.permissions = permissions ? std::move(*permissions) : vzk_runtime::Permissions::default_for_user(user_id_);
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  // The request is moved away here, so no field may be read afterwards. The reply is held in a
  // local because the event still has to be joined before returning.
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// Takes no permissions, unlike store_values: the request carries just the new values for store_id,
// and a change of permissions goes through update_permissions.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::UpdateValueError>> TavrixClient::update_values(
    Uuid cluster_id, Uuid store_id, sm::Values values, vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::update_values);
  dealer::messages::ScheduleUpdateValue request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.values = std::move(values);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// One call names one secret_id within one store_id, so reading several secrets takes a call for
// each. On success the reply pairs a Uuid with the clear value.
platform::Awaitable<platform::Result<std::pair<TavrixClient::Uuid, ludra_value::ClearValue>, vzk_runtime::RetrieveValueError>>
TavrixClient::retrieve_value(Uuid cluster_id, Uuid store_id, std::string secret_id,
                             vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::retrieve_value);
  dealer::messages::ScheduleRetrieveValue request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.secret_id = std::move(secret_id);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// The only operation here that takes no receipt and sets no party_id on its request. Success
// carries no value, so the caller learns of it just from the Result holding no error.
platform::Awaitable<platform::Result<void, vzk_runtime::DeleteValuesError>> TavrixClient::delete_values(
    Uuid cluster_id, Uuid store_id) const {
  auto event = metrics_.send_event(client_metrics::event_names::delete_values);
  dealer::messages::ScheduleDeleteValues request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// The shares come already split by party and are forwarded as they are; the map's key allows one
// blob per party. It fails with StoreValueError, the same type as store_values, so callers can
// treat both alike.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::StoreValueError>>
TavrixClient::store_encrypted_blob(Uuid cluster_id, std::map<basic_types::PartyId, std::vector<std::uint8_t>> shares,
                                   vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_encrypted_blob);
  dealer::messages::ScheduleStoreEncryptedBlob request;
  request.cluster_id = cluster_id;
  request.shares = std::move(shares);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// Reads the permissions of one store. The pair's Uuid comes from the reply, as in retrieve_value,
// and is not filled in from store_id here.
platform::Awaitable<
    platform::Result<std::pair<TavrixClient::Uuid, vzk_runtime::Permissions>, vzk_runtime::RetrievePermissionsError>>
TavrixClient::retrieve_permissions(Uuid cluster_id, Uuid store_id, vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::retrieve_permissions);
  dealer::messages::ScheduleRetrievePermissions request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// The permissions are required here, with no fallback to the user's default as in store_values. A
// caller who wants the default back must build it and pass it in.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::UpdatePermissionsError>>
TavrixClient::update_permissions(Uuid cluster_id, Uuid store_id, vzk_runtime::Permissions permissions,
                                 vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::update_permissions);
  dealer::messages::ScheduleUpdatePermissions request;
  request.cluster_id = cluster_id;
  request.store_id = store_id;
  request.user_credentials = user_credentials_;
  request.permissions = std::move(permissions);
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

}  // namespace client
