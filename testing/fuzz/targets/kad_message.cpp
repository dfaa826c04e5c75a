// Kademlia messages as a peer sends them: a decoded message must encode to bytes that decode to
// the same message, and its peers must convert without fault.

#include "fuzz_support.h"
#include "libp2p/kad_message.h"

namespace tavrix_fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  auto m = libp2p::kad::decode(input);
  if (!m) return;
  const auto again = libp2p::kad::decode(libp2p::kad::encode(*m));
  FUZZ_CHECK(again.has_value() && *again == *m);
  for (const auto& p : libp2p::kad::from_wire(m->closer_peers)) FUZZ_CHECK(!p.id.to_bytes().empty());
  (void)libp2p::kad::from_wire(m->provider_peers);
}

std::vector<Bytes> fuzz_seeds() {
  using namespace libp2p::kad;
  const auto peer = libp2p::PeerId::random();
  const auto address = libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/4001").value();
  WirePeer wire = to_wire(KadPeer{peer, {address}, ConnectionType::Connected});
  std::vector<Bytes> seeds;
  Message find{MessageType::FindNode, peer.to_bytes(), std::nullopt, {wire}, {}};
  seeds.push_back(encode(find));
  Message providers{MessageType::GetProviders, Bytes{0x12, 0x20, 1, 2, 3}, std::nullopt, {wire}, {wire}};
  seeds.push_back(encode(providers));
  Message put{MessageType::PutValue, Bytes{'k'}, Record{Bytes{'k'}, Bytes{'v'}, "2026-01-01T00:00:00Z"}, {}, {}};
  seeds.push_back(encode(put));
  return seeds;
}

}  // namespace tavrix_fuzz
