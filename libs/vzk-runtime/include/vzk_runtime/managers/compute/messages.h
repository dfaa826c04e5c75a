/*
 * Builds a two-level tagged union for compute traffic. Each operation has a closed set of its own,
 * holding its protocol content, its outcome and its payment verdict. ComputeManagerMessage then
 * wraps a family message together with an action id, or carries a signed schedule request bare. An
 * outgoing value is first turned into its family type and then passed to `action`, while a signed
 * schedule request goes straight to `schedule`; both builders pick the outer case from the C++
 * type alone. In every set the Case enumerators name positions in the type list, so the two lists
 * must be changed together.
 */
#pragma once

// Messages to a node's compute manager: the client's signed schedule requests, the signed inputs its
// dealers hand each node, program and blob uploads, the request to prove that a secret exists, and
// the client's own outcome of each operation. The payment verdicts travel between nodes only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "execution_engine_vm/vm_state_message.h"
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
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/managers/action_message.h"
#include "vzk_runtime/managers/compute/resources_request_response.h"
#include "vzk_runtime/managers/compute/schedule_requests.h"
#include "vzk_runtime/managers/compute/set_values.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_runtime {

// Each operation family converts from its operation's ActionResult into its `ActionResult` case.
// `PaymentVerificationOutcome` is always the last case.

struct StoreValueComputeMessage
    : protocols::ClosedSet<StoreValueComputeMessage,
                           AuthenticationMessage<vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage>,
                           ActionResult<Uuid, StoreValueError>, ResourcesRequestResponse> {
  // Enumerators follow the type list by position: StateMachine is 0, ActionResult 1 and
  // PaymentVerificationOutcome 2, which names ResourcesRequestResponse. Reordering one list alone
  // would make a name select another type. The enumerator ActionResult also hides the template of
  // that name inside the struct, which is why the constructor spells out
  // `vzk_runtime::ActionResult`.
  enum Case : std::uint32_t { StateMachine, ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreValueComputeMessage)
  StoreValueComputeMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result);  // NOLINT: conversion
};

// Has the same layout as the store family but is a separate type, with its own state-machine
// message and error. That difference is what lets `ComputeManagerMessage::action` put it under
// UpdateValue rather than StoreValue.
struct UpdateValueComputeMessage
    : protocols::ClosedSet<UpdateValueComputeMessage,
                           AuthenticationMessage<vzk_sm::sm::update_value::compute::UpdateComputeStateMachineMessage>,
                           ActionResult<Uuid, UpdateValueError>, ResourcesRequestResponse> {
  enum Case : std::uint32_t { StateMachine, ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdateValueComputeMessage)
  UpdateValueComputeMessage(vzk_runtime::ActionResult<Uuid, UpdateValueError> result);  // NOLINT: conversion
};

// `StateMachine` is the signed program upload.
struct StoreProgramComputeMessage
    : protocols::ClosedSet<StoreProgramComputeMessage, AuthenticationMessage<StoreProgramMessageBody>,
                           ActionResult<Uuid, StoreProgramError>, ResourcesRequestResponse> {
  // Case 0 keeps the name StateMachine for position's sake, although its content is a
  // StoreProgramMessageBody.
  enum Case : std::uint32_t { StateMachine, ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreProgramComputeMessage)
  StoreProgramComputeMessage(vzk_runtime::ActionResult<Uuid, StoreProgramError> result);  // NOLINT: conversion
};

// The compute dealer's message to one node: its inputs, signed, or an execution message, which
// travels unsigned and which only nodes build.
struct ComputeComputeStateMachineAuthenticatedMessage
    : protocols::ClosedSet<ComputeComputeStateMachineAuthenticatedMessage, AuthenticationMessage<SetValues>,
                           execution_engine_vm::VmStateMessage> {
  // Only SetParticles has the authentication wrapper. There is no action id at this level; it is
  // added by the outermost message. A dealer's inputs are therefore nested three deep:
  // SetParticles here, StateMachine in ComputeComputeMessage, then Compute in
  // ComputeManagerMessage.
  enum Case : std::uint32_t { SetParticles, ExecutionVm };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeComputeStateMachineAuthenticatedMessage)
};

