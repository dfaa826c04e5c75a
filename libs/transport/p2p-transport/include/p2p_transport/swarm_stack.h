#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "libp2p/keys.h"
#include "libp2p/peer_id.h"
#include "libp2p/swarm.h"
#include "p2p_transport/behaviour.h"
#include "p2p_transport/connection_mode.h"
#include "p2p_transport/node_discovery_mode.h"
#include "p2p_transport/p2p_peer_type.h"
#include "p2p_transport/utils.h"
#include "p2p_transport/wss_config.h"
#include "platform/clock.h"
#include "platform/result.h"

// The node's whole network stack, built once per transport, on `build_non_wasm_transport`.
namespace p2p_transport::utils {

inline constexpr const char* kKademliaProtocol = "/vzk/kad/0.1.0";
inline constexpr const char* kIdentifyProtocolVersion = "/vzk/identify/0.1.0";

// Where the swarm's tasks run and which clock its timers use (null: real time).
struct SwarmRuntime {
  boost::asio::any_io_executor executor;
  std::shared_ptr<platform::Clock> clock;
};

struct BuiltSwarm {
  libp2p::PeerId peer_id;
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<ComposedBehaviour> behaviour;
};

// `no_whitelist` leaves the allow list out; otherwise it is built admitting no peer yet.
platform::Result<BuiltSwarm> build_swarm(const libp2p::Keypair& keypair, const ConnectionMode& connection_mode,
                                         NodeDiscoveryMode node_discovery_mode, bool no_whitelist, WSSConfig wss,
                                         P2pPeerType peer_type, SwarmRuntime runtime);

}  // namespace p2p_transport::utils
