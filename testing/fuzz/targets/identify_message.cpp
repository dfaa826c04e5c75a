// The identify message a peer sends (protobuf). What reads must write back to bytes that read to
// the same message.

#include "fuzz_support.h"
#include "libp2p/identify.h"
#include "libp2p/keys.h"

namespace tavrix_fuzz {

namespace {
// Compares field by field; a field added to the message must be added here too, or its loss in a
// round trip would go unnoticed.
bool same(const libp2p::identify::Message &a, const libp2p::identify::Message &b) {
  return a.public_key == b.public_key && a.listen_addrs == b.listen_addrs && a.protocols == b.protocols &&
         a.observed_addr == b.observed_addr && a.protocol_version == b.protocol_version &&
         a.agent_version == b.agent_version;
}
}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  auto message = libp2p::identify::decode_message(input);
  if (!message) return;
  // Only the messages are compared, not the bytes, so a peer's field order or unknown fields need
  // not survive.
  auto again = libp2p::identify::decode_message(libp2p::identify::encode_message(*message));
  FUZZ_CHECK(again.has_value() && same(*again, *message));
}

std::vector<Bytes> fuzz_seeds() {
  libp2p::identify::Message full;
  full.public_key = libp2p::Keypair::generate().public_key().encode_protobuf();
  // The dereferences rely on these literals being valid addresses.
  full.listen_addrs = {*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/4001"),
                       *libp2p::Multiaddr::from_string("/ip6/::1/tcp/4001")};
  full.protocols = {"/ipfs/id/1.0.0", "/transport-message/1"};
  full.observed_addr = *libp2p::Multiaddr::from_string("/ip4/10.1.2.3/tcp/5555");
  full.protocol_version = "/vzk/identify/0.1.0";
  full.agent_version = "p2p-transport/client/0.1.0";
  // Only the agent version is set, which seeds a message with its other fields left at their
  // defaults.
  libp2p::identify::Message push;
  push.agent_version = "p2p-transport/node/0.1.0";
  // The last seed is an empty input, the shortest case the decoder can meet.
  return {libp2p::identify::encode_message(full), libp2p::identify::encode_message(push), Bytes{}};
}

}  // namespace tavrix_fuzz
