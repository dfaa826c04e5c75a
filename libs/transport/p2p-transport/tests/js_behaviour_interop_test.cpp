// The composed behaviour against js-libp2p (testing/interop/request_response_peer.mjs):
// "/transport-message/1" both ways, identify as js reads it, and the peer's fault modes.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "composed_test_support.h"
#include "js_peer.h"

namespace p2p_transport {
namespace js_behaviour_interop_test {

using namespace test;
using nlohmann::json;

class JsBehaviourInterop : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a checkout without the npm
  // packages reports skipped tests instead of failures from a peer that cannot start.
  void SetUp() override {
    const std::filesystem::path dir = TAVRIX_INTEROP_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "@libp2p" / "identify")) {
      GTEST_SKIP() << "npm test packages not installed (run scripts/setup)";
    }
  }
};

// Takes the address by value, so the caller's own copy stays without the peer id.
// JsReadsOurIdentify depends on that when it later compares the bare listen address.
libp2p::Multiaddr with_peer(libp2p::Multiaddr a, const libp2p::PeerId &p) {
  a.push(libp2p::Protocol::p2p(p));
  return a;
}

TEST_F(JsBehaviourInterop, TransportMessagesBothDialDirectionsOverOneConnection) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  for (const bool we_dial : {true, false}) {
    SCOPED_TRACE(we_dial ? "we dial" : "js dials");
    // Peer and node are built anew for each direction, so the event lists start empty and the
    // exact counts below hold for one round alone.
    JsPeer js(io, "normal");
    Node ours(io, clock);
    run(io, [&]() -> awaitable<void> {
      co_await js.wait_ready();
      auto our_addr = with_peer(co_await ours.listen(), ours.swarm->local_peer_id());
      // The pump acknowledges as well as polls, because js's request has to be answered while this
      // coroutine is still waiting for js to print its answer.
      auto pump = [&] {
        ours.pump();
        ours.acknowledge_all();
      };
      // Waits for a response or an outbound failure, whichever comes first. A failure therefore
      // ends the wait early and shows up in the check for exactly one TransportResponse, not as a
      // long wait.
      const auto send = [&]() -> awaitable<bool> {
        ours.behaviour->request_response_transport.send_request(js.peer(), TransportValueRequest{{7, 8, 9}});
        co_return co_await eventually(pump, [&] {
          return ours.transport<TransportResponse>().size() + ours.transport<rr::OutboundFailure>().size() > 0;
        });
      };
      // The address is registered in this round alone. When js dials, our later request has no
      // address from the test and relies on the connection that js opened.
      if (we_dial) {
        ours.behaviour->request_response_transport.add_address(js.peer(), js.address());
        CO_ASSERT(co_await send());
      }
      // js asks us, on the connection that exists if we dialled.
      std::optional<std::string> answer;
      // Spawned instead of awaited, since the pump must keep running while js waits for our reply.
      // The exception is dropped, but a failed ask still delivers an empty string, so the wait
      // ends and the comparison below fails.
      asio::co_spawn(io, js.ask("request " + our_addr.to_string() + " 0a0b"),
                     [&](std::exception_ptr, std::string a) { answer = std::move(a); });
      CO_ASSERT(co_await eventually(pump, [&] { return answer.has_value(); }));
      EXPECT_EQ(*answer, "response 0100");
      CO_ASSERT(ours.transport<TransportRequest>().size() == 1);
      EXPECT_EQ(ours.transport<TransportRequest>()[0]->peer, js.peer());
      EXPECT_EQ(ours.transport<TransportRequest>()[0]->request.payload, (std::vector<std::uint8_t>{0x0a, 0x0b}));
      // When js dials, our request must come after js's, because js's request is what creates the
      // connection.
      if (!we_dial) CO_ASSERT(co_await send());
      CO_ASSERT(ours.transport<TransportResponse>().size() == 1);
      EXPECT_EQ(ours.transport<TransportResponse>()[0]->response, TransportValueResponse{});
      // Requests have now gone both ways, so a count of one shows that the second request reused
      // the first one's connection.
      EXPECT_EQ(ours.count_swarm<ConnectionEstablished>(), 1u);
      ours.shutdown();
    }(), std::chrono::seconds(60));
  }
}

