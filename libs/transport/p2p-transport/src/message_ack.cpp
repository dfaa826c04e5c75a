#include "p2p_transport/message_ack.h"

#include <cstdlib>

namespace p2p_transport {

std::string debug_string(const MessageAck& ack) {
  return "MessageAck { error: " + transport_provider::debug_string(ack.error) + " }";
}

std::vector<std::uint8_t> encode_message_ack(const MessageAck& ack) {
  auto bytes = encoding::serialize<encoding::ConfigC>(ack);
  // The fixed-width form has no size limit and no unknown lengths: it cannot fail.
  if (!bytes) std::abort();
  return std::move(*bytes);
}

platform::Result<MessageAck, encoding::DecodeError> decode_message_ack(std::span<const std::uint8_t> bytes) {
  return encoding::deserialize<encoding::ConfigC, MessageAck>(bytes);
}

}  // namespace p2p_transport
