#include "vzk_runtime/managers/compute/messages.h"

#include <string_view>
#include <type_traits>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "managers/record_wire.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

namespace {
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

TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreProgramComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeComputeStateMachineAuthenticatedMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreEncryptedBlobComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrieveValueComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrievePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdatePermissionsComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(DeleteValuesComputeMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeManagerMessage)

namespace {

template <class T>
struct IsActionResult : std::false_type {};
template <class T, class E>
struct IsActionResult<ActionResult<T, E>> : std::true_type {};

// The text of one case of an operation family, chosen by the case's payload type.
template <class Payload>
std::string case_text(const Payload& payload) {
  if constexpr (IsActionResult<Payload>::value) {
    return payload.result.has_value() ? "ActionResult(Ok(...))" : "ActionResult(Err(...))";
  } else if constexpr (std::is_same_v<Payload, ResourcesRequestResponse>) {
    return "PaymentVerificationOutcome(" + payload.to_string() + ")";
  } else if constexpr (std::is_same_v<Payload, AuthenticationMessage<std::vector<std::uint8_t>>>) {
    return "Blob(...)";
  } else if constexpr (std::is_same_v<Payload, ComputeComputeStateMachineAuthenticatedMessage>) {
    return "StateMachine(..)";  // two dots here, three in the other families
  } else {
    return "StateMachine(...)";
  }
}

template <class Family>
std::string family_text(const Family& message) {
  return std::visit([](const auto& payload) { return case_text(payload); }, message.cases());
}

constexpr std::string_view kCaseNames[] = {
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
static_assert(std::size(kCaseNames) == ComputeManagerMessage::case_count);

template <class M>
std::string message_text(const M& message) {
  return to_string(message);
}
std::string message_text(const ProveSecretExistsMessage& message) { return message.tx_hash; }

template <class Payload>
std::string manager_case_text(std::string_view name, const Payload& payload) {
  if constexpr (requires { payload.action_id; }) {
    return fmt::format("{}({}, {})", name, boost::uuids::to_string(payload.action_id), message_text(payload.message));
  } else {
    // A signed schedule request: neither the signer nor any field is shown.
    return fmt::format("{}(...)", name);
  }
}

}  // namespace

std::string to_string(const StoreValueComputeMessage& message) { return family_text(message); }
std::string to_string(const UpdateValueComputeMessage& message) { return family_text(message); }
std::string to_string(const StoreProgramComputeMessage& message) { return family_text(message); }
std::string to_string(const ComputeComputeMessage& message) { return family_text(message); }
std::string to_string(const StoreEncryptedBlobComputeMessage& message) { return family_text(message); }
std::string to_string(const RetrieveValueComputeMessage& message) { return family_text(message); }
std::string to_string(const RetrievePermissionsComputeMessage& message) { return family_text(message); }
std::string to_string(const UpdatePermissionsComputeMessage& message) { return family_text(message); }
std::string to_string(const DeleteValuesComputeMessage& message) { return family_text(message); }

std::string to_string(const ComputeManagerMessage& message) {
  const std::string_view name = kCaseNames[message.tag()];
  return std::visit([&](const auto& payload) { return manager_case_text(name, payload); }, message.cases());
}

}  // namespace vzk_runtime
