#pragma once

#include <string>
#include <utility>

namespace p2p_transport {

// The transport's own errors, each with a fixed display text.
class P2PError {
 public:
  enum class Kind {
    PendingRequestValueKeyNotFound,  // request id
    MultiaddrParsingError,           // text
    AddressParsingError,             // text
    SerializationError,
    EmptyKademliaResponse,
    EmptyBootnodes,
    EventStreamClosed,
    SendingMessage,
    MissingParameter,        // parameter name
    InvalidPeerId,           // parse error text
    CannotCreateKeypair,     // text
    DialNotWhitelistedPeer,  // peer id text
  };

  static P2PError pending_request_value_key_not_found(std::string request_id) {
    return {Kind::PendingRequestValueKeyNotFound, std::move(request_id)};
  }
  static P2PError multiaddr_parsing_error(std::string text) { return {Kind::MultiaddrParsingError, std::move(text)}; }
  static P2PError address_parsing_error(std::string text) { return {Kind::AddressParsingError, std::move(text)}; }
  static P2PError serialization_error() { return {Kind::SerializationError, {}}; }
  static P2PError empty_kademlia_response() { return {Kind::EmptyKademliaResponse, {}}; }
  static P2PError empty_bootnodes() { return {Kind::EmptyBootnodes, {}}; }
  static P2PError event_stream_closed() { return {Kind::EventStreamClosed, {}}; }
  static P2PError sending_message() { return {Kind::SendingMessage, {}}; }
  static P2PError missing_parameter(std::string name) { return {Kind::MissingParameter, std::move(name)}; }
  static P2PError invalid_peer_id(std::string text) { return {Kind::InvalidPeerId, std::move(text)}; }
  static P2PError cannot_create_keypair(std::string text) { return {Kind::CannotCreateKeypair, std::move(text)}; }
  static P2PError dial_not_whitelisted_peer(std::string peer) { return {Kind::DialNotWhitelistedPeer, std::move(peer)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The member text of the cases that have one; empty otherwise.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool has_text() const;

  // The display text, e.g. "wrong multiaddr format {text}".
  [[nodiscard]] std::string to_string() const;
  // The case name, with the member as a quoted string in parentheses for the cases that have one.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const P2PError&, const P2PError&) = default;

 private:
  P2PError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

inline std::string to_string(const P2PError& e) { return e.to_string(); }

}  // namespace p2p_transport
