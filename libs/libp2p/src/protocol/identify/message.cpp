/*
 * Converts an identify message between its struct and protobuf bytes. Encoding writes an optional
 * field only when it is set and a list field once per element, in ascending tag order. Decoding
 * accepts the fields in whatever order they arrive, ignores tags it does not know and turns a
 * protozero exception into an error result.
 */
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include <string>

#include "libp2p/identify.h"

namespace libp2p::identify {

namespace {
// These numbers go on the wire and both functions use them, so changing one breaks the exchange
// with peers.
enum Field : protozero::pbf_tag_type {
  kPublicKey = 1,
  kListenAddrs = 2,
  kProtocols = 3,
  kObservedAddr = 4,
  kProtocolVersion = 5,
  kAgentVersion = 6,
};

void add_bytes(protozero::pbf_writer &pbf, protozero::pbf_tag_type tag, const std::vector<std::uint8_t> &bytes) {
  pbf.add_bytes(tag, reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::span<const std::uint8_t> as_bytes(protozero::data_view v) {
  return {reinterpret_cast<const std::uint8_t *>(v.data()), v.size()};
}
}  // namespace

std::vector<std::uint8_t> encode_message(const Message &message) {
  std::string buffer;
  protozero::pbf_writer pbf(buffer);
  if (message.public_key) add_bytes(pbf, kPublicKey, *message.public_key);
  for (const auto &a : message.listen_addrs) add_bytes(pbf, kListenAddrs, a.to_bytes());
  for (const auto &p : message.protocols) pbf.add_string(kProtocols, p);
  if (message.observed_addr) add_bytes(pbf, kObservedAddr, message.observed_addr->to_bytes());
  if (message.protocol_version) pbf.add_string(kProtocolVersion, *message.protocol_version);
  if (message.agent_version) pbf.add_string(kAgentVersion, *message.agent_version);
  return {buffer.begin(), buffer.end()};
}

platform::Result<Message> decode_message(std::span<const std::uint8_t> bytes) {
  Message out;
  try {
    protozero::pbf_reader pbf(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    while (pbf.next()) {
      const bool delimited = pbf.wire_type() == protozero::pbf_wire_type::length_delimited;
      // The known fields are all length-delimited, and get_view() may only be called on such a
      // field. A varint sent under tag 1, say, is skipped here instead of being misread as a key.
      if (!delimited) {
        pbf.skip();
        continue;
      }
      const auto value = pbf.get_view();
      switch (pbf.tag()) {
        case kPublicKey:
          // A repeated single-value field replaces the earlier one, so the last occurrence wins.
          out.public_key.emplace(value.data(), value.data() + value.size());
          break;
        case kListenAddrs:
          // An address that does not parse is dropped alone; the rest of the message is still
          // decoded.
          if (auto a = Multiaddr::from_bytes(as_bytes(value))) out.listen_addrs.push_back(std::move(*a));
          break;
        case kProtocols:
          out.protocols.emplace_back(value.data(), value.size());
          break;
        case kObservedAddr:
          if (auto a = Multiaddr::from_bytes(as_bytes(value))) out.observed_addr = std::move(*a);
          break;
        case kProtocolVersion:
          out.protocol_version.emplace(value.data(), value.size());
          break;
        case kAgentVersion:
          out.agent_version.emplace(value.data(), value.size());
          break;
        default:
          break;
      }
    }
  } catch (const protozero::exception &e) {
    return platform::fail(platform::Error::format("malformed identify message: {}", e.what()));
  }
  return out;
}

}  // namespace libp2p::identify
