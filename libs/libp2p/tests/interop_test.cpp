// Interoperability with an independent libp2p implementation: js-libp2p with TCP, Noise and Yamux,
// run as a child process (testing/interop/echo_peer.mjs).

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "echo_support.h"
#include "io_test_support.h"
#include "node_peer.h"

namespace libp2p {
namespace interop_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

TEST(JsInterop, EchoInBothDialDirections) {
  asio::io_context io;
  test::NodePeer js(io);
  test::EchoServer ours;
  ours.start(io);
  test::run(io, [&]() -> awaitable<void> {
    co_await js.wait_ready();
    auto ex = co_await asio::this_coro::executor;

    // We dial js-libp2p: several concurrent streams, one larger than the Yamux window.
    auto c = co_await dial(ex, js.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    EXPECT_EQ((*c)->remote_peer(), js.peer());
    auto big = test::pattern(1024 * 1024 + 7, 1);
    auto small = test::pattern(1000, 2);
    auto [big_back, small_back] = co_await (test::echo_through(**c, big) && test::echo_through(**c, small));
    EXPECT_TRUE(big_back == big);
    EXPECT_EQ(small_back, small);

    // js-libp2p dials us and runs its own echo check on 8 concurrent streams.
    auto answer = co_await js.ask("echo " + ours.address().to_string() + " 300000 8");
    EXPECT_EQ(answer, "ok");
    EXPECT_TRUE(ours.failures.empty());
    EXPECT_EQ(ours.connections.size(), 1u);
    if (!ours.connections.empty()) {
      EXPECT_EQ(ours.connections[0]->remote_peer(), js.peer());
    }
    ours.stop();
  }(), std::chrono::seconds(60));
}

TEST(JsInterop, DialExpectingAnotherPeerIdFails) {
  asio::io_context io;
  test::NodePeer js(io);
  test::EchoServer ours;
  ours.start(io);
  test::run(io, [&]() -> awaitable<void> {
    co_await js.wait_ready();
    auto ex = co_await asio::this_coro::executor;
    auto impostor = PeerId::from_public_key(Keypair::generate().public_key());
    auto wrong = co_await dial(ex, js.address(), Keypair::generate(), impostor);
    CO_ASSERT(!wrong.has_value());
    EXPECT_EQ(wrong.error().kind, UpgradeError::Kind::Security);

    // And js-libp2p refuses us when it expects someone else at our address.
    auto addr = ours.listener->local_address();
    addr.push(Protocol::p2p(impostor));
    EXPECT_EQ(co_await js.ask("fail-dial " + addr.to_string()), "ok");

    // The refused attempts leave both sides working.
    auto right = co_await dial(ex, js.address(), Keypair::generate());
    CO_ASSERT(right.has_value());
    auto msg = test::pattern(5000, 3);
    EXPECT_EQ(co_await test::echo_through(**right, msg), msg);
    ours.stop();
  }(), std::chrono::seconds(60));
}

}  // namespace interop_test
}  // namespace libp2p
