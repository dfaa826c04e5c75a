/*
 * Assembles a swarm and its composed behaviour from the keypair and the transport's settings.
 * Settings are gathered into the behaviour's configuration first, then the transport is built,
 * then the swarm, and last the behaviour that attaches to it. Either of the two fallible steps,
 * the agent label and the transport, returns its error before a swarm exists. The caller receives
 * both objects and has to shut them down.
 */
#include "p2p_transport/swarm_stack.h"

#include <fmt/format.h>

#include "p2p_transport/utils.h"
#include "platform/tracing.h"

namespace p2p_transport::utils {

namespace {

constexpr const char* kSwarmStackTarget = "p2p_transport::utils";

}  // namespace

platform::Result<BuiltSwarm> build_swarm(const libp2p::Keypair& keypair, const ConnectionMode& connection_mode,
                                         NodeDiscoveryMode node_discovery_mode, bool no_whitelist, WSSConfig wss,
                                         P2pPeerType peer_type, SwarmRuntime runtime) {
  auto peer_id = libp2p::PeerId::from_public_key(keypair.public_key());
  TAVRIX_INFO(kSwarmStackTarget, "Node PeerID: {}", peer_id.to_base58());

  ComposedBehaviourConfig behaviour;
  behaviour.kad.protocol = kKademliaProtocol;
  // A directly reachable node serves Kademlia queries from others; a client only sends its own.
  if (connection_mode.is_direct()) {
    behaviour.kad.mode = libp2p::kad::Mode::Server;
    TAVRIX_INFO(kSwarmStackTarget, "Kademlia mode: server");
  } else {
    behaviour.kad.mode = libp2p::kad::Mode::Client;
    TAVRIX_INFO(kSwarmStackTarget, "Kademlia mode: client");
  }
  // Only logged at this point: the mode does not enter the behaviour's configuration, and the
  // builder stores it in the transport.
  if (node_discovery_mode == NodeDiscoveryMode::Enabled) {
    TAVRIX_INFO(kSwarmStackTarget, "Node discovery mode: enabled");
  } else {
    TAVRIX_INFO(kSwarmStackTarget, "Node discovery mode: disabled");
  }

  behaviour.identify.protocol_version = kIdentifyProtocolVersion;
  auto agent = build_agent_version_label(peer_type);
  if (!agent) return platform::fail(std::move(agent.error()));
  behaviour.identify.agent_version = std::move(*agent);
  behaviour.with_allow_list = !no_whitelist;
  behaviour.ping.interval = std::chrono::seconds(30);

  // The keypair is passed by copy, since the swarm needs it again below.
  auto transport = build_non_wasm_transport(keypair, std::move(wss));
  if (!transport) return platform::fail(std::move(transport.error()));

  libp2p::SwarmConfig swarm_config;
  // The swarm runs the upgrade itself, with the built transport's settings (5 s bound).
  swarm_config.transport = (*transport)->raw();
  swarm_config.upgrader = (*transport)->config();
  swarm_config.idle_timeout = std::chrono::seconds(3600);
  swarm_config.clock = runtime.clock;
  // Has to follow the assignment of the whole upgrader configuration, which would otherwise
  // overwrite this clock. Swarm and upgrade timeouts thus run on the same clock.
  swarm_config.upgrader.clock = runtime.clock;
  auto swarm = libp2p::Swarm::create(std::move(runtime.executor), keypair, std::move(swarm_config));
  // The behaviour registers its handlers, gates and address sources on the swarm, so it is made
  // before anything listens or dials.
  auto composed = std::make_unique<ComposedBehaviour>(swarm, std::move(behaviour));
  return BuiltSwarm{std::move(peer_id), std::move(swarm), std::move(composed)};
}

}  // namespace p2p_transport::utils
