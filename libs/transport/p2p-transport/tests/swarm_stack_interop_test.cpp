// The swarm `build_swarm` makes, against js-libp2p peers (testing/interop): "/transport-message/1"
// over /ws in both dial directions, identify as js reads it in either connection mode, and a js
// Kademlia query answered by our server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "composed_test_support.h"
#include "js_peer.h"
#include "node_peer.h"
#include "p2p_transport/swarm_stack.h"

namespace p2p_transport::test {
namespace swarm_stack_interop_test {

using nlohmann::json;
using utils::build_swarm;
using utils::BuiltSwarm;
using utils::SwarmRuntime;

bool npm_peers_installed() {
  const std::filesystem::path dir = TAVRIX_INTEROP_DIR;
  return std::filesystem::exists(dir / "node_modules" / "@libp2p" / "identify") &&
         std::filesystem::exists(dir / "node_modules" / "@libp2p" / "websockets");
}

// A built swarm pumped by the test, answering every transport request with the ack.
struct Stack {
  BuiltSwarm built;
  std::vector<SwarmEvent> swarm_events;
  std::vector<ComposedEvent> events;

  Stack(asio::io_context& io, std::shared_ptr<platform::Clock> clock, ConnectionMode mode)
      : built(make(io, std::move(clock), std::move(mode))) {}

  static BuiltSwarm make(asio::io_context& io, std::shared_ptr<platform::Clock> clock, ConnectionMode mode) {
    auto b = build_swarm(libp2p::Keypair::generate(), mode, NodeDiscoveryMode::Disabled, true, WSSConfig::disabled(),
                         P2pPeerType::Node, SwarmRuntime{io.get_executor(), std::move(clock)});
    if (!b) throw std::runtime_error(b.error().to_string());
    return std::move(*b);
  }

  void pump() {
    while (auto ev = libp2p::poll_next(*built.swarm, *built.behaviour)) {
      if (ev->index() == 0) {
        swarm_events.push_back(std::move(std::get<0>(*ev)));
      } else {
        events.push_back(std::move(std::get<1>(*ev)));
      }
    }
    for (auto* req : transport<TransportRequest>()) {
      if (req->channel.is_open()) {
        (void)built.behaviour->request_response_transport.send_response(std::move(req->channel),
                                                                         TransportValueResponse{});
      }
    }
  }

  template <class E>
  std::vector<E*> transport() {
    std::vector<E*> out;
    for (auto& e : events) {
      if (auto* t = std::get_if<ComposedEvent::RequestResponseTransport>(&e.value)) {
        if (auto* p = std::get_if<E>(&t->event)) out.push_back(p);
      }
    }
    return out;
  }

  awaitable<libp2p::Multiaddr> listen(const std::string& address) {
    auto l = built.swarm->listen(*libp2p::Multiaddr::from_string(address));
    if (!l) throw std::runtime_error(l.error().to_string());
    if (!co_await eventually([&] { pump(); }, [&] { return !built.swarm->listen_addresses().empty(); })) {
      throw std::runtime_error("no listen address");
    }
    auto a = built.swarm->listen_addresses().front();
    a.push(libp2p::Protocol::p2p(built.peer_id));
    co_return a;
  }