// Here the StateMachine case holds another closed set instead of an AuthenticationMessage, so
// whether its content is signed depends on the inner case and must be looked up there.
struct ComputeComputeMessage
    : protocols::ClosedSet<ComputeComputeMessage, ComputeComputeStateMachineAuthenticatedMessage,
                           ActionResult<Uuid, ComputeError>, ResourcesRequestResponse> {
  enum Case : std::uint32_t { StateMachine, ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeComputeMessage)
  ComputeComputeMessage(vzk_runtime::ActionResult<Uuid, ComputeError> result);  // NOLINT: conversion
};

// Unlike the other three-case families, the outcome comes first here; `Blob` is one node's part of
// the blob, signed.
struct StoreEncryptedBlobComputeMessage
    : protocols::ClosedSet<StoreEncryptedBlobComputeMessage, ActionResult<Uuid, StoreValueError>,
                           AuthenticationMessage<std::vector<std::uint8_t>>, ResourcesRequestResponse> {
  // ActionResult is 0 and Blob is 1, so an index from the store family does not carry over. The
  // outcome type, with StoreValueError, is the same as that of StoreValueComputeMessage; the
  // result alone does not tell the two families apart, and the caller has to name the one it
  // means.
  enum Case : std::uint32_t { ActionResult, Blob, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreEncryptedBlobComputeMessage)
  StoreEncryptedBlobComputeMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result);  // NOLINT
};

