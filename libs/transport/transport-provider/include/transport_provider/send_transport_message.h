#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basic_types/party_id.h"
#include "platform/error.h"
#include "platform/result.h"
#include "transport_provider/transport_error.h"

namespace transport_provider {

// A request to deliver an encoded application message to one party. Only `payload` travels to
// the peer; `error` is carried through unchanged when the receiver is this node itself.
// Answered with success once the receiver acknowledged the message.
struct SendTransportMessage {
  using Response = platform::Result<void, platform::Error>;
  basic_types::PartyId receiver;
  std::vector<std::uint8_t> payload;
  std::optional<TransportError> error;
};

// "SendTransportMessage { receiver: <base58>, payload: <omit> error: None }": the payload is
// never printed.
std::string debug_string(const SendTransportMessage& message);

}  // namespace transport_provider
