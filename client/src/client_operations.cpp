// The client's operations: each records its usage event, puts its request to the dealer manager
// and waits for the answer.

// GCC 12 inlines the allocation of Asio's coroutine frames (aligned_alloc) into these operations and
// takes the frame's own release for a mismatched one: a false warning.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "client/client.h"
#include "client/errors.h"
#include "client/managers/dealer/messages.h"
#include "client/managers/dealer/requests.h"
#include "compiler_backend/program_mir.h"

namespace client {

// A failed send or a reply released unanswered becomes the operation's unexpected case.
template <class Request>
platform::Awaitable<typename Request::Response> TavrixClient::send_and_receive(Request request) const {
  using Error = typename Request::Response::error_type;
  // Two layers of failure meet here. The outer result tells whether the manager answered; the
  // inner one is the operation's own outcome. For ScheduleStoreValue, a lost reply becomes an
  // unexpected StoreValueError, while an error the manager sent back passes through unchanged in
  // the last line. Every request type therefore needs a Response whose error type unexpected_error
  // can build.
  auto asked = dealer::request(dealer_manager_, std::move(request));
  auto answered = co_await std::move(asked);
  if (!answered) co_return platform::fail(unexpected_error<Error>(answered.error().to_string()));
  co_return std::move(*answered);
}

// Sets the pattern for the operations below: start the usage event, fill the request from the
// arguments and the client's own fields, await the reply, then wait for the event. The client must
// outlive the returned coroutine, which reads its members.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::StoreValueError>> TavrixClient::store_values(
    Uuid cluster_id, sm::Values values, std::optional<vzk_runtime::Permissions> permissions,
    vzk_runtime::PaymentReceipt receipt) const {
  // The handle needs a name: as a discarded temporary it would be destroyed at once and cancel the
  // event.
  auto event = metrics_.send_event(client_metrics::event_names::store_values);
  dealer::messages::ScheduleStoreValue request;
  request.cluster_id = cluster_id;
  request.values = std::move(values);
  // Copied, not moved, because the method is const and the same credentials serve later calls.
  request.user_credentials = user_credentials_;
  // Without explicit permissions the values get the defaults for this client's user id, which is
  // the default id when the client has no key pair.
  request.permissions = permissions ? std::move(*permissions) : vzk_runtime::Permissions::default_for_user(user_id_);
  request.receipt = std::move(receipt);
  request.party_id = party_id_;
  // The reply, success or error, is held until the usage event has finished, so a slow event
  // delays the answer but does not change it.
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// Takes no permissions, unlike store_values; those are changed through update_permissions.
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

// Fetches one secret by name, so several secrets of one store take several calls, each with its
// own receipt argument.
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

// Sends credentials but neither a receipt nor the client's party id, unlike the store and update
// calls.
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

// The caller supplies the shares already split by party, at most one entry per party since they
// come in a map. They are passed on as given, and no permissions go with them.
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

// The receipt and party id go along as they do for retrieve_value, but no secret is named: the
// permissions are asked for by store id.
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

// The permissions are required here; there is no fallback to the user's defaults as in
// store_values.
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

// Differs from its neighbours in two ways: the input is decoded before anything is sent, and a
// failure returns without waiting for the usage event.
platform::Awaitable<platform::Result<std::string, vzk_runtime::StoreProgramError>> TavrixClient::store_program(
    Uuid cluster_id, std::string program_name, std::vector<std::uint8_t> program,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::store_program);
  // Bytes that do not decode end the call here with InvalidProgram and the decoder's text, so the
  // manager receives a decoded program and not raw bytes.
  auto decoded = compiler_backend::ProgramMIR::from_bytes(program);
  // Returning at once drops the usage event's handle, which cancels it.
  if (!decoded) {
    co_return platform::fail(vzk_runtime::StoreProgramError::InvalidProgram({decoded.error().to_string()}));
  }
  dealer::messages::ScheduleStoreProgram request;
  request.cluster_id = cluster_id;
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  // Copied because the name is needed again for the returned id.
  request.program_name = program_name;
  request.program = std::move(*decoded);
  request.party_id = party_id_;
  auto reply = co_await send_and_receive(std::move(request));
  // Leaves before the join, so a refused program also cancels its usage event, whereas
  // store_values waits for the event even after an error.
  if (!reply) co_return platform::fail(std::move(reply.error()));
  (void)co_await event.join();
  // The id is composed locally and the reply's own value is not used. A user id printing as "ab12"
  // and the name "sum" give "ab12/sum", so the same user and name lead to the same id again.
  co_return user_id_.to_string() + "/" + program_name;
}

// The reply is just an id. Compute events arrive separately, at the receiver handed out together
// with the client, so the caller has to keep reading that queue. No party id is sent.
platform::Awaitable<platform::Result<TavrixClient::Uuid, vzk_runtime::ComputeError>> TavrixClient::compute(
    Uuid cluster_id, basic_types::ProgramBindings bindings, std::vector<Uuid> store_ids, sm::Values values,
    vzk_runtime::PaymentReceipt receipt) const {
  auto event = metrics_.send_event(client_metrics::event_names::compute);
  dealer::messages::ScheduleCompute request;
  request.cluster_id = cluster_id;
  request.values = std::move(values);
  request.store_ids = std::move(store_ids);
  request.bindings = std::move(bindings);
  request.user_credentials = user_credentials_;
  request.receipt = std::move(receipt);
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

// Records no usage event, so the reply is returned as soon as it arrives. The request carries the
// receipt but no user credentials.
platform::Awaitable<platform::Result<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>>
TavrixClient::query_preprocessing_pool_status(Uuid cluster_id, vzk_runtime::PaymentReceipt receipt) const {
  dealer::messages::ScheduleQueryPoolStatus request;
  request.cluster_id = cluster_id;
  request.receipt = std::move(receipt);
  co_return co_await send_and_receive(std::move(request));
}

// Addressed to a single node and not to a cluster, so it has no cluster id, and it takes no
// receipt. Like the pool query, it records no usage event.
platform::Awaitable<platform::Result<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>>
TavrixClient::prove_secret_exists(std::string tx_hash, basic_types::PartyId node) const {
  dealer::messages::ScheduleProveSecretExists request;
  request.tx_hash = std::move(tx_hash);
  request.node = std::move(node);
  co_return co_await send_and_receive(std::move(request));
}

// The step before a paid operation, so it needs neither receipt nor credentials. The caller pays,
// passes the quote and the transaction hash to payment_receipt, and gives the resulting receipt to
// the operation. The quote carries an expiry time.
platform::Awaitable<platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>> TavrixClient::request_price_quote(
    Uuid cluster_id, Operation operation) const {
  auto event = metrics_.send_event(client_metrics::event_names::request_price_quote);
  dealer::messages::ScheduleQuoteRequest request;
  request.cluster_id = cluster_id;
  request.operation = std::move(operation);
  auto reply = co_await send_and_receive(std::move(request));
  (void)co_await event.join();
  co_return reply;
}

}  // namespace client