// A retrieval has no state-machine case in this set, which leaves two cases.
// PaymentVerificationOutcome is thus 1 here and 2 in the three-case families, so use the
// enumerator of the family at hand and not a shared number.
struct RetrieveValueComputeMessage
    : protocols::ClosedSet<RetrieveValueComputeMessage, ActionResult<Uuid, RetrieveValueError>,
                           ResourcesRequestResponse> {
  enum Case : std::uint32_t { ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(RetrieveValueComputeMessage)
  RetrieveValueComputeMessage(vzk_runtime::ActionResult<Uuid, RetrieveValueError> result);  // NOLINT
};

// Differs from RetrieveValueComputeMessage only in its error type, which is enough to give it a
// distinct outer case.
struct RetrievePermissionsComputeMessage
    : protocols::ClosedSet<RetrievePermissionsComputeMessage, ActionResult<Uuid, RetrievePermissionsError>,
                           ResourcesRequestResponse> {
  enum Case : std::uint32_t { ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(RetrievePermissionsComputeMessage)
  RetrievePermissionsComputeMessage(vzk_runtime::ActionResult<Uuid, RetrievePermissionsError> result);  // NOLINT
};

// Reports the outcome of a permissions change; the new permissions themselves travel in the signed
// ScheduleUpdatePermissions, not in this set.
struct UpdatePermissionsComputeMessage
    : protocols::ClosedSet<UpdatePermissionsComputeMessage, ActionResult<Uuid, UpdatePermissionsError>,
                           ResourcesRequestResponse> {
  enum Case : std::uint32_t { ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdatePermissionsComputeMessage)
  UpdatePermissionsComputeMessage(vzk_runtime::ActionResult<Uuid, UpdatePermissionsError> result);  // NOLINT
};

// The outcome has `void` where the other families have a Uuid, so a successful delete yields no
// id. ScheduleDeleteValues carries no receipt, yet the payment case keeps its place at index 1 as
// in the other two-case families.
struct DeleteValuesComputeMessage
    : protocols::ClosedSet<DeleteValuesComputeMessage, ActionResult<void, DeleteValuesError>,
                           ResourcesRequestResponse> {
  enum Case : std::uint32_t { ActionResult, PaymentVerificationOutcome };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(DeleteValuesComputeMessage)
  DeleteValuesComputeMessage(vzk_runtime::ActionResult<void, DeleteValuesError> result);  // NOLINT: conversion
};

// A plain record and not a closed set: it has no outcome or payment case, and is wrapped directly
// in an ActionMessage.
struct ProveSecretExistsMessage {
  std::string tx_hash;
};

// The nine schedule cases carry their signed request alone: the action id travels inside it.
struct ComputeManagerMessage
    : protocols::ClosedSet<
          ComputeManagerMessage, ActionMessage<StoreValueComputeMessage>, ActionMessage<StoreProgramComputeMessage>,
          ActionMessage<ComputeComputeMessage>, ActionMessage<RetrievePermissionsComputeMessage>,
          ActionMessage<RetrieveValueComputeMessage>, ActionMessage<UpdateValueComputeMessage>,
          ActionMessage<DeleteValuesComputeMessage>, ActionMessage<UpdatePermissionsComputeMessage>,
          AuthenticationMessage<ScheduleStoreValue>, AuthenticationMessage<ScheduleDeleteValues>,
          AuthenticationMessage<ScheduleCompute>, AuthenticationMessage<ScheduleRetrievePermissions>,
          AuthenticationMessage<ScheduleRetrieveValue>, AuthenticationMessage<ScheduleStoreProgram>,
          AuthenticationMessage<ScheduleUpdateValue>, AuthenticationMessage<ScheduleUpdatePermissions>,
          AuthenticationMessage<ScheduleStoreEncryptedBlob>, ActionMessage<StoreEncryptedBlobComputeMessage>,
          ActionMessage<ProveSecretExistsMessage>> {
  // Positions run from 0 to 18 in the order of the type list: family messages at 0 to 7, signed
  // schedules at 8 to 16. The schedules do not repeat the families' order; for example,
  // StoreProgram is 1 but ScheduleStoreProgram is 13, so one cannot be computed from the other by
  // adding an offset.
  enum Case : std::uint32_t {
    StoreValue,
    StoreProgram,
    Compute,
    RetrievePermissions,
    RetrieveValue,
    UpdateValue,
    DeleteValues,
    UpdatePermissions,
    ScheduleStoreValue,
    ScheduleDeleteValues,
    ScheduleCompute,
    ScheduleRetrievePermissions,
    ScheduleRetrieveValue,
    ScheduleStoreProgram,
    ScheduleUpdateValue,
    ScheduleUpdatePermissions,
    ScheduleStoreEncryptedBlob,
    // This family and the next case come after the schedules, at 17 and 18, so a test such as
    // "below 8" does not find every case that carries an ActionMessage.
    StoreEncryptedBlob,
    ProveSecretExists,
  };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeManagerMessage)

  // The case of an operation family's message (or of ProveSecretExistsMessage), with its action id.
  template <class M>
  static ComputeManagerMessage action(Uuid action_id, M message) {
    // M has to be the family type itself, since the case is looked up as ActionMessage<M>. A bare
    // ActionResult<Uuid, StoreValueError> is not a case; convert it first to
    // StoreValueComputeMessage or StoreEncryptedBlobComputeMessage, which also settles whether
    // case 0 or 17 is chosen.
    ComputeManagerMessage out;
    out.cases().template emplace<ActionMessage<M>>(ActionMessage<M>{action_id, std::move(message)});
    return out;
  }
  // The schedule case of a signed request.
  template <class R>
  static ComputeManagerMessage schedule(AuthenticationMessage<R> request) {
    // R must be one of the nine schedule records. A signed SetValues is no direct case and has to
    // go through ComputeComputeMessage and `action`. As no id is passed here, the record's
    // action_id must be set before it is signed.
    ComputeManagerMessage out;
    out.cases().template emplace<AuthenticationMessage<R>>(std::move(request));
    return out;
  }
};

// Log texts. Signed content, outcomes and state-machine messages are never shown.
std::string to_string(const StoreValueComputeMessage& message);
std::string to_string(const UpdateValueComputeMessage& message);
std::string to_string(const StoreProgramComputeMessage& message);
std::string to_string(const ComputeComputeMessage& message);
std::string to_string(const StoreEncryptedBlobComputeMessage& message);
std::string to_string(const RetrieveValueComputeMessage& message);
std::string to_string(const RetrievePermissionsComputeMessage& message);
std::string to_string(const UpdatePermissionsComputeMessage& message);
std::string to_string(const DeleteValuesComputeMessage& message);
// The inner compute set and ProveSecretExistsMessage have no overload of their own in this list.
std::string to_string(const ComputeManagerMessage& message);

// ActionMessage needs no entry because its encode and decode are templates that handle the id and
// then forward to the message. Each type used as its M does need one, and so do the sets nested
// inside.
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreValueComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdateValueComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreProgramComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeComputeStateMachineAuthenticatedMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreEncryptedBlobComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RetrieveValueComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RetrievePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdatePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DeleteValuesComputeMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ProveSecretExistsMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeManagerMessage)

}  // namespace vzk_runtime