  void shutdown() {
    built.behaviour->shutdown();
    built.swarm->shutdown();
  }
};

bool over_websocket(const libp2p::Multiaddr& a) {
  const auto s = a.to_string();
  return s.ends_with("/ws") || s.find("/ws/") != std::string::npos;
}

TEST(SwarmStackInterop, TransportMessagesOverWebSocketBothWaysAndIdentifyListsKademliaOnlyWhenDirect) {
  if (!npm_peers_installed()) GTEST_SKIP() << "npm test packages not installed (run scripts/setup)";
  struct Case {
    std::string name;
    ConnectionMode mode;
    bool serves_kad;
  };
  const std::vector<Case> cases = {
      {"dialer", ConnectionMode::dialer(), false},
      {"direct", ConnectionMode::direct("/ip4/127.0.0.1/tcp/0/ws"), true},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<platform::VirtualClock>();
    Stack ours(io, clock, c.mode);
    JsPeer dialling_js(io, "normal", /*over_websocket=*/true);
    JsPeer listening_js(io, "normal", /*over_websocket=*/true);
    run(io, [&]() -> awaitable<void> {
      co_await dialling_js.wait_ready();
      co_await listening_js.wait_ready();
      CO_ASSERT(over_websocket(listening_js.address()) || (ADD_FAILURE() << listening_js.address().to_string(), false));
      auto our_addr = co_await ours.listen("/ip4/127.0.0.1/tcp/0/ws");
      auto pump = [&] { ours.pump(); };
      auto ask = [&](JsPeer& js, std::string command) -> awaitable<std::string> {
        std::optional<std::string> answer;
        asio::co_spawn(io, js.ask(std::move(command)), [&](std::exception_ptr, std::string a) { answer = std::move(a); });
        if (!co_await eventually(pump, [&] { return answer.has_value(); }, std::chrono::seconds(20))) {
          co_return "fail no answer in time";
        }
        co_return *answer;
      };

      // js dials our /ws listener: it identifies us, then asks.
      auto identified = co_await ask(dialling_js, "identify " + our_addr.to_string());
      CO_ASSERT(identified.rfind("identify ", 0) == 0 || (ADD_FAILURE() << identified, false));
      std::vector<std::string> protocols = json::parse(identified.substr(9))["protocols"];
      EXPECT_EQ(std::ranges::find(protocols, "/vzk/kad/0.1.0") != protocols.end(), c.serves_kad);
      EXPECT_NE(std::ranges::find(protocols, "/transport-message/1"), protocols.end());
      EXPECT_EQ(co_await ask(dialling_js, "request " + our_addr.to_string() + " 0a0b"), "response 0100");
      auto requests = ours.transport<TransportRequest>();
      CO_ASSERT(requests.size() == 1);
      EXPECT_EQ(requests[0]->peer, dialling_js.peer());
      EXPECT_EQ(requests[0]->request.payload, (std::vector<std::uint8_t>{0x0a, 0x0b}));
      auto inbound = ours.built.swarm->connections_to(dialling_js.peer());
      CO_ASSERT(inbound.size() == 1);
      EXPECT_TRUE(over_websocket(inbound[0].remote_address)) << inbound[0].remote_address.to_string();

      // We dial the other js peer's /ws listener and ask it; the raw ack decodes as the response.
      ours.built.behaviour->request_response_transport.add_address(listening_js.peer(), listening_js.address());
      ours.built.behaviour->request_response_transport.send_request(listening_js.peer(),
                                                                    TransportValueRequest{{7, 8, 9}});
      CO_ASSERT(co_await eventually(pump, [&] {
        return ours.transport<TransportResponse>().size() + ours.transport<rr::OutboundFailure>().size() > 0;
      }));
      CO_ASSERT(ours.transport<rr::OutboundFailure>().empty());
      EXPECT_EQ(ours.transport<TransportResponse>()[0]->response, TransportValueResponse{});
      auto outbound = ours.built.swarm->connections_to(listening_js.peer());
      CO_ASSERT(outbound.size() == 1);
      EXPECT_TRUE(over_websocket(outbound[0].remote_address)) << outbound[0].remote_address.to_string();
      ours.shutdown();
    }(), std::chrono::seconds(90));
  }
}

// js takes our server into its routing table only once identify says it speaks "/vzk/kad/0.1.0";
// its query then learns from ours the other server ours knows, and asks that one too. js follows a
// referral only to a peer closer to the key than the peer that named it, so the key is the other
// server's own id: closer than ours whatever ids the run draws.
TEST(SwarmStackInterop, JsClosestPeersThroughOurServerFindTheServersItKnows) {
  if (!npm_peers_installed()) GTEST_SKIP() << "npm test packages not installed (run scripts/setup)";
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  const auto direct = ConnectionMode::direct("/ip4/127.0.0.1/tcp/0");
  Stack ours(io, clock, direct), other(io, clock, direct);
  libp2p::test::NodePeer js(io, "kad_peer.mjs");
  run(io, [&]() -> awaitable<void> {
    for (;;) {
      if (co_await js.read_line() == "ready") break;
    }
    auto our_addr = co_await ours.listen("/ip4/127.0.0.1/tcp/0");
    auto other_addr = co_await other.listen("/ip4/127.0.0.1/tcp/0");
    auto pump = [&] {
      ours.pump();
      other.pump();
    };
    // Ours dials: a peer that only dialled in has no address ours could route to.
    CO_ASSERT(ours.built.swarm->dial(DialOpts{other.built.peer_id, {other_addr}}).has_value());
    CO_ASSERT(co_await eventually(pump, [&] {
      return ours.built.behaviour->kad_behaviour->routing_entry(other.built.peer_id).has_value();
    }));

    std::string key;
    for (auto b : other.built.peer_id.to_bytes()) key += fmt::format("{:02x}", b);
    std::optional<std::string> answer;
    asio::co_spawn(io, js.ask("closest-via " + our_addr.to_string() + " " + key),
                   [&](std::exception_ptr, std::string a) { answer = std::move(a); });
    CO_ASSERT(co_await eventually(pump, [&] { return answer.has_value(); }, std::chrono::seconds(40)));
    CO_ASSERT(answer->rfind("closest", 0) == 0 || (ADD_FAILURE() << *answer, false));
    std::vector<std::string> found;
    std::istringstream words(answer->substr(7));
    for (std::string w; words >> w;) found.push_back(w);
    EXPECT_NE(std::ranges::find(found, other.built.peer_id.to_base58()), found.end()) << *answer;
    EXPECT_NE(std::ranges::find(found, ours.built.peer_id.to_base58()), found.end()) << *answer;
    ours.shutdown();
    other.shutdown();
  }(), std::chrono::seconds(90));
}

}  // namespace swarm_stack_interop_test
}  // namespace p2p_transport::test
