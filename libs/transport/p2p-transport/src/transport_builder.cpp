/*
 * Collects the settings of a P2P transport and turns them into a finished object. Each setter
 * consumes the builder and hands it back, so calls chain until build() uses it up. build() checks
 * the required settings and the addresses first, then creates the swarm, registers the whitelist
 * on its behaviour and moves everything into the transport. A failure after the swarm exists shuts
 * it down through a guard; once the transport owns the swarm, its destructor does that.
 */
#include <fmt/format.h>
#include <sodium.h>

#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_error.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/utils.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

constexpr const char* kBuilderTarget = "p2p_transport::transport";

platform::Error from_p2p(const P2PError& e) { return platform::Error(e.to_string()); }

// libsodium's generator, which stays fresh across fork().
RandomSource system_random_source() {
  // Each call draws a fresh 64-bit number and the function keeps no state of its own. build() uses
  // it when no source was set.
  return [] {
    std::uint64_t draw = 0;
    randombytes_buf(&draw, sizeof draw);
    return draw;
  };
}

// The swarm runs on the runtime that spawns the transport, on that runtime's clock.
utils::SwarmRuntime current_swarm_runtime() {
  platform::Runtime* current = platform::Runtime::current();
  // Outside any runtime the global one is used, so build() does not have to be called from a task.
  platform::Runtime& rt = current ? *current : platform::Runtime::global();
  // The runtime outlives every actor it runs, so the clock is borrowed, not shared.
  std::shared_ptr<platform::Clock> clock(std::shared_ptr<platform::Clock>{}, &rt.clock());
  return utils::SwarmRuntime{rt.executor(), std::move(clock)};
}

}  // namespace

// The delay grows linearly with the number of retries and shrinks with the time scale: a step of
// 500 ms and 3 retries give 1500 ms at scale 1 and 150 ms at scale 10. Zero retries give no delay,
// and a scale of 0 counts as 1 to avoid a division by zero. Multiplying before dividing loses less
// to rounding.
platform::Clock::Duration retry_delay(std::chrono::milliseconds step, std::uint64_t retries, std::uint32_t time_scale) {
  const auto divisor = static_cast<platform::Clock::Duration::rep>(time_scale == 0 ? 1 : time_scale);
  return retries * std::chrono::duration_cast<platform::Clock::Duration>(step) / divisor;
}

// Hashes the text form, so addresses with the same text get the same hash.
std::size_t MultiaddrHash::operator()(const libp2p::Multiaddr& address) const {
  return std::hash<std::string>{}(address.to_string());
}

