#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "platform/result.h"
#include "transport_provider/transport_error.h"

namespace p2p_transport {

// The acknowledgement of a transport message. No error means the receiving node took the message.
struct MessageAck {
  std::optional<transport_provider::TransportError> error;

  friend bool operator==(const MessageAck&, const MessageAck&) = default;
};

// "MessageAck { error: None }" or "MessageAck { error: Some(<error debug form>) }".
std::string debug_string(const MessageAck& ack);

template <encoding::WireWriter W>
void encode(W& w, const MessageAck& ack) {
  w.put(ack.error);
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, MessageAck& out) {
  return r.get(out.error);
}

// The wire form: fixed-width little-endian integers, no size limit; bytes after the value are
// ignored when reading.
std::vector<std::uint8_t> encode_message_ack(const MessageAck& ack);
platform::Result<MessageAck, encoding::DecodeError> decode_message_ack(std::span<const std::uint8_t> bytes);

}  // namespace p2p_transport
