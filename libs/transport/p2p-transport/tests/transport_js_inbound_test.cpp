// A js-libp2p peer (testing/interop) asks our node's transport actor: the request reaches the
// hand-over channel under the js peer's id, its ack follows the hand-over, and a closed channel
// answers nothing while the actor goes on.

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>

#include "js_peer.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace transport_js_inbound_test {

using testing::support::ScopedCapture;

class TransportJsInbound : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = TAVRIX_INTEROP_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "@libp2p" / "identify")) {
      GTEST_SKIP() << "npm test packages not installed (run scripts/setup)";
    }
  }
};

// The js peer's side runs on an io_context of its own, turned by the test thread.
struct Js {
  boost::asio::io_context io;
  JsPeer peer{io, "normal"};

  bool ready() {
    bool done = false;
    boost::asio::co_spawn(io, peer.wait_ready(), [&](std::exception_ptr e) { done = !e; });
    return turn_until([&] { return done; });
  }

  // Starts one request; its one-line answer lands in `answer`.
  void request(const libp2p::Multiaddr& to, std::string hex_payload, std::optional<std::string>& answer) {
    boost::asio::co_spawn(io, peer.ask("request " + to.to_string() + " " + hex_payload),
                          [&answer](std::exception_ptr e, std::string line) { answer = e ? "fail <no answer>" : line; });
  }

  // Turns the js side until `done`, for at most `bound` of real time.
  bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 3 * kRealBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (io.stopped()) io.restart();  // it stops whenever it runs out of work
      io.run_one_for(5ms);
    }
    return true;
  }
};

libp2p::Multiaddr dialable(const libp2p::Multiaddr& listen, const libp2p::PeerId& peer) {
  auto a = listen;
  a.push(libp2p::Protocol::p2p(peer));
  return a;
}

Spawned spawn_node(std::size_t capacity) {
  auto node = spawn_transport("js-inbound", [](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0")).peer_type(P2pPeerType::Node);
  }, capacity);
  if (!node) throw std::runtime_error(node.error().to_string());
  return std::move(*node);
}

TEST_F(TransportJsInbound, TheRequestIsHandedOverWithTheJsPeerIdAndAcknowledgedOnlyThen) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  Js js;
  ASSERT_TRUE(js.ready()) << "the js-libp2p peer did not start";
  auto node = spawn_node(1);
  auto listen = wait_listening(h.rt, node);
  ASSERT_TRUE(listen.has_value());
  // Two messages to itself fill the one-place channel: the next hand-over must wait for room.
  for (std::uint8_t n : {8, 9}) {
    auto own = run_on(h.rt, send_to(node.handle.sender.clone(), SendTransportMessage{node.party(), {n}, std::nullopt}),
                      "send to self");
    ASSERT_TRUE(own && *own && **own);
  }

  const std::vector<std::uint8_t> payload{0x00, 0x0a, 0xff, 0x10, 0x01};
  std::optional<std::string> answer;
  js.request(dialable(*listen, node.peer), "000aff1001", answer);
  ASSERT_TRUE(js.turn_until([&] {
    if (answer) return true;
    for (const auto& e : capture->events(Level::Debug)) {
      if (e.message.starts_with("Constructed message: ")) return true;
    }
    return false;
  })) << "the js request never reached the transport actor";
  ASSERT_FALSE(answer.has_value()) << "answered before the hand-over: " << *answer;
  // An early ack would reach js within a few milliseconds on loopback; give it a short while.
  EXPECT_FALSE(js.turn_until([&] { return answer.has_value(); }, 300ms)) << "answered before the hand-over: " << *answer;

  auto first = node.inbound.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, std::vector<std::uint8_t>{8});
  ASSERT_TRUE(js.turn_until([&] { return answer.has_value(); })) << "no answer after the hand-over";
  EXPECT_EQ(*answer, "response 0100");
  auto queued = node.inbound.try_recv();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->payload, std::vector<std::uint8_t>{9});
  auto from_js = node.inbound.try_recv();
  ASSERT_TRUE(from_js.has_value());
  EXPECT_EQ(from_js->sender, from_peer_id(js.peer.peer()));
  EXPECT_EQ(from_js->payload, payload);
  EXPECT_FALSE(from_js->error.has_value());
}

TEST_F(TransportJsInbound, AClosedChannelSendsNoAckAndLaterRequestsAreStillHandled) {
  Harness h;
  ScopedCapture capture(Level::Error);
  Js js;
  ASSERT_TRUE(js.ready()) << "the js-libp2p peer did not start";
  auto node = spawn_node(10);
  auto listen = wait_listening(h.rt, node);
  ASSERT_TRUE(listen.has_value());
  { [[maybe_unused]] auto gone = std::move(node.inbound); }

  const std::string failure = "Failed to handle message: send failed because receiver is gone";
  for (std::size_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    std::optional<std::string> answer;
    js.request(dialable(*listen, node.peer), "0102", answer);
    ASSERT_TRUE(js.turn_until([&] { return answer.has_value(); })) << "js never learnt the request's end";
    EXPECT_NE(*answer, "response 0100");
    EXPECT_EQ(count_messages(capture.recorder(), Level::Error, failure), n);
  }
}

}  // namespace transport_js_inbound_test
}  // namespace p2p_transport::test
