// The nine operation families of the compute manager: wire forms and log texts.

#include "vzk_runtime/managers/compute/messages.h"

#include <string_view>
#include <type_traits>

#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

// The member definitions of these types sit in messages.cpp; only their wire forms are
// instantiated here. The state machine message is listed too because it has a wire form, although
// it gets no to_string below.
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

namespace {

template <class T>
struct IsActionResult : std::false_type {};
// Matches an ActionResult with any value and error type, including the void value used by
// DeleteValues.
template <class T, class E>
struct IsActionResult<ActionResult<T, E>> : std::true_type {};

// The text of one case of an operation family, chosen by the case's payload type.
template <class Payload>
std::string case_text(const Payload& payload) {
  // Payload is deduced without its const, so the exact type comparisons in this chain work. Only
  // success or failure is shown; neither the value nor the error reaches the log.
  if constexpr (IsActionResult<Payload>::value) {
    return payload.result.has_value() ? "ActionResult(Ok(...))" : "ActionResult(Err(...))";
  } else if constexpr (std::is_same_v<Payload, ResourcesRequestResponse>) {
    // The one case whose contents are printed: the response's own text, with its ranges or its
    // error, goes between the brackets.
    return "PaymentVerificationOutcome(" + payload.to_string() + ")";
  } else if constexpr (std::is_same_v<Payload, AuthenticationMessage<std::vector<std::uint8_t>>>) {
    return "Blob(...)";
  } else if constexpr (std::is_same_v<Payload, ComputeComputeStateMachineAuthenticatedMessage>) {
    return "StateMachine(..)";  // two dots here, three in the other families
  } else {
    // The fallback for every type not tested above. A new kind of payload would compile without a
    // branch of its own and be logged as a state machine message.
    return "StateMachine(...)";
  }
}

// Visits the held case, so the text depends on the payload's type and not on its tag. Two cases
// with the same payload type would read alike.
template <class Family>
std::string family_text(const Family& message) {
  return std::visit([](const auto& payload) { return case_text(payload); }, message.cases());
}

}  // namespace

// These overloads are what the manager's log text calls for the message part of a payload.
std::string to_string(const StoreValueComputeMessage& message) { return family_text(message); }
std::string to_string(const UpdateValueComputeMessage& message) { return family_text(message); }
std::string to_string(const StoreProgramComputeMessage& message) { return family_text(message); }
std::string to_string(const ComputeComputeMessage& message) { return family_text(message); }
std::string to_string(const StoreEncryptedBlobComputeMessage& message) { return family_text(message); }
std::string to_string(const RetrieveValueComputeMessage& message) { return family_text(message); }
std::string to_string(const RetrievePermissionsComputeMessage& message) { return family_text(message); }
std::string to_string(const UpdatePermissionsComputeMessage& message) { return family_text(message); }
std::string to_string(const DeleteValuesComputeMessage& message) { return family_text(message); }

}  // namespace vzk_runtime
