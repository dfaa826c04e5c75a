#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basic_types/party_id.h"
#include "transport_provider/transport_error.h"

namespace transport_provider {

// A payload received from a peer, on its way to the router.
struct ReceiveTransportMessage {
  basic_types::PartyId sender;
  std::vector<std::uint8_t> payload;
  std::optional<TransportError> error;
  // Keeps the payload's bytes counted against the transport's inbound budget until whoever ends up
  // with the payload has decoded it and lets this go.
  std::shared_ptr<const void> hold = {};
};

// "ReceiveTransportMessage { sender: <base58>, payload: <omit> error: None }": the payload is
// never printed.
std::string debug_string(const ReceiveTransportMessage& message);

}  // namespace transport_provider
