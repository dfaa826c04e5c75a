#include "p2p_transport/swarm_stack.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "libp2p/tcp.h"
#include "libp2p/websocket.h"
#include "p2p_transport/utils.h"
#include "platform/tracing.h"

namespace p2p_transport::utils {

namespace {

constexpr const char* kTarget = "p2p_transport::utils";

TLSCertificateFileError read_error(int code) {
  return {TLSCertificateFileError::Kind::CannotReadCertificate,
          fmt::format("{} (os error {})", std::strerror(code), code)};
}

platform::Result<std::vector<std::uint8_t>, TLSCertificateFileError> read_whole(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::fail(read_error(errno != 0 ? errno : ENOENT));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    sodium_memzero(bytes.data(), bytes.size());
    return platform::fail(read_error(errno != 0 ? errno : EIO));
  }
  return bytes;
}

}  // namespace

std::string TLSCertificateFileError::to_string() const {
  return fmt::format("cannot read WSS TLS certificate file: {}", detail);
}

std::string TLSCertificateFileError::debug() const { return "CannotReadCertificate(" + basic_types::quoted(detail) + ")"; }

platform::Result<std::shared_ptr<libp2p::Transport>> build_non_wasm_transport(libp2p::Keypair keypair, WSSConfig wss) {
  // Noise takes the key pair from the swarm's identity, which is this same key pair; names are
  // resolved with getaddrinfo, whose resolver configuration is read by the system and cannot fail
  // here.
  (void)keypair;
  libp2p::TcpConfig tcp;
  tcp.nodelay = true;
  tcp.port_reuse = true;
  auto plain = libp2p::make_tcp_transport(tcp);

  libp2p::websocket::Config ws;
  ws.tcp = tcp;
  if (const auto& files = wss.files()) {
    libp2p::websocket::TlsServerConfig tls;
    auto key = read_whole(files->private_key_file);
    if (!key) return platform::fail(platform::Error(key.error().to_string()));
    // Taken as DER as it is; a PEM file is refused below as an unusable key.
    tls.private_key_der = std::move(*key);
    for (const auto& path : files->certificate_files) {
      auto certificate = read_whole(path);
      if (!certificate) {
        sodium_memzero(tls.private_key_der.data(), tls.private_key_der.size());
        return platform::fail(platform::Error(certificate.error().to_string()));
      }
      tls.certificate_chain_der.push_back(std::move(*certificate));
    }
    ws.tls = std::move(tls);
  }
  auto websocket = libp2p::websocket::make_transport(std::move(ws));
  if (!websocket) return platform::fail(platform::Error(websocket.error().detail));
  return libp2p::make_choice_transport({std::move(*websocket), std::move(plain)});
}

platform::Result<BuiltSwarm> build_swarm(const libp2p::Keypair& keypair, const ConnectionMode& connection_mode,
                                         NodeDiscoveryMode node_discovery_mode, bool no_whitelist, WSSConfig wss,
                                         P2pPeerType peer_type, SwarmRuntime runtime) {
  auto peer_id = libp2p::PeerId::from_public_key(keypair.public_key());
  TAVRIX_INFO(kTarget, "Node PeerID: {}", peer_id.to_base58());

  ComposedBehaviourConfig behaviour;
  behaviour.kad.protocol = kKademliaProtocol;
  if (connection_mode.is_direct()) {
    behaviour.kad.mode = libp2p::kad::Mode::Server;
    TAVRIX_INFO(kTarget, "Kademlia mode: server");
  } else {
    behaviour.kad.mode = libp2p::kad::Mode::Client;
    TAVRIX_INFO(kTarget, "Kademlia mode: client");
  }
  if (node_discovery_mode == NodeDiscoveryMode::Enabled) {
    TAVRIX_INFO(kTarget, "Node discovery mode: enabled");
  } else {
    TAVRIX_INFO(kTarget, "Node discovery mode: disabled");
  }

  behaviour.identify.protocol_version = kIdentifyProtocolVersion;
  auto agent = build_agent_version_label(peer_type);
  if (!agent) return platform::fail(std::move(agent.error()));
  behaviour.identify.agent_version = std::move(*agent);
  behaviour.with_allow_list = !no_whitelist;
  behaviour.ping.interval = std::chrono::seconds(30);

  auto transport = build_non_wasm_transport(keypair, std::move(wss));
  if (!transport) return platform::fail(std::move(transport.error()));

  libp2p::SwarmConfig swarm_config;
  swarm_config.transport = std::move(*transport);
  swarm_config.idle_timeout = std::chrono::seconds(3600);
  swarm_config.upgrader.timeout = std::chrono::seconds(5);
  swarm_config.clock = runtime.clock;
  swarm_config.upgrader.clock = runtime.clock;
  auto swarm = libp2p::Swarm::create(std::move(runtime.executor), keypair, std::move(swarm_config));
  // The behaviour registers its handlers, gates and address sources on the swarm, so it is made
  // before anything listens or dials.
  auto composed = std::make_unique<ComposedBehaviour>(swarm, std::move(behaviour));
  return BuiltSwarm{std::move(peer_id), std::move(swarm), std::move(composed)};
}

}  // namespace p2p_transport::utils