// The setters work on an rvalue only: chain them on a temporary or apply std::move to a named
// builder, which is then used up. Setting a value again replaces the earlier one. Nothing is
// checked until build().
P2PTransportBuilder P2PTransportBuilder::ws_listen_addr(std::string address) && {
  ws_listen_addr_ = std::move(address);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::private_key(PrivateKey key) && {
  private_key_ = std::move(key);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::bootnodes(std::vector<std::string> addresses) && {
  bootnodes_ = std::move(addresses);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::handler(actask::TaskHandler<P2PTransport> handler) && {
  handler_ = std::move(handler);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::transport_sender(
    platform::queue::Sender<transport_provider::ReceiveTransportMessage> sender) && {
  transport_sender_ = std::move(sender);
  return std::move(*this);
}
// Setting a whitelist at all switches the allow list on, even if the set is empty; leaving it
// unset switches it off.
P2PTransportBuilder P2PTransportBuilder::whitelist(std::set<std::string> peer_ids) && {
  whitelist_ = std::move(peer_ids);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::connection_mode(ConnectionMode mode) && {
  connection_mode_ = std::move(mode);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::node_discovery_mode(NodeDiscoveryMode mode) && {
  node_discovery_mode_ = mode;
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::wss_config(WSSConfig config) && {
  wss_config_ = std::move(config);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::external_addresses(std::set<std::string> addresses) && {
  external_addresses_ = std::move(addresses);
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::peer_type(P2pPeerType type) && {
  peer_type_ = type;
  return std::move(*this);
}
P2PTransportBuilder P2PTransportBuilder::time_scale(std::uint32_t divisor) && {
  time_scale_ = divisor;
  return std::move(*this);
}

P2PTransportBuilder P2PTransportBuilder::random_source(RandomSource source) && {
  random_source_ = std::move(source);
  return std::move(*this);
}

// Checks run in a fixed order and the first failure is returned. Those that need no swarm come
// first, apart from the whitelist and the external addresses, which are parsed after the swarm is
// built and so rely on the guard.
platform::Result<P2PTransport> P2PTransportBuilder::build() && {
  // Everything the builder holds goes when this call returns, built or not.
  P2PTransportBuilder self = std::move(*this);

  std::optional<libp2p::Multiaddr> ws_listen_address;
  if (self.ws_listen_addr_) {
    auto parsed = utils::parse_multiaddr(*self.ws_listen_addr_);
    if (!parsed) return platform::fail(from_p2p(parsed.error()));
    // A peer id in the configured address is dropped, then ws or wss is put in to suit the WSS
    // configuration.
    ws_listen_address = utils::determine_ws_multiaddr(utils::remove_peer_id(std::move(*parsed)), self.wss_config_);
  }

  if (!self.private_key_) return platform::fail(from_p2p(P2PError::missing_parameter("private_key")));
  auto keypair = keypair_utils::create_keypair_from_private_key(*self.private_key_);
  if (!keypair) {
    return platform::fail(from_p2p(P2PError::cannot_create_keypair(
        "Failed to create keypair from private key: " + keypair.error().to_string())));
  }

  // The list must have been set but may be empty; only a missing one is an error.
  if (!self.bootnodes_) return platform::fail(from_p2p(P2PError::missing_parameter("bootnodes")));
  if (!self.handler_) return platform::fail(from_p2p(P2PError::missing_parameter("handler")));
  if (!self.transport_sender_) return platform::fail(from_p2p(P2PError::missing_parameter("transport_sender")));

  // Registration needs each bootnode's peer id, so an address without one is refused here
  // rather than when the transport starts.
  std::vector<libp2p::Multiaddr> bootnodes;
  bootnodes.reserve(self.bootnodes_->size());
  for (const auto& text : *self.bootnodes_) {
    auto parsed = libp2p::Multiaddr::from_string(text);
    if (!parsed) return platform::fail(platform::Error(parsed.error().to_string()));
    // The peer id is extracted just to prove it is there. The full address is what gets stored,
    // and discovery extracts the id again when it needs it.
    auto peer = utils::try_from_multiaddr(*parsed);
    if (!peer) return platform::fail(from_p2p(P2PError::multiaddr_parsing_error(peer.error().to_string())));
    bootnodes.push_back(std::move(*parsed));
  }

  P2PMetricsCollector metrics;

  // Without a mode the transport only dials, so the listen address check below is skipped.
  ConnectionMode connection_mode = self.connection_mode_.value_or(ConnectionMode::dialer());
  // A listen address that cannot be read fails here; it is read again when listening starts.
  if (auto listen = connection_mode.listen_address()) {
    auto parsed = utils::parse_multiaddr(*listen);
    if (!parsed) return platform::fail(from_p2p(parsed.error()));
  }
  const P2pPeerType peer_type = self.peer_type_.value_or(P2pPeerType::Client);

  // The negation matters: build_swarm asks whether there is no whitelist and turns that back into
  // with_allow_list.
  auto built = utils::build_swarm(*keypair, connection_mode, self.node_discovery_mode_, !self.whitelist_.has_value(),
                                  self.wss_config_, peer_type, current_swarm_runtime());
  if (!built) return platform::fail(std::move(built.error()));
  // Until the record owns them, a failure below must still release the swarm's tasks.
  struct ShutDownOnFailure {
    utils::BuiltSwarm* built;
    // Does nothing once the pointer is cleared. Otherwise the behaviour is shut down before the
    // swarm it is attached to, the same order as in the transport's destructor.
    ~ShutDownOnFailure() {
      if (built && built->behaviour) {
        built->behaviour->shutdown();
        built->swarm->shutdown();
      }
    }
  } guard{&*built};

  std::optional<std::set<libp2p::PeerId>> whitelist;
  if (self.whitelist_) {
    // Created before the loop so that an empty whitelist stays distinct from none.
    whitelist.emplace();
    for (const auto& text : *self.whitelist_) {
      auto peer = libp2p::PeerId::from_base58(text);
      if (!peer) return platform::fail(platform::Error(std::string(libp2p::to_string(peer.error()))));
      // Each id goes both to the behaviour's allow list, which was made because a whitelist is
      // set, and into the set kept by the transport.
      built->behaviour->allow_list->allow_peer(*peer);
      whitelist->insert(std::move(*peer));
    }
  }

  std::optional<std::vector<libp2p::Multiaddr>> external_addresses;
  if (self.external_addresses_) {
    external_addresses.emplace();
    for (const auto& text : *self.external_addresses_) {
      auto parsed = utils::parse_multiaddr(text);
      if (!parsed) return platform::fail(from_p2p(parsed.error()));
      // An address that parses may still be one that others cannot reach. It fails the build
      // instead of being skipped.
      if (!utils::is_reachable_address(*parsed)) {
        return platform::fail(platform::Error("External address is not reachable: " + text));
      }
      external_addresses->push_back(std::move(*parsed));
    }
  }

  TAVRIX_INFO(kBuilderTarget, "Starting P2P transport for peer {}", built->peer_id.to_base58());
  if (auto listen = connection_mode.listen_address()) {
    TAVRIX_INFO(kBuilderTarget, "Listening on \"{}\" and WS listen address: {}", *listen,
                ws_listen_address ? fmt::format("Some({})", ws_listen_address->to_string()) : std::string("None"));
  } else {
    TAVRIX_INFO(kBuilderTarget, "Dialer client mode enabled");
  }

  // The peer id is copied, whereas the handler and the sender are moved out of the builder, which
  // was checked above to hold both.
  P2PTransport transport(std::move(*self.handler_), std::move(*self.transport_sender_), built->peer_id);
  transport.ws_listen_address = std::move(ws_listen_address);
  transport.swarm = std::move(built->swarm);
  transport.behaviour = std::move(built->behaviour);
  // Disarmed only after both moves, when the transport's destructor has taken over the shutdown.
  // No step after this returns an error.
  guard.built = nullptr;
  transport.bootnodes = std::move(bootnodes);
  transport.whitelist = std::move(whitelist);
  transport.connection_mode = std::move(connection_mode);
  transport.external_addresses = std::move(external_addresses);
  transport.metrics = std::move(metrics);
  transport.node_discovery_mode = self.node_discovery_mode_;
  transport.peer_type = peer_type;
  // A source set on the builder replaces the system generator, for instance to make the draws
  // repeatable.
  transport.random_source = self.random_source_ ? std::move(self.random_source_) : system_random_source();
  transport.time_scale = self.time_scale_;
  return transport;
}

P2PTransport::P2PTransport(actask::TaskHandler<P2PTransport> handler,
                           platform::queue::Sender<transport_provider::ReceiveTransportMessage> transport_sender,
                           libp2p::PeerId peer_id)
    : handler(std::move(handler)), transport_sender(std::move(transport_sender)), peer_id(std::move(peer_id)) {}

P2PTransport::P2PTransport(P2PTransport&&) noexcept = default;
P2PTransport& P2PTransport::operator=(P2PTransport&&) noexcept = default;

// The null checks let a transport whose parts were moved out be destroyed without effect, as
// happens to the local one when build() hands its result over by a move.
P2PTransport::~P2PTransport() {
  if (behaviour) behaviour->shutdown();
  if (swarm) swarm->shutdown();
}

std::string P2PTransport::diagnostic() const {
  if (auto listen = connection_mode.listen_address()) return fmt::format("P2PTransport<listen: {}>", *listen);
  return "P2PTransport<not listening, dialer client>";
}

}  // namespace p2p_transport
