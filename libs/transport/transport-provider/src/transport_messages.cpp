/*
 * Builds the log and error texts for the transport messages and their error. The message forms
 * nest the optional error's form, which nests the error's own form and then that of its
 * description, so a change to an inner text shows in the outer ones.
 */
#include "basic_types/unimplemented_error.h"
#include "transport_provider/receive_transport_message.h"
#include "transport_provider/send_transport_message.h"
#include "transport_provider/transport_error.h"

namespace transport_provider {

std::string debug_string(const std::optional<std::string>& text) {
  // Quoting keeps a description reading None apart from a missing one: Some("None") against None.
  return text ? "Some(" + basic_types::quoted(*text) + ")" : "None";
}

std::string to_string(const TransportError& e) {
  switch (e.kind()) {
    case TransportError::Kind::TransportNotStarted: return "transport not started";
    // Both description-carrying cases share the text: peers show them alike.
    case TransportError::Kind::CanNotSendMessage:
    case TransportError::Kind::TransportMessageDeserializationFailed:
      return "cannot send message: " + debug_string(e.description());
    case TransportError::Kind::RetryTimeOverflow: return "retry time is overflowed";
  }
  // Reached only for a value outside the listed kinds. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "transport error";
}

std::string debug_string(const TransportError& e) {
  switch (e.kind()) {
    case TransportError::Kind::TransportNotStarted: return "TransportNotStarted";
    case TransportError::Kind::CanNotSendMessage:
      return "CanNotSendMessage { description: " + debug_string(e.description()) + " }";
    case TransportError::Kind::RetryTimeOverflow: return "RetryTimeOverflow";
    case TransportError::Kind::TransportMessageDeserializationFailed:
      return "TransportMessageDeserializationFailed { description: " + debug_string(e.description()) + " }";
  }
  return "TransportError";
}

std::string debug_string(const std::optional<TransportError>& e) {
  // An error with description x prints as Some(CanNotSendMessage { description: Some("x") }).
  return e ? "Some(" + debug_string(*e) + ")" : "None";
}

std::string debug_string(const SendTransportMessage& message) {
  return "SendTransportMessage { receiver: " + message.receiver.to_base58() +
         ", payload: <omit> error: " + debug_string(message.error) + " }";
}

std::string debug_string(const ReceiveTransportMessage& message) {
  return "ReceiveTransportMessage { sender: " + message.sender.to_base58() +
         ", payload: <omit> error: " + debug_string(message.error) + " }";
}

}  // namespace transport_provider
