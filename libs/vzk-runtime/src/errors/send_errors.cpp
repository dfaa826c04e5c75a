/*
 * Reports failed operations to a dealer party. Each public function picks the dealer message
 * family for its operation and hands everything to one shared coroutine. That coroutine drops
 * successful outcomes, wraps an error as an action result under the given action id, and sends it
 * through the transport. A failed send is logged and goes no further, so the awaitable gives the
 * caller no sign of it.
 */
#include "vzk_runtime/errors/send_errors.h"

#include "platform/tracing.h"
#include "vzk_runtime/messages.h"

namespace vzk_runtime::errors {

namespace {

constexpr const char* kTarget = "vzk_runtime::errors";

// DealerFamily is named by the caller, while T and E are deduced from the outcome. The outcome, id
// and party are taken by value so that they live in the coroutine frame across the suspension. The
// transport is held only by reference and must outlive the awaitable.
template <class DealerFamily, class T, class E>
platform::Awaitable<void> send_error(TransportService& transport, platform::Result<T, E> outcome, Uuid action_id,
                                     basic_types::PartyId dealer_party) {
  // An outcome that holds a value ends the coroutine with nothing sent, so a caller can pass its
  // result on without testing it first.
  if (outcome.has_value()) co_return;
  TransportMessage message(
      DealerManagerMessage::action(action_id, DealerFamily(ActionResult<T, E>(std::move(outcome)))));
  // The message is a named local passed as an lvalue, so it stays alive in the frame until the
  // await below has finished.
  auto sending = transport.send_one(std::move(dealer_party), message);
  auto sent = co_await std::move(sending);
  // The error is consumed here: the coroutine neither retries nor rethrows.
  if (!sent) TAVRIX_WARN(kTarget, "Failed to send response: {}", sent.error().debug_string());
}

}  // namespace

platform::Awaitable<void> send_store_value_error(TransportService& transport,
                                                 platform::Result<Uuid, StoreValueError> outcome, Uuid action_id,
                                                 basic_types::PartyId dealer_party) {
  // This wrapper is not a coroutine, so its own parameters are gone once it returns. Moving them
  // into send_error puts them in that coroutine's frame; passing references instead would leave
  // them dangling. The wrappers below work the same way.
  return send_error<StoreValueDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_update_value_error(TransportService& transport,
                                                  platform::Result<Uuid, UpdateValueError> outcome, Uuid action_id,
                                                  basic_types::PartyId dealer_party) {
  return send_error<UpdateValueDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_compute_error(TransportService& transport, platform::Result<Uuid, ComputeError> outcome,
                                             Uuid action_id, basic_types::PartyId dealer_party) {
  return send_error<ComputeDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_retrieve_value_error(TransportService& transport,
                                                    platform::Result<Uuid, RetrieveValueError> outcome, Uuid action_id,
                                                    basic_types::PartyId dealer_party) {
  return send_error<RetrieveValueDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_retrieve_permissions_error(TransportService& transport,
                                                          platform::Result<Uuid, RetrievePermissionsError> outcome,
                                                          Uuid action_id, basic_types::PartyId dealer_party) {
  return send_error<RetrievePermissionsDealerMessage>(transport, std::move(outcome), action_id,
                                                      std::move(dealer_party));
}
platform::Awaitable<void> send_store_program_error(TransportService& transport,
                                                   platform::Result<Uuid, StoreProgramError> outcome, Uuid action_id,
                                                   basic_types::PartyId dealer_party) {
  return send_error<StoreProgramDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_delete_values_error(TransportService& transport,
                                                   platform::Result<void, DeleteValuesError> outcome, Uuid action_id,
                                                   basic_types::PartyId dealer_party) {
  // The success type is void here, so T is deduced as void and the message carries an
  // ActionResult<void, DeleteValuesError>.
  return send_error<DeleteValuesDealerMessage>(transport, std::move(outcome), action_id, std::move(dealer_party));
}
platform::Awaitable<void> send_update_permissions_error(TransportService& transport,
                                                        platform::Result<Uuid, UpdatePermissionsError> outcome,
                                                        Uuid action_id, basic_types::PartyId dealer_party) {
  return send_error<UpdatePermissionsDealerMessage>(transport, std::move(outcome), action_id,
                                                    std::move(dealer_party));
}

}  // namespace vzk_runtime::errors
