/*
 * Runs dialling and accepting ends against each other over TCP. Most tests start an EchoServer,
 * dial it with a fresh key pair, send a seeded pattern through a stream and compare what comes
 * back; the Tcp tests use the listener and tcp_dial directly, without the upgrade. The server has
 * to be started before its address is dialled. Tests on an io_context run as one coroutine under
 * test::run, while the thread pool test waits on futures from the test's own thread.
 */
#include "libp2p/upgrader.h"

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "echo_support.h"
#include "io_test_support.h"

namespace libp2p {
namespace upgrader_test {

using test::echo_protocols;
using test::echo_through;
using test::EchoServer;
using test::pattern;

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

TEST(Upgrader, SixteenMebibytesEachWayOverOneStream) {
  asio::io_context io;
  EchoServer server;
  server.start(io);
  test::run(io, [&]() -> awaitable<void> {
    auto c = co_await dial(co_await asio::this_coro::executor, server.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    // The peer id seen by the dialler must be the one derived from the server's public key, which
    // ties the connection to that identity and not just to an address.
    EXPECT_EQ((*c)->remote_peer(), PeerId::from_public_key(server.identity.public_key()));
    auto data = pattern(16 * 1024 * 1024, 1);
    // The echo sends every byte back, so the data crosses the connection once in each direction.
    auto back = co_await echo_through(**c, data);
    EXPECT_TRUE(back == data);
    server.stop();
  }(), std::chrono::seconds(120));
}

// Starts all streams on one connection and sleeps until the last has finished. Payloads grow from
// 1,000 bytes at i = 0 to 1000 + 99 * 5003 = 496,297 bytes at i = 99, each with its own seed, so
// bytes that strayed between streams would show up as a mismatch.
TEST(Upgrader, HundredConcurrentStreamsEchoIntact) {
  asio::io_context io;
  EchoServer server;
  server.start(io);
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await dial(ex, server.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    constexpr int kStreams = 100;
    int finished = 0;
    int intact = 0;
    // A timer that never expires serves as an event: cancel() is what ends the wait. Cancelling
    // reaches only a wait already pending, so the wait below must begin before the last stream
    // finishes.
    asio::steady_timer all_done(ex, asio::steady_timer::time_point::max());
    // Coroutine state goes in as parameters: a lambda's captures die with the temporary closure.
    auto one = [](int i, Connection* conn, int* finished, int* intact, asio::steady_timer* done) -> awaitable<void> {
      // Sizes differ so that streams interleave and some exceed the window.
      auto data = pattern(1000 + static_cast<std::size_t>(i) * 5003, static_cast<std::uint32_t>(i));
      auto back = co_await echo_through(*conn, data);
      if (back == data) ++*intact;
      // Counted whether or not the data matched, so a damaged echo fails the check on intact
      // instead of leaving the test asleep.
      if (++*finished == kStreams) done->cancel();
    };
    for (int i = 0; i < kStreams; ++i) {
      // The pointers lead to locals of this coroutine; they stay valid because it doesn't go on
      // until every stream has counted itself finished.
      asio::co_spawn(ex, one(i, c->get(), &finished, &intact, &all_done), asio::detached);
    }
    boost::system::error_code ec;
    // Being cancelled is the normal end of this wait. Without redirect_error the aborted operation
    // would throw here.
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    EXPECT_EQ(intact, kStreams);
    server.stop();
  }(), std::chrono::seconds(120));
}

TEST(Upgrader, DialExpectingAnotherPeerIdFailsAndTheListenerStaysUsable) {
  asio::io_context io;
  EchoServer server;
  server.start(io);
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The key pair behind this id is discarded at once, so the server cannot authenticate as it.
    auto impostor_id = PeerId::from_public_key(Keypair::generate().public_key());
    // Here the expected id comes as a separate argument; the second attempt puts it into the
    // address instead.
    auto wrong = co_await dial(ex, server.listener->local_address(), Keypair::generate(), impostor_id);
    CO_ASSERT(!wrong.has_value());
    EXPECT_EQ(wrong.error().kind, UpgradeError::Kind::Security);
    EXPECT_EQ(wrong.error().to_string(), "security handshake failed: peer authenticated with an unexpected peer id");

    // A /p2p component names the expected peer too.
    auto addr = server.listener->local_address();
    addr.push(Protocol::p2p(impostor_id));
    auto wrong_again = co_await dial(ex, addr, Keypair::generate());
    EXPECT_FALSE(wrong_again.has_value());

    // Dialled after both mismatches, and followed by an echo, so the listener has to accept and
    // serve a stream and not merely be open.
    auto right = co_await dial(ex, server.address(), Keypair::generate());
    CO_ASSERT(right.has_value());
    auto msg = pattern(100, 3);
    EXPECT_EQ(co_await echo_through(**right, msg), msg);
    server.stop();
  }());
}

