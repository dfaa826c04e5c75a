/*
 * Pairs what a caller supplies for an operation with what it gets back: each record nests a
 * Response, a platform::Result carrying that operation's own success type and error type.
 * DealerManager has a handle overload for each record, taking it by value together with an
 * actask::Reply of its Response, so a changed Response changes that overload too. The ids are
 * brace-initialised, which makes an unset one the nil UUID instead of indeterminate bytes; nothing
 * in these records checks that a field was filled in.
 */
#pragma once

// The dealer manager's in-process requests, one per operation. Plain records moved into the
// manager's queue with a one-shot reply slot; never serialised (the nodes' schedule records of the
// same names are other records).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "basic_types/program_bindings.h"
#include "client/operation.h"
#include "client/payment.h"
#include "client/sm/values.h"
#include "compiler_backend/program_mir.h"
#include "platform/result.h"
#include "ludra_value/clear.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/price_quote/price_quote_error.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"
#include "vzk_runtime/managers/coordination/errors.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/managers/dealer/prove_secret_exists_error.h"
#include "vzk_runtime/permissions.h"
#include "vzk_runtime/preprocessing_pool_status.h"
#include "vzk_runtime/user_credentials.h"

namespace client::dealer::messages {

using Uuid = boost::uuids::uuid;
using basic_types::PartyId;
using vzk_runtime::PaymentReceipt;
using vzk_runtime::Permissions;
using vzk_runtime::UserCredentials;

struct ScheduleStoreValue {
  using Response = platform::Result<Uuid, vzk_runtime::StoreValueError>;
  Uuid cluster_id{};
  sm::Values values;
  UserCredentials user_credentials;
  Permissions permissions;
  PaymentReceipt receipt;
  PartyId party_id;
};

// Carries no permissions, unlike ScheduleStoreValue; those travel separately in
// ScheduleUpdatePermissions.
struct ScheduleUpdateValue {
  using Response = platform::Result<Uuid, vzk_runtime::UpdateValueError>;
  Uuid cluster_id{};
  // Same type as cluster_id, so a positional initialiser with the two ids swapped still compiles;
  // the order of these fields matters to such callers.
  Uuid store_id{};
  sm::Values values;
  UserCredentials user_credentials;
  PaymentReceipt receipt;
  PartyId party_id;
};

struct ScheduleRetrieveValue {
  using Response = platform::Result<std::pair<Uuid, ludra_value::ClearValue>, vzk_runtime::RetrieveValueError>;
  Uuid cluster_id{};
  Uuid store_id{};
  UserCredentials user_credentials;
  PaymentReceipt receipt;
  // One name per request: the Response holds a single ClearValue, so reading two secrets takes two
  // requests.
  std::string secret_id;
  PartyId party_id;
};

// Deleting carries neither a receipt nor a party id.
struct ScheduleDeleteValues {
  using Response = platform::Result<void, vzk_runtime::DeleteValuesError>;
  Uuid cluster_id{};
  Uuid store_id{};
  UserCredentials user_credentials;
};

struct ScheduleStoreProgram {
  using Response = platform::Result<Uuid, vzk_runtime::StoreProgramError>;
  Uuid cluster_id{};
  UserCredentials user_credentials;
  PaymentReceipt receipt;
  std::string program_name;
  compiler_backend::ProgramMIR program;
  PartyId party_id;
};

// The Response is the same type as ComputeDealer's Answer: success yields only a Uuid, because the
// outputs do not pass through the dealer side.
struct ScheduleCompute {
  using Response = platform::Result<Uuid, vzk_runtime::ComputeError>;
  Uuid cluster_id{};
  sm::Values values;
  // A vector, so the order and any duplicates reach the handler as the caller gave them; empty
  // unless filled.
  std::vector<Uuid> store_ids;
  basic_types::ProgramBindings bindings;
  UserCredentials user_credentials;
  PaymentReceipt receipt;
};

struct ScheduleStoreEncryptedBlob {
  using Response = platform::Result<Uuid, vzk_runtime::StoreValueError>;
  Uuid cluster_id{};
  // At most one entry per party: emplace for a party already present keeps the first bytes, while
  // assigning through operator[] replaces them.
  std::map<PartyId, std::vector<std::uint8_t>> shares;
  UserCredentials user_credentials;
  PaymentReceipt receipt;
  PartyId party_id;
};

struct ScheduleRetrievePermissions {
  using Response = platform::Result<std::pair<Uuid, Permissions>, vzk_runtime::RetrievePermissionsError>;
  Uuid cluster_id{};
  Uuid store_id{};
  UserCredentials user_credentials;
  PaymentReceipt receipt;
  PartyId party_id;
};

struct ScheduleUpdatePermissions {
  using Response = platform::Result<Uuid, vzk_runtime::UpdatePermissionsError>;
  Uuid cluster_id{};
  Uuid store_id{};
  UserCredentials user_credentials;
  Permissions permissions;
  PaymentReceipt receipt;
  PartyId party_id;
};

// Not signed: no credentials.
struct ScheduleQueryPoolStatus {
  using Response = platform::Result<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>;
  // When this cluster cannot be looked up the reply is released unanswered, so a caller must
  // expect a dropped reply as well as an error Result.
  Uuid cluster_id{};
  PaymentReceipt receipt;
};

// The node to ask is another party than the client's own.
struct ScheduleProveSecretExists {
  using Response = platform::Result<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>;
  // This request has no cluster_id, so the node below is what says where to ask.
  std::string tx_hash;
  PartyId node;
};

// A price for an operation, asked of the cluster's leader. Not signed: no credentials.
struct ScheduleQuoteRequest {
  using Response = platform::Result<PriceQuote, vzk_runtime::PriceQuoteError>;
  // Also affects how the operation is counted: a secret blob takes one share per chunk, and the
  // chunk size comes from this cluster's prime.
  Uuid cluster_id{};
  Operation operation;
};

}  // namespace client::dealer::messages
