/*
 * Builds the compute manager's operation messages from finished action results and renders any
 * manager message as one log line. Each converting constructor stores its result in the
 * ActionResult case of its family. For logging, the message tag selects a name from a table and a
 * visit of the held payload supplies the rest, which in turn calls the text functions of the
 * operation families. The table and the case list of ComputeManagerMessage have to stay in the
 * same order.
 */
#include "vzk_runtime/managers/compute/messages.h"

#include <iterator>
#include <string_view>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "managers/record_wire.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdateValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreProgramComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeComputeStateMachineAuthenticatedMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(StoreEncryptedBlobComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrieveValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(RetrievePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(UpdatePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(DeleteValuesComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(ComputeManagerMessage)

StoreValueComputeMessage::StoreValueComputeMessage(vzk_runtime::ActionResult<Uuid, StoreValueError> result) {
  // Inside the class, ActionResult names a case of the variant, which is why the parameter type is
  // written with its namespace. The emplace replaces whatever case the default-initialised message
  // held. The constructors below follow the same pattern.
  cases().emplace<ActionResult>(std::move(result));
}
UpdateValueComputeMessage::UpdateValueComputeMessage(vzk_runtime::ActionResult<Uuid, UpdateValueError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
StoreProgramComputeMessage::StoreProgramComputeMessage(vzk_runtime::ActionResult<Uuid, StoreProgramError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
ComputeComputeMessage::ComputeComputeMessage(vzk_runtime::ActionResult<Uuid, ComputeError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
StoreEncryptedBlobComputeMessage::StoreEncryptedBlobComputeMessage(
    vzk_runtime::ActionResult<Uuid, StoreValueError> result) {
  // A stored blob shares its error type with a stored value, so only the family type tells the two
  // results apart.
  cases().emplace<ActionResult>(std::move(result));
}
RetrieveValueComputeMessage::RetrieveValueComputeMessage(vzk_runtime::ActionResult<Uuid, RetrieveValueError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
RetrievePermissionsComputeMessage::RetrievePermissionsComputeMessage(
    vzk_runtime::ActionResult<Uuid, RetrievePermissionsError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
UpdatePermissionsComputeMessage::UpdatePermissionsComputeMessage(
    vzk_runtime::ActionResult<Uuid, UpdatePermissionsError> result) {
  cases().emplace<ActionResult>(std::move(result));
}
DeleteValuesComputeMessage::DeleteValuesComputeMessage(vzk_runtime::ActionResult<void, DeleteValuesError> result) {
  cases().emplace<ActionResult>(std::move(result));
}

namespace {
// The writer and reader of this record must name the same fields in the same order; a field added
// to one has to be added to the other.
template <class W>
void write_record(W& w, const ProveSecretExistsMessage& m) {
  w.put(m.tx_hash);
}
template <class R>
record_wire::DecodeResult read_record(R& r, ProveSecretExistsMessage& out) {
  return r.get(out.tx_hash);
}
}  // namespace

TAVRIX_DEFINE_RECORD_WIRE(ProveSecretExistsMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeManagerMessage)

namespace {

// Indexed by the message tag, so entry order is case order: tag 0 gives "StoreValue" and tag 10
// gives "SchedulerCompute". A new case needs its name at the matching position.
constexpr std::string_view kComputeCaseNames[] = {
    "StoreValue",
    "StoreProgram",
    "Compute",
    "RetrievePermissions",
    "RetrieveValue",
    "UpdateValue",
    "DeleteValues",
    "UpdatePermissions",
    "ScheduleStoreValue",
    "ScheduleDeleteValues",
    "SchedulerCompute",  // the log vocabulary has the extra "r"
    "ScheduleRetrievePermissions",
    "ScheduleRetrieveValue",
    "ScheduleStoreProgram",
    "ScheduleUpdateValue",
    "ScheduleUpdatePermissions",
    "ScheduleStoreEncryptedBlob",
    "StoreEncryptedBlob",
    "ProveSecretExists",
};
// This catches a missing or surplus name, but not two names that have changed places; that would
// compile and log the wrong operation.
static_assert(std::size(kComputeCaseNames) == ComputeManagerMessage::case_count);

template <class M>
std::string message_text(const M& message) {
  return to_string(message);
}
// Being a non-template, this overload wins over the template above for the one message that has no
// to_string of its own here and is shown by its hash.
std::string message_text(const ProveSecretExistsMessage& message) { return message.tx_hash; }

template <class Payload>
std::string manager_case_text(std::string_view name, const Payload& payload) {
  // The choice is made at compile time by whether the payload has an action_id member. A
  // StoreValue payload with a successful result gives "StoreValue(<id>, ActionResult(Ok(...)))",
  // while a payload without that member gives only "<name>(...)".
  if constexpr (requires { payload.action_id; }) {
    return fmt::format("{}({}, {})", name, boost::uuids::to_string(payload.action_id), message_text(payload.message));
  } else {
    // A signed schedule request: neither the signer nor any field is shown.
    return fmt::format("{}(...)", name);
  }
}

}  // namespace

std::string to_string(const ComputeManagerMessage& message) {
  const std::string_view name = kComputeCaseNames[message.tag()];
  return std::visit([&](const auto& payload) { return manager_case_text(name, payload); }, message.cases());
}

}  // namespace vzk_runtime