// A connection that sends garbage or stalls fails alone; a healthy connection made alongside it
// goes on working.
TEST(Upgrader, BadConnectionsFailAloneWithClearErrors) {
  // Only the server gets the short bound; the dials below keep their default configuration.
  asio::io_context io;
  EchoServer server;
  UpgraderConfig config;
  config.timeout = std::chrono::milliseconds(300);  // a bound for the stalled peer, not a delay
  server.start(io, config);
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto good = co_await dial(ex, server.address(), Keypair::generate());
    CO_ASSERT(good.has_value());

    // tcp_dial gives a bare TCP stream with no handshake, so the junk is the first thing the
    // server's upgrade reads.
    auto garbage = co_await tcp_dial(ex, server.listener->local_address());
    CO_ASSERT(garbage.has_value());
    std::vector<std::uint8_t> junk(64, 0xee);
    EXPECT_TRUE(co_await (*garbage)->write(junk));

    // Stays open and silent while the loop below runs, so that the server's 300 ms bound is what
    // ends it.
    auto stalled = co_await tcp_dial(ex, server.listener->local_address());
    CO_ASSERT(stalled.has_value());

    // Both fail on the server side: the garbage at once, the stalled one at the upgrade bound.
    auto healthy = pattern(300000, 4);
    asio::steady_timer tick(ex);
    while (server.failure_count() < 2) {
      // Traffic on the good connection meanwhile, rather than idle waiting.
      EXPECT_EQ(co_await echo_through(**good, healthy), healthy);
      tick.expires_after(std::chrono::milliseconds(5));
      // The pause spaces out the echo rounds and gives the executor back while the server's bound
      // runs.
      co_await tick.async_wait(asio::use_awaitable);
    }
    // The order of the two failures is not part of the check, so each kind is searched for:
    // Negotiation for the junk, TimedOut for the silent peer.
    std::vector<UpgradeError::Kind> kinds;
    for (auto& f : server.failures) kinds.push_back(f.kind);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), UpgradeError::Kind::Negotiation), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), UpgradeError::Kind::TimedOut), kinds.end());

    // One more echo after both failures are recorded, since the loop's last round may have ended
    // before the second one.
    auto msg = pattern(300000, 4);
    EXPECT_EQ(co_await echo_through(**good, msg), msg);
    server.stop();
  }());
}

// Connections and streams used from many threads at once: each session keeps to its strand.
TEST(Upgrader, StreamsOnAThreadPool) {
  // Declared first and so destroyed last, after the server and the connection that use its
  // executor.
  asio::thread_pool pool(4);
  EchoServer server;
  server.start(pool.get_executor());
  auto connected = asio::co_spawn(pool, dial(pool.get_executor(), server.address(), Keypair::generate()),
                                  asio::use_future);
  // The bounded wait turns a hang into a failed assertion; a plain get() would block the test's
  // thread for good.
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto c = connected.get();
  ASSERT_TRUE(c.has_value());
  // Each coroutine returns its own verdict through a future, so the pool's threads share no
  // counter. Sizes run from 20,000 bytes to 20000 + 39 * 7919 = 328,841 bytes.
  auto one = [](Connection* conn, int i) -> awaitable<bool> {
    auto data = pattern(20000 + static_cast<std::size_t>(i) * 7919, static_cast<std::uint32_t>(i));
    co_return co_await echo_through(*conn, data) == data;
  };
  std::vector<std::future<bool>> results;
  for (int i = 0; i < 40; ++i) results.push_back(asio::co_spawn(pool, one(c->get(), i), asio::use_future));
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(r.get());
  }
  (*c)->close();
  server.stop();
  // stop() drops work still queued, so join() waits just for handlers already running. After
  // join() no pool thread can touch c or server as they are destroyed.
  pool.stop();
  pool.join();
}

