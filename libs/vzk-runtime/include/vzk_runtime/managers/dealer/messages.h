/*
 * Declares a two-level set of messages: an inner family for each kind of operation, and an outer
 * DealerManagerMessage that pairs one family's message with an action id. A node's ActionResult
 * converts implicitly into its family's message, and the template action() then wraps that family
 * in the outer case chosen by its type. Going the other way, a receiver reads the outer case and
 * action_id() to find the operation, then the inner case to tell progress from the final outcome.
 * Case enumerators are positions in the ClosedSet argument list, so both lists must change
 * together.
 */
#pragma once

// Messages to the dealer manager of the party that started an operation: the nodes' state-machine
// messages and final outcomes of every operation, and the cluster leader's answers.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_runtime/actions/action_result.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"
#include "vzk_runtime/managers/action_message.h"
#include "vzk_runtime/managers/coordination/errors.h"
#include "vzk_runtime/managers/dealer/prove_secret_exists_error.h"
#include "vzk_runtime/managers/dealer/quote.h"
#include "vzk_runtime/permissions.h"
#include "vzk_runtime/preprocessing_element.h"
#include "vzk_runtime/preprocessing_pool_status.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_runtime {

// Each family below converts from its operation's ActionResult into its `ActionResult` case.

struct StoreValueDealerMessage
    : protocols::ClosedSet<StoreValueDealerMessage, vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage,
                           ActionResult<Uuid, StoreValueError>> {
  // Inside the struct this enumerator hides the class template of the same name, which is why the
  // constructor below has to write vzk_runtime::ActionResult. The base clause above lies outside
  // that scope and can use the short name.
  enum Case : std::uint32_t { StateMachine, ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreValueDealerMessage)
  StoreValueDealerMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result);  // NOLINT: conversion
};

// Has the same alternatives as the store family, but with its own state-machine and error types,
// so the two results cannot be mixed up: an UpdateValueError result does not convert into a
// StoreValueDealerMessage.
struct UpdateValueDealerMessage
    : protocols::ClosedSet<UpdateValueDealerMessage, vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineMessage,
                           ActionResult<Uuid, UpdateValueError>> {
  enum Case : std::uint32_t { StateMachine, ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdateValueDealerMessage)
  UpdateValueDealerMessage(vzk_runtime::ActionResult<Uuid, UpdateValueError> result);  // NOLINT: conversion
};

struct RetrieveValueDealerMessage
    : protocols::ClosedSet<RetrieveValueDealerMessage, vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage,
                           ActionResult<Uuid, RetrieveValueError>> {
  // StateMachine is 0 and ActionResult is 1, matching the order of the two ClosedSet arguments.
  enum Case : std::uint32_t { StateMachine, ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(RetrieveValueDealerMessage)
  RetrieveValueDealerMessage(vzk_runtime::ActionResult<Uuid, RetrieveValueError> result);  // NOLINT: conversion
};

// Carries only what concerns the dealer of a computation; the messages for result parties form a
// separate set, ComputeResultMessage.
struct ComputeDealerMessage
    : protocols::ClosedSet<ComputeDealerMessage, vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage,
                           ActionResult<Uuid, ComputeError>> {
  enum Case : std::uint32_t { StateMachine, ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeDealerMessage)
  ComputeDealerMessage(vzk_runtime::ActionResult<Uuid, ComputeError> result);  // NOLINT: conversion
};

// `StateMachine` is the node's copy of the stored permissions.
struct RetrievePermissionsDealerMessage
    : protocols::ClosedSet<RetrievePermissionsDealerMessage, Permissions,
                           ActionResult<Uuid, RetrievePermissionsError>> {
  // Case 0 holds a plain Permissions value here, so code shared between families cannot assume
  // that StateMachine means a vzk_sm message.
  enum Case : std::uint32_t { StateMachine, ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(RetrievePermissionsDealerMessage)
  RetrievePermissionsDealerMessage(vzk_runtime::ActionResult<Uuid, RetrievePermissionsError> result);  // NOLINT
};

// `ActionInitialized`: the node awaits the program.
struct StoreProgramDealerMessage
    : protocols::ClosedSet<StoreProgramDealerMessage, ActionResult<Uuid, StoreProgramError>, std::monostate> {
  // The outcome comes first here: ActionResult is 0, whereas in the families with a StateMachine
  // case it is 1. Compare with the enumerator, not with a number.
  enum Case : std::uint32_t { ActionResult, ActionInitialized };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreProgramDealerMessage)
  StoreProgramDealerMessage(vzk_runtime::ActionResult<Uuid, StoreProgramError> result);  // NOLINT: conversion
  // Builds the case without content. Its alternative is std::monostate, so the case itself is the
  // whole message, and it reports progress rather than the outcome.
  static StoreProgramDealerMessage action_initialized();
};

// `Ready`: the node awaits the blob.
struct StoreEncryptedBlobDealerMessage
    : protocols::ClosedSet<StoreEncryptedBlobDealerMessage, ActionResult<Uuid, StoreValueError>, std::monostate> {
  // This family takes the same ActionResult<Uuid, StoreValueError> as StoreValueDealerMessage. A
  // bare result therefore converts to either one, and a call overloaded on both, such as
  // to_string, is ambiguous until the caller names the family.
  enum Case : std::uint32_t { ActionResult, Ready };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreEncryptedBlobDealerMessage)
  StoreEncryptedBlobDealerMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result);  // NOLINT: conversion
  // Like action_initialized(), selects a case that has no payload to pass.
  static StoreEncryptedBlobDealerMessage ready();
};

