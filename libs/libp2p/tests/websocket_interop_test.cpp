// WebSocket interoperability with js-libp2p (@libp2p/websockets), run as a child process.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "echo_support.h"
#include "io_test_support.h"
#include "libp2p/websocket.h"
#include "node_peer.h"
#include "ws_support.h"

namespace libp2p {
namespace websocket_interop_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

TEST(JsInterop, WebSocketEchoInBothDialDirections) {
  asio::io_context io;
  test::NodePeer js(io, test::NodePeer::Transport::WebSocket);
  auto transport = websocket::make_transport({}).value();
  test::TransportEchoServer ours;
  ours.start(io.get_executor(), *transport, *Multiaddr::from_string("/ip4/127.0.0.1/tcp/0/ws"));
  test::run(io, [&]() -> awaitable<void> {
    co_await js.wait_ready();
    auto ex = co_await asio::this_coro::executor;
    CO_ASSERT(js.address().protocols().size() >= 3);

    // We dial js-libp2p over /ws: concurrent streams, one above the WebSocket message limit.
    auto c = co_await dial(transport, ex, js.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    EXPECT_EQ((*c)->remote_peer(), js.peer());
    auto big = test::pattern(websocket::kMaxMessageSize + 1000, 1);
    auto small = test::pattern(1000, 2);
    auto [big_back, small_back] = co_await (test::echo_through(**c, big) && test::echo_through(**c, small));
    EXPECT_TRUE(big_back == big);
    EXPECT_EQ(small_back, small);

    // js-libp2p dials our /ws listener and checks its own echoes on 4 concurrent streams.
    auto answer = co_await js.ask("echo " + ours.address().to_string() + " 300000 4");
    EXPECT_EQ(answer, "ok");
    {
      std::lock_guard lock(ours.mu);
      EXPECT_TRUE(ours.failures.empty());
      EXPECT_EQ(ours.connections.size(), 1u);
      if (!ours.connections.empty()) {
        EXPECT_EQ(ours.connections[0]->remote_peer(), js.peer());
      }
    }
    ours.stop();
  }(), std::chrono::seconds(60));
}

}  // namespace websocket_interop_test
}  // namespace libp2p
