/*
 * Declares one awaitable per operation error type, for a caller that already holds an operation's
 * outcome. Each takes the whole outcome rather than a bare error, so the caller need not test it
 * first. The awaitable yields void, so its result does not show whether the send worked. The
 * transport is held by reference and must outlive the awaitable, while the other arguments are
 * passed by value.
 */
#pragma once

// Reports an operation's failure to its dealer party alone. A success sends nothing; a failed
// send is logged (WARN) and goes no further.

#include "basic_types/party_id.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"
#include "vzk_runtime/managers/action_message.h"
#include "vzk_runtime/services/transport.h"

namespace vzk_runtime::errors {

using services::transport::TransportService;

// In actions/report.h storing an encrypted blob also fails with StoreValueError but uses its own
// message families, and the outcome type does not tell the two operations apart.
platform::Awaitable<void> send_store_value_error(TransportService& transport, platform::Result<Uuid, StoreValueError> outcome,
                                                 Uuid action_id, basic_types::PartyId dealer_party);
platform::Awaitable<void> send_update_value_error(TransportService& transport,
                                                  platform::Result<Uuid, UpdateValueError> outcome, Uuid action_id,
                                                  basic_types::PartyId dealer_party);
// The dealer is required here, whereas ComputeAction in actions/report.h has an optional one and
// skips its delivery when absent, so an optional must be checked before this call.
platform::Awaitable<void> send_compute_error(TransportService& transport, platform::Result<Uuid, ComputeError> outcome,
                                             Uuid action_id, basic_types::PartyId dealer_party);
platform::Awaitable<void> send_retrieve_value_error(TransportService& transport,
                                                    platform::Result<Uuid, RetrieveValueError> outcome, Uuid action_id,
                                                    basic_types::PartyId dealer_party);
platform::Awaitable<void> send_retrieve_permissions_error(TransportService& transport,
                                                          platform::Result<Uuid, RetrievePermissionsError> outcome,
                                                          Uuid action_id, basic_types::PartyId dealer_party);
platform::Awaitable<void> send_store_program_error(TransportService& transport,
                                                   platform::Result<Uuid, StoreProgramError> outcome, Uuid action_id,
                                                   basic_types::PartyId dealer_party);
// A successful outcome carries no id here, so action_id is the only Uuid passed.
platform::Awaitable<void> send_delete_values_error(TransportService& transport,
                                                   platform::Result<void, DeleteValuesError> outcome, Uuid action_id,
                                                   basic_types::PartyId dealer_party);
// UpdatePermissionsAction has no send_action_error, and its send_action_result also addresses
// every configured party.
platform::Awaitable<void> send_update_permissions_error(TransportService& transport,
                                                        platform::Result<Uuid, UpdatePermissionsError> outcome,
                                                        Uuid action_id, basic_types::PartyId dealer_party);

}  // namespace vzk_runtime::errors