TEST_F(JsBehaviourInterop, JsReadsOurIdentify) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  JsPeer js(io, "normal");
  Node ours(io, clock);
  run(io, [&]() -> awaitable<void> {
    co_await js.wait_ready();
    // The bare address is kept next to the one with the peer id: js needs the id to dial, while
    // listenAddrs is compared with the address as listen returned it.
    auto listen = co_await ours.listen();
    auto our_addr = with_peer(listen, ours.swarm->local_peer_id());
    std::optional<std::string> answer;
    asio::co_spawn(io, js.ask("identify " + our_addr.to_string()),
                   [&](std::exception_ptr, std::string a) { answer = std::move(a); });
    CO_ASSERT(co_await eventually([&] { ours.pump(); }, [&] { return answer.has_value(); }));
    // An answer with another prefix is recorded as the failure text, and the comma expression then
    // yields false, which makes CO_ASSERT stop before anything is parsed as JSON.
    CO_ASSERT(answer->rfind("identify ", 0) == 0 || (ADD_FAILURE() << *answer, false));
    // The prefix "identify " is nine characters long, so the JSON begins at index 9.
    auto info = json::parse(answer->substr(9));
    EXPECT_EQ(info["protocolVersion"], "/vzk/identify/0.1.0");
    EXPECT_EQ(info["agentVersion"], "p2p-transport/test");
    auto seen = ours.swarm->connections_to(js.peer());
    CO_ASSERT(seen.size() == 1);
    // The observed address is js's own address as our side saw it, hence the comparison with the
    // remote address of our one connection to js.
    EXPECT_EQ(info["observedAddr"], seen[0].remote_address.to_string());
    std::vector<std::string> protocols = info["protocols"];
    // The equal sizes complete the loop below: the loop finds each of our protocols in js's list,
    // and the size check rules out extra ones as long as neither list repeats an entry.
    EXPECT_EQ(protocols.size(), ours.swarm->inbound_protocols().size());
    for (const auto &p : ours.swarm->inbound_protocols()) {
      EXPECT_NE(std::ranges::find(protocols, p), protocols.end()) << p;
    }
    std::vector<std::string> listen_addrs = info["listenAddrs"];
    EXPECT_NE(std::ranges::find(listen_addrs, listen.to_string()), listen_addrs.end());
    // And we identified js in turn.
    CO_ASSERT(co_await eventually([&] { ours.pump(); }, [&] {
      // Our Received event may arrive later than js's answer, so it is awaited separately. Other
      // identify events can be in the list too and do not count.
      for (auto &e : ours.events) {
        if (auto *i = std::get_if<ComposedEvent::Identify>(&e.value)) {
          if (std::holds_alternative<libp2p::identify::Received>(*i->event)) return true;
        }
      }
      return false;
    }));
    ours.shutdown();
  }(), std::chrono::seconds(60));
}

TEST_F(JsBehaviourInterop, FaultModesOnVirtualTime) {
  struct Case {
    std::string mode;
  };
  asio::io_context io;
  for (const std::string mode : {"na", "silent", "no-ping-echo"}) {
    SCOPED_TRACE(mode);
    // Each mode has its own clock, so elapsed time starts at zero and one mode's advances cannot
    // trigger another's time limits.
    auto clock = std::make_shared<platform::VirtualClock>();
    JsPeer js(io, mode);
    Node ours(io, clock);
    run(io, [&]() -> awaitable<void> {
      co_await js.wait_ready();
      ours.behaviour->request_response_transport.add_address(js.peer(), js.address());
      auto pump = [&] { ours.pump(); };
      auto failures = [&] { return ours.transport<rr::OutboundFailure>(); };
      // The pointers lead into ours.events and are gathered again on each call, so none is held
      // across a pump that may add events.
      auto pings = [&] {
        std::vector<libp2p::ping::Event *> out;
        for (auto &e : ours.events)
          if (auto *p = std::get_if<ComposedEvent::Ping>(&e.value)) out.push_back(&p->event);
        return out;
      };
      if (mode == "na") {
        ours.behaviour->request_response_transport.send_request(js.peer(), TransportValueRequest{{1}});
        CO_ASSERT(co_await eventually(pump, [&] { return !failures().empty(); }));
        EXPECT_EQ(failures()[0]->error, rr::OutboundError::UnsupportedProtocols);
        // No virtual time has passed, so the failure came from the protocol negotiation and not
        // from a timeout.
        EXPECT_EQ(clock->elapsed(), std::chrono::seconds(0));
      } else if (mode == "silent") {
        ours.behaviour->request_response_transport.send_request(js.peer(), TransportValueRequest{{1}});
        CO_ASSERT(co_await eventually(pump, [&] { return ours.count_swarm<ConnectionEstablished>() == 1; }));
        // The connection must be up and the request under way before the clock moves; otherwise
        // the limit would be counted from a later moment and the one-millisecond boundary below
        // would be off.
        co_await settle(pump);
        clock->advance(std::chrono::milliseconds(9999));
        co_await settle(pump);
        EXPECT_TRUE(failures().empty());
        // 9999 ms left the request open and this last one makes 10000 ms, which pins the request
        // limit to exactly ten seconds.
        clock->advance(std::chrono::milliseconds(1));
        CO_ASSERT(co_await eventually(pump, [&] { return !failures().empty(); }));
        EXPECT_EQ(failures()[0]->error, rr::OutboundError::Timeout);
      } else {
        // Dialled directly and without a request, so the ping is the one thing expected to fail
        // here.
        CO_ASSERT(ours.swarm->dial(DialOpts{js.peer(), {js.address()}}).has_value());
        CO_ASSERT(co_await eventually(pump, [&] { return ours.count_swarm<ConnectionEstablished>() == 1; }));
        co_await settle(pump);
        clock->advance(std::chrono::milliseconds(19999));
        co_await settle(pump);
        EXPECT_TRUE(pings().empty());
        // Nothing was reported at 19999 ms. One more millisecond brings the total to 20000 ms,
        // where the first ping event has to be a timeout.
        clock->advance(std::chrono::milliseconds(1));
        CO_ASSERT(co_await eventually(pump, [&] { return !pings().empty(); }));
        CO_ASSERT(!pings()[0]->result.has_value());
        EXPECT_EQ(pings()[0]->result.error().kind, libp2p::ping::Failure::Kind::Timeout);
        // Settling again gives a disconnect caused by the failed ping the chance to happen before
        // the connection is checked.
        co_await settle(pump);
        EXPECT_TRUE(ours.swarm->is_connected(js.peer()));
      }
      ours.shutdown();
    }(), std::chrono::seconds(60));
  }
}

}  // namespace js_behaviour_interop_test
}  // namespace p2p_transport
