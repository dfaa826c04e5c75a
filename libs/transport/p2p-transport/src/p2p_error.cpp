/*
 * Puts transport errors into words, once for people and once for debugging. to_string gives a
 * sentence for each kind, while debug_string gives the kind's name and, where the kind carries
 * one, its quoted text. has_text decides which kinds carry a text and must stay in step with the
 * sentences in to_string. A connect request's error wraps the error that caused the dial to fail.
 */
#include "p2p_transport/p2p_error.h"

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "p2p_transport/request_connect_error.h"

namespace p2p_transport {

namespace {

std::string_view case_name(P2PError::Kind kind) {
  using K = P2PError::Kind;
  switch (kind) {
    case K::PendingRequestValueKeyNotFound: return "PendingRequestValueKeyNotFound";
    case K::MultiaddrParsingError: return "MultiaddrParsingError";
    case K::AddressParsingError: return "AddressParsingError";
    case K::SerializationError: return "SerializationError";
    case K::EmptyKademliaResponse: return "EmptyKademliaResponse";
    case K::EmptyBootnodes: return "EmptyBootnodes";
    case K::EventStreamClosed: return "EventStreamClosed";
    case K::SendingMessage: return "SendingMessage";
    case K::MissingParameter: return "MissingParameter";
    case K::InvalidPeerId: return "InvalidPeerId";
    case K::CannotCreateKeypair: return "CannotCreateKeypair";
    case K::DialNotWhitelistedPeer: return "DialNotWhitelistedPeer";
  }
  return "P2PError";
}

}  // namespace

// Lists the kinds whose sentence in to_string uses no text_. A new kind falls under the default
// and counts as carrying text, so one without text has to be added here.
bool P2PError::has_text() const {
  using K = Kind;
  switch (kind_) {
    case K::SerializationError:
    case K::EmptyKademliaResponse:
    case K::EmptyBootnodes:
    case K::EventStreamClosed:
    case K::SendingMessage:
      return false;
    default:
      return true;
  }
}

std::string P2PError::to_string() const {
  using K = Kind;
  switch (kind_) {
    case K::PendingRequestValueKeyNotFound: return fmt::format("unknown pending_request_value key {}", text_);
    case K::MultiaddrParsingError: return fmt::format("wrong multiaddr format {}", text_);
    case K::AddressParsingError: return fmt::format("wrong address format {}", text_);
    case K::SerializationError: return "serialization problem";
    case K::EmptyKademliaResponse: return "Empty kademlia response";
    case K::EmptyBootnodes: return "Bootnodes not defined";
    case K::EventStreamClosed: return "event stream closed";
    case K::SendingMessage: return "sending message";
    case K::MissingParameter: return fmt::format("P2P transport parameter {} is missing", text_);
    case K::InvalidPeerId: return fmt::format("Invalid peer id: {}", text_);
    case K::CannotCreateKeypair: return fmt::format("Cannot create keypair: {}", text_);
    case K::DialNotWhitelistedPeer: return fmt::format("Tried to dial not whitelisted peer: {}", text_);
  }
  return "p2p transport error";
}

// InvalidPeerId is followed by its quoted text in parentheses, whereas EmptyBootnodes is printed
// as the bare name.
std::string P2PError::debug_string() const {
  std::string out(case_name(kind_));
  if (has_text()) out += "(" + basic_types::quoted(text_) + ")";
  return out;
}

std::string RequestConnectError::to_string() const {
  // A dial error without a source is still printable: the text then ends after "dial error: ".
  if (kind_ == Kind::Dial) return "dial error: " + (source_ ? source_->to_string() : std::string());
  return "no peer id in dial request";
}

}  // namespace p2p_transport