TEST(Upgrader, DialErrorsAreReported) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // A port that nobody listens on: bind one, note it, close it.
    auto l = TcpListener::listen(ex, test::loopback_any_port()).value();
    auto closed_addr = l->local_address();
    // Closing must come before the dial, or the connection would be accepted instead of refused.
    l->close();
    auto refused = co_await dial(ex, closed_addr, Keypair::generate());
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().kind, UpgradeError::Kind::Transport);

    // The text parses as an address, but its last component asks for more than plain TCP. The
    // failure has the same Transport kind as a refused connection.
    auto not_tcp = co_await dial(ex, *Multiaddr::from_string("/ip4/127.0.0.1/tcp/1/ws"), Keypair::generate());
    CO_ASSERT(!not_tcp.has_value());
    EXPECT_EQ(not_tcp.error().kind, UpgradeError::Kind::Transport);
  }());
}

TEST(Tcp, DialsDnsNames) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto l = TcpListener::listen(ex, test::loopback_any_port()).value();
    auto port = *l->local_address().protocols()[1].port();
    auto addr = *Multiaddr::from_string("/dns4/localhost/tcp/" + std::to_string(port));
    // The && operator runs the dial and the accept side by side and resumes once both are done,
    // with both results.
    auto [dialled, accepted] = co_await (tcp_dial(ex, addr) && l->accept());
    CO_ASSERT(dialled.has_value() && accepted.has_value());
    // The dialled stream reports the numeric address that the name resolved to, not the DNS name
    // it was given.
    EXPECT_EQ((*dialled)->remote_address(), l->local_address());
    EXPECT_EQ((*accepted)->remote_address(), (*dialled)->local_address());
  }());
}

}  // namespace upgrader_test
}  // namespace libp2p

namespace libp2p {
namespace upgrader_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

// Peers see our outgoing connections come from the port we listen on, and the listener still
// accepts while that port is shared.
TEST(Tcp, OutgoingConnectionsCanLeaveFromTheListeningPort) {
  // The source port is judged from the accepting side, since that is the port a remote peer gets
  // to see.
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ours = TcpListener::listen(ex, test::loopback_any_port()).value();
    auto our_port = *ours->local_address().protocols()[1].port();
    auto theirs = TcpListener::listen(ex, test::loopback_any_port()).value();
    auto elsewhere = TcpListener::listen(ex, test::loopback_any_port()).value();

    // Two targets with different ports keep the address pairs distinct, so connections to both can
    // leave from our_port while ours is still listening on it.
    for (auto* target : {theirs.get(), elsewhere.get()}) {
      auto [dialled, accepted] = co_await (tcp_dial(ex, target->local_address(), {}, our_port) && target->accept());
      CO_ASSERT(dialled.has_value() && accepted.has_value());
      EXPECT_EQ(*(*accepted)->remote_address().protocols()[1].port(), our_port);
    }
    // No source port is passed here: this dial only shows that ours still accepts after its port
    // was used for outgoing connections.
    auto [in, _] = co_await (ours->accept() && tcp_dial(ex, ours->local_address()));
    EXPECT_TRUE(in.has_value());

    // Without port reuse the port is left to the system.
    TcpConfig plain;
    // our_port is still passed below, so the check shows that this setting overrides the requested
    // port.
    plain.port_reuse = false;
    auto [dialled, accepted] = co_await (tcp_dial(ex, theirs->local_address(), plain, our_port) && theirs->accept());
    CO_ASSERT(dialled.has_value() && accepted.has_value());
    EXPECT_NE(*(*accepted)->remote_address().protocols()[1].port(), our_port);
  }());
}

}  // namespace upgrader_test
}  // namespace libp2p
