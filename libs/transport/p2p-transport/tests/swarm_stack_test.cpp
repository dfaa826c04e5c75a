#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "composed_test_support.h"
#include "p2p_transport/swarm_stack.h"
#include "testing/capturing_recorder.h"

namespace p2p_transport::test {
namespace swarm_stack_test {

using platform::tracing::Level;
using utils::build_swarm;
using utils::BuiltSwarm;
using utils::SwarmRuntime;

std::vector<std::string> info_messages(testing::support::CapturingRecorder& recorder) {
  std::vector<std::string> out;
  for (const auto& e : recorder.events(Level::Info)) out.push_back(e.message);
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

struct StackCase {
  std::string name;
  ConnectionMode mode;
  NodeDiscoveryMode discovery;
  bool no_whitelist;
  std::string kad_line;
  std::string discovery_line;
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }
class BuildSwarmCases : public ::testing::TestWithParam<StackCase> {};

TEST_P(BuildSwarmCases, LogsItsModesAndBuildsTheMembersTheyAskFor) {
  const auto& c = GetParam();
  asio::io_context io;
  testing::support::ScopedCapture capture(Level::Info);
  auto keypair = libp2p::Keypair::generate();
  auto built = build_swarm(keypair, c.mode, c.discovery, c.no_whitelist, WSSConfig::disabled(), P2pPeerType::Client,
                           SwarmRuntime{io.get_executor(), std::make_shared<platform::VirtualClock>()});
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const auto expected_id = libp2p::PeerId::from_public_key(keypair.public_key());
  EXPECT_EQ(built->peer_id, expected_id);
  EXPECT_EQ(built->swarm->local_peer_id(), expected_id);

  const auto lines = info_messages(capture.recorder());
  const std::vector<std::string> expected = {"Node PeerID: " + expected_id.to_base58(), c.kad_line, c.discovery_line};
  std::vector<std::string> ours;
  for (const auto& l : lines) {
    if (l.starts_with("Node PeerID") || l.starts_with("Kademlia mode") || l.starts_with("Node discovery mode")) {
      ours.push_back(l);
    }
  }
  EXPECT_EQ(ours, expected);

  const bool server = c.mode.is_direct();
  EXPECT_EQ(built->behaviour->kad_behaviour->mode(), server ? libp2p::kad::Mode::Server : libp2p::kad::Mode::Client);
  EXPECT_EQ(built->behaviour->kad_behaviour->protocol(), "/vzk/kad/0.1.0");
  const auto served = built->swarm->inbound_protocols();
  EXPECT_EQ(contains(served, "/vzk/kad/0.1.0"), server);
  EXPECT_FALSE(contains(served, "/ipfs/kad/1.0.0"));
  EXPECT_TRUE(contains(served, "/transport-message/1"));
  EXPECT_TRUE(contains(served, "/discover-message/1"));
  EXPECT_EQ(built->behaviour->allow_list.has_value(), !c.no_whitelist);
  built->behaviour->shutdown();
  built->swarm->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BuildSwarmCases,
    ::testing::Values(StackCase{"DialerDisabledNoWhitelist", ConnectionMode::dialer(), NodeDiscoveryMode::Disabled, true,
                                "Kademlia mode: client", "Node discovery mode: disabled"},
                      StackCase{"DirectEnabledWhitelist", ConnectionMode::direct("/ip4/127.0.0.1/tcp/0"),
                                NodeDiscoveryMode::Enabled, false, "Kademlia mode: server",
                                "Node discovery mode: enabled"},
                      StackCase{"DialerEnabledWhitelist", ConnectionMode::dialer(), NodeDiscoveryMode::Enabled, false,
                                "Kademlia mode: client", "Node discovery mode: enabled"}),
    [](const auto& info) { return info.param.name; });

TEST(BuildSwarm, TlsFilesThatCannotBeUsedFailTheBuild) {
  const auto dir = std::filesystem::temp_directory_path() / ("swarm_stack_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pem_key = (dir / "key.pem").string();
  {
    std::ofstream(pem_key) << "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";
  }
  const auto missing = (dir / "missing.der").string();
  struct Row {
    std::string name;
    TLSCertificateFiles files;
    std::string expected_prefix;
  };
  const std::vector<Row> rows = {
      {"missing key", {{pem_key}, missing}, "cannot read WSS TLS certificate file: No such file or directory"},
      {"missing certificate", {{missing}, pem_key}, "cannot read WSS TLS certificate file: No such file or directory"},
  };
  asio::io_context io;
  for (const auto& row : rows) {
    auto built = build_swarm(libp2p::Keypair::generate(), ConnectionMode::dialer(), NodeDiscoveryMode::Disabled, true,
                             WSSConfig::enabled(row.files), P2pPeerType::Client, SwarmRuntime{io.get_executor(), {}});
    ASSERT_FALSE(built.has_value()) << row.name;
    EXPECT_TRUE(built.error().to_string().starts_with(row.expected_prefix)) << row.name << ": " << built.error().to_string();
  }
  // A PEM key is not decoded: it is an unusable DER key, refused by the TLS layer.
  auto built = build_swarm(libp2p::Keypair::generate(), ConnectionMode::dialer(), NodeDiscoveryMode::Disabled, true,
                           WSSConfig::enabled({{pem_key}, pem_key}), P2pPeerType::Client,
                           SwarmRuntime{io.get_executor(), {}});
  ASSERT_FALSE(built.has_value());
  EXPECT_FALSE(built.error().to_string().starts_with("cannot read")) << built.error().to_string();
  EXPECT_FALSE(built.error().to_string().empty());
  std::filesystem::remove_all(dir);
}

// Identify tells the client the server's protocols; only then does Kademlia take the server
// into its routing table. A server that does not speak "/vzk/kad/0.1.0" never enters it.
TEST(BuildSwarm, AClientsRoutingTableGainsAServerOnlyOnceIdentifySaysItSpeaksOurKademlia) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto make = [&](ConnectionMode mode) {
    auto built = build_swarm(libp2p::Keypair::generate(), mode, NodeDiscoveryMode::Disabled, true,
                             WSSConfig::disabled(), P2pPeerType::Node, SwarmRuntime{io.get_executor(), clock});
    if (!built) throw std::runtime_error(built.error().to_string());
    return std::move(*built);
  };
  BuiltSwarm client = make(ConnectionMode::dialer());
  BuiltSwarm server = make(ConnectionMode::direct("/ip4/127.0.0.1/tcp/0"));
  Node other(io, clock);  // default Kademlia: the standard protocol name only
  std::vector<ComposedEvent> client_events;
  auto pump_one = [](BuiltSwarm& s, std::vector<ComposedEvent>* out) {
    while (auto ev = libp2p::poll_next(*s.swarm, *s.behaviour)) {
      if (ev->index() == 1 && out) out->push_back(std::move(std::get<1>(*ev)));
    }
  };
  run(io, [&]() -> awaitable<void> {
    auto l = server.swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"));
    CO_ASSERT(l.has_value());
    auto pump = [&] {
      pump_one(client, &client_events);
      pump_one(server, nullptr);
      other.pump();
    };
    CO_ASSERT(co_await eventually(pump, [&] { return !server.swarm->listen_addresses().empty(); }));
    auto other_addr = co_await other.listen();
    CO_ASSERT(client.swarm->dial(DialOpts{server.peer_id, {server.swarm->listen_addresses().front()}}).has_value());
    CO_ASSERT(client.swarm->dial(DialOpts{other.swarm->local_peer_id(), {other_addr}}).has_value());
    CO_ASSERT(co_await eventually(pump, [&] {
      return client.behaviour->kad_behaviour->routing_entry(server.peer_id).has_value();
    }));
    co_await settle(pump);
    EXPECT_FALSE(client.behaviour->kad_behaviour->routing_entry(other.swarm->local_peer_id()).has_value());
    EXPECT_TRUE(client.swarm->is_connected(other.swarm->local_peer_id()));
    const bool routed = std::ranges::any_of(client_events, [](const ComposedEvent& e) {
      return std::holds_alternative<ComposedEvent::KadBehaviour>(e.value);
    });
    EXPECT_TRUE(routed) << "the routing update is reported as a Kademlia event";
    client.behaviour->shutdown();
    client.swarm->shutdown();
    server.behaviour->shutdown();
    server.swarm->shutdown();
    other.shutdown();
  }());
}

// Kademlia learns a peer's protocols from identify's event as the composed behaviour hands it
// out, so identify's event must leave before anything Kademlia reports about that peer.
TEST(BuildSwarm, IdentifysEventPrecedesKademliasAtOnePoll) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto make = [&](ConnectionMode mode) {
    auto built = build_swarm(libp2p::Keypair::generate(), mode, NodeDiscoveryMode::Disabled, true,
                             WSSConfig::disabled(), P2pPeerType::Node, SwarmRuntime{io.get_executor(), clock});
    if (!built) throw std::runtime_error(built.error().to_string());
    return std::move(*built);
  };
  BuiltSwarm client = make(ConnectionMode::dialer());
  BuiltSwarm server = make(ConnectionMode::direct("/ip4/127.0.0.1/tcp/0"));
  std::size_t established = 0;
  run(io, [&]() -> awaitable<void> {
    CO_ASSERT(server.swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0")).has_value());
    auto pump_server = [&] {
      while (libp2p::poll_next(*server.swarm, *server.behaviour)) {
      }
    };
    CO_ASSERT(co_await eventually(pump_server, [&] { return !server.swarm->listen_addresses().empty(); }));
    CO_ASSERT(client.swarm->dial(DialOpts{server.peer_id, {server.swarm->listen_addresses().front()}}).has_value());
    // The client's members see the swarm's events, but nobody polls the composed behaviour until
    // identify has had time to finish.
    auto forward = [&] {
      while (auto ev = client.swarm->poll_event()) {
        established += std::holds_alternative<ConnectionEstablished>(*ev);
        client.behaviour->on_swarm_event(*ev);
      }
      pump_server();
    };
    CO_ASSERT(co_await eventually(forward, [&] { return established == 1; }));
    // Identify's event is queued right after it caches the server's addresses.
    CO_ASSERT(co_await eventually(forward, [&] { return !client.behaviour->identify.cached_addresses(server.peer_id).empty(); }));
    co_await settle(forward);
    std::vector<std::string_view> order;
    while (auto ev = client.behaviour->poll()) order.push_back(ev->case_name());
    const auto identify = std::ranges::find(order, "Identify");
    const auto kad = std::ranges::find(order, "KadBehaviour");
    CO_ASSERT(identify != order.end());
    CO_ASSERT(kad != order.end());
    EXPECT_LT(identify, kad);
    EXPECT_TRUE(client.behaviour->kad_behaviour->routing_entry(server.peer_id).has_value());
    client.behaviour->shutdown();
    client.swarm->shutdown();
    server.behaviour->shutdown();
    server.swarm->shutdown();
  }());
}

}  // namespace swarm_stack_test
}  // namespace p2p_transport::test
