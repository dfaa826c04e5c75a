/*
 * Turns what a remote peer reports through identify into address knowledge. The listen addresses
 * it announces go to kademlia, and the address under which it sees us can become an external
 * address of the swarm. Both paths act only when this transport runs as a node, and both drop
 * addresses that are not reachable.
 */
#include <fmt/format.h>

#include "discovery_support.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/utils.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

using detail::kDiscoveryTarget;

// Only the last protocol decides: ip4, tcp, p2p gives true, while a p2p part followed by something
// else gives false. The empty check must come first, since back() needs at least one element.
bool ends_with_peer_id(const libp2p::Multiaddr& address) {
  const auto protocols = address.protocols();
  return !protocols.empty() && protocols.back().code() == libp2p::ProtocolCode::P2p;
}

}  // namespace

P2PTransport::HandleResult P2PTransport::handle_identify_event(libp2p::identify::Behaviour::Event event) {
  auto* received = std::get_if<libp2p::identify::Received>(&event);
  if (!received) {
    TAVRIX_DEBUG(kDiscoveryTarget, "Unmanaged Identify event: {}", detail::debug_string(event));
    return {};
  }
  const bool node = peer_type == P2pPeerType::Node;
  const auto& info = received->info;

  // The marker may stand anywhere in the agent string. Listen addresses of peers without it stay
  // out of kademlia.
  if (node && info.agent_version.find("/node/") != std::string::npos) {
    for (const auto& address : info.listen_addrs) {
      if (!utils::is_reachable_address(address)) continue;
      TAVRIX_INFO(kDiscoveryTarget, "Adding address for peer {}: \"{}\" to kademlia", received->peer, address);
      behaviour->kad_behaviour->add_address(received->peer, address);
    }
  } else {
    TAVRIX_DEBUG(kDiscoveryTarget, "Not adding addresses to kademlia because not node");
  }

  if (!node) {
    TAVRIX_DEBUG(kDiscoveryTarget, "Not adding external addresses because not node");
    return {};
  }
  if (!info.observed_addr) return {};
  const auto& observed = *info.observed_addr;
  if (ends_with_peer_id(observed)) {
    TAVRIX_INFO(kDiscoveryTarget, "Ignoring public address that includes our peer id: {}", observed);
  } else if (utils::is_reachable_address(observed)) {
    // One peer's report could be wrong or spoofed; a second one confirms the address.
    if (observed_addresses.insert(observed)) {
      TAVRIX_INFO(kDiscoveryTarget, "Adding external address: \"{}\"", observed);
      swarm->add_external_address(observed);
    }
  } else {
    TAVRIX_DEBUG(kDiscoveryTarget, "Observed address {} is not reachable", observed);
  }
  return {};
}

}  // namespace p2p_transport