struct DeleteValuesDealerMessage
    : protocols::ClosedSet<DeleteValuesDealerMessage, ActionResult<void, DeleteValuesError>> {
  // A set of one case, still a ClosedSet like the other families. Success carries no value because
  // the result type is void; only an error has content.
  enum Case : std::uint32_t { ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(DeleteValuesDealerMessage)
  DeleteValuesDealerMessage(vzk_runtime::ActionResult<void, DeleteValuesError> result);  // NOLINT: conversion
};

struct UpdatePermissionsDealerMessage
    : protocols::ClosedSet<UpdatePermissionsDealerMessage, ActionResult<Uuid, UpdatePermissionsError>> {
  enum Case : std::uint32_t { ActionResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdatePermissionsDealerMessage)
  UpdatePermissionsDealerMessage(vzk_runtime::ActionResult<Uuid, UpdatePermissionsError> result);  // NOLINT
};

// The leader's answer to a request to prove that a secret exists: the proof bytes, unread.
struct ProveSecretExistsResponse {
  // The result is held directly, with no inner case to check first: it is either the proof or a
  // ProveSecretExistsError.
  ActionResult<std::vector<std::uint8_t>, ProveSecretExistsError> result;
};

// The leader's answer to a query of the pool's status.
struct QueryPoolStatusCoordinatorResponseMessage {
  ActionResult<PreprocessingPoolStatus, QueryPoolStatusError> result;
};

// Every case carries the id of the action it belongs to, then the message of its family.
struct DealerManagerMessage
    : protocols::ClosedSet<DealerManagerMessage, ActionMessage<StoreValueDealerMessage>,
                           ActionMessage<RetrievePermissionsDealerMessage>, ActionMessage<RetrieveValueDealerMessage>,
                           ActionMessage<ComputeDealerMessage>, ActionMessage<StoreProgramDealerMessage>,
                           ActionMessage<UpdateValueDealerMessage>, ActionMessage<DeleteValuesDealerMessage>,
                           ActionMessage<UpdatePermissionsDealerMessage>,
                           ActionMessage<QueryPoolStatusCoordinatorResponseMessage>, ActionMessage<QuoteResponse>,
                           ActionMessage<StoreEncryptedBlobDealerMessage>, ActionMessage<ProveSecretExistsResponse>> {
  // Positions follow the ClosedSet arguments above, from StoreValue at 0 to ProveSecretExists at
  // 11. Inserting or reordering a case in just one of the lists would make names select the wrong
  // family.
  enum Case : std::uint32_t {
    StoreValue,
    RetrievePermissions,
    RetrieveValue,
    Compute,
    StoreProgram,
    UpdateValue,
    DeleteValues,
    UpdatePermissions,
    QueryPoolStatusResponse,
    // Hides the type QuoteResponse within this struct, so a member declared here would need
    // vzk_runtime::QuoteResponse to name the type.
    QuoteResponse,
    StoreEncryptedBlob,
    ProveSecretExists,
  };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(DealerManagerMessage)

  // The case that carries a message of family M, with its action id.
  template <class M>
  static DealerManagerMessage action(Uuid action_id, M message) {
    DealerManagerMessage out;
    // Selects the case by type, which works because each family occurs exactly once in the set.
    // For example, a QuoteResponse argument gives case 9. M is deduced without conversions, so a
    // bare ActionResult does not compile here and must first be turned into its family's message.
    out.cases().template emplace<ActionMessage<M>>(ActionMessage<M>{action_id, std::move(message)});
    return out;
  }
  // Needs no optional: each alternative is an ActionMessage, so an id is present whatever the
  // case.
  [[nodiscard]] Uuid action_id() const;
};

// Log texts. The state-machine and result variants never show their content.
std::string to_string(const DealerManagerMessage& message);
// Of the inner families, only the two store families and the program family have a text function
// declared here.
std::string to_string(const StoreValueDealerMessage& message);
std::string to_string(const StoreEncryptedBlobDealerMessage& message);
std::string to_string(const StoreProgramDealerMessage& message);

// Each message struct declared above needs its own line here, the inner families as well as the
// outer set that contains them. QuoteResponse has its declaration beside its type.
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreValueDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdateValueDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RetrieveValueDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RetrievePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreProgramDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreEncryptedBlobDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DeleteValuesDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdatePermissionsDealerMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ProveSecretExistsResponse)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QueryPoolStatusCoordinatorResponseMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DealerManagerMessage)

}  // namespace vzk_runtime
