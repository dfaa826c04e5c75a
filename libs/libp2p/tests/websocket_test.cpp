// WebSocket transport: addresses it takes, traffic between two of our peers, the dial bound.

#include <future>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/swarm.h"
#include "libp2p/websocket.h"
#include "ws_support.h"

namespace libp2p {
namespace websocket_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

Multiaddr addr(const std::string& text) { return Multiaddr::from_string(text).value(); }

// Makes a transport without TLS files, which can dial /wss but not listen on it. A failure is
// thrown with its text, so the test output shows the reason.
std::shared_ptr<Transport> plain_ws() {
  auto t = websocket::make_transport({});
  if (!t) throw std::runtime_error(t.error().to_string());
  return *t;
}

TEST(WebSocketTransport, AddressesItTakes) {
  const std::string peer = "/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
  struct Case {
    std::string address;
    bool dial;
    bool listen;  // without TLS files
    std::string tcp;
    bool secure;
  };
  // DNS names and /wss can be dialled but not listened on here. A peer ID after /ws is accepted
  // and dropped from the TCP part, while a further /tcp after /ws, or a missing IP or TCP part
  // before it, makes the address unusable.
  const Case cases[] = {
      {"/ip4/127.0.0.1/tcp/1/ws", true, true, "/ip4/127.0.0.1/tcp/1", false},
      {"/ip6/::1/tcp/1/ws" + peer, true, true, "/ip6/::1/tcp/1", false},
      {"/dns/example.com/tcp/443/wss" + peer, true, false, "/dns/example.com/tcp/443", true},
      {"/dns4/example.com/tcp/80/ws", true, false, "/dns4/example.com/tcp/80", false},
      {"/dns6/example.com/tcp/443/wss", true, false, "/dns6/example.com/tcp/443", true},
      {"/ip4/127.0.0.1/tcp/1/wss", true, false, "/ip4/127.0.0.1/tcp/1", true},
      {"/ip4/127.0.0.1/tcp/1", false, false, "", false},
      {"/ip4/127.0.0.1/ws", false, false, "", false},
      {"/ip4/127.0.0.1/tcp/1/ws/tcp/2", false, false, "", false},
      {"/ws", false, false, "", false},
  };
  auto transport = plain_ws();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto a = addr(c.address);
    EXPECT_EQ(transport->can_dial(a), c.dial);
    EXPECT_EQ(transport->can_listen(a), c.listen);
    auto target = websocket::websocket_target(a);
    // websocket_target must succeed for exactly the addresses that can_dial takes. The expected
    // TCP part and secure flag mean something only for those rows.
    ASSERT_EQ(target.has_value(), c.dial);
    if (target) {
      EXPECT_EQ(target->tcp.to_string(), c.tcp);
      EXPECT_EQ(target->secure, c.secure);
    }
  }
}

TEST(WebSocketTransport, ChoiceSendsWebSocketAddressesToWebSocketAndTheRestToTcp) {
  asio::io_context io;
  auto ws = plain_ws();
  // A /ws address also begins with an IP and TCP part, so the checks on the last protocol below
  // show which member really took each one.
  auto both = make_choice_transport({ws, make_tcp_transport()});
  test::TransportEchoServer over_ws;
  test::TransportEchoServer over_tcp;
  over_ws.start(io.get_executor(), *both, addr("/ip4/127.0.0.1/tcp/0/ws"));
  over_tcp.start(io.get_executor(), *both, addr("/ip4/127.0.0.1/tcp/0"));
  EXPECT_EQ(over_ws.listener->local_address().protocols().back().code(), ProtocolCode::Ws);
  EXPECT_EQ(over_tcp.listener->local_address().protocols().back().code(), ProtocolCode::Tcp);
  // Without TLS files neither member listens on /wss.
  auto wss = both->listen(io.get_executor(), addr("/ip4/127.0.0.1/tcp/0/wss"));
  ASSERT_FALSE(wss.has_value());
  EXPECT_EQ(wss.error().kind, TransportError::Kind::UnsupportedAddress);

  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Both servers are dialled through the same combined transport, so the address alone decides
    // the route. The last protocol of the connection's remote address must match that of the
    // listener.
    for (auto* server : {&over_ws, &over_tcp}) {
      auto c = co_await dial(both, ex, server->address(), Keypair::generate());
      CO_ASSERT(c.has_value());
      EXPECT_EQ((*c)->remote_address().protocols().back().code(),
                server->listener->local_address().protocols().back().code());
      auto msg = test::pattern(5000, 9);
      EXPECT_EQ(co_await test::echo_through(**c, msg), msg);
      (*c)->close();
    }
    over_ws.stop();
    over_tcp.stop();
  }());
}

// Streams larger than one WebSocket message and several at once, on a multi-threaded executor.
TEST(WebSocketTransport, EchoBetweenOurPeersOnAThreadPool) {
  asio::thread_pool pool(4);
  auto transport = plain_ws();
  test::TransportEchoServer server;
  server.start(pool.get_executor(), *transport, addr("/ip4/127.0.0.1/tcp/0/ws"));
  // The test body runs outside the pool, so use_future hands it the result. Waiting with a limit
  // before get turns a hang into a failure.
  auto connected = asio::co_spawn(pool, dial(transport, pool.get_executor(), server.address(), Keypair::generate()),
                                  asio::use_future);
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto c = connected.get();
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ((*c)->remote_peer(), PeerId::from_public_key(server.identity.public_key()));
  // The lambda captures nothing, and its arguments live in the coroutine frame. The connection is
  // a bare pointer, however, so every future must be collected before `c` goes away.
  auto check = [](Connection* conn, std::size_t size, std::uint32_t seed) -> awaitable<bool> {
    auto data = test::pattern(size, seed);
    co_return co_await test::echo_through(*conn, data) == data;
  };
  std::vector<std::future<bool>> results;
  // Two full messages cannot hold this much data, so the echo has to be put together from at least
  // three.
  results.push_back(asio::co_spawn(pool, check(c->get(), websocket::kMaxMessageSize * 2 + 3, 1), asio::use_future));
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Sizes run from 1000 to 29693 bytes and seeds from 2 to 9, all different, so bytes that
    // crossed from one stream to another would show up as a mismatch.
    results.push_back(asio::co_spawn(pool, check(c->get(), 1000 + i * 4099, i + 2), asio::use_future));
  }
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(r.get());
  }
  {
    // The server works on the pool's threads, so its failure list is read under its mutex.
    std::lock_guard lock(server.mu);
    EXPECT_TRUE(server.failures.empty());
  }
  (*c)->close();
  server.stop();
  // join returns once the pool has run out of work, which is why the connection and the server are
  // closed first.
  pool.join();
}

// The next event of kind E, skipping others; nothing after `limit` of real time.
template <class E>
awaitable<std::optional<E>> next_event_of(Swarm& swarm, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events of other kinds are taken off the queue and lost, so callers must ask for events in
    // the order they occur.
    while (auto ev = swarm.poll_event()) {
      if (auto* e = std::get_if<E>(&*ev)) co_return std::move(*e);
    }
    // The short sleep gives the executor back, so that the swarm's own tasks can run and produce
    // the next event.
    asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return std::nullopt;
}

// A swarm given the WebSocket transport listens on /ws, refuses /wss without TLS files, and its
// connections carry their /ws addresses.
TEST(WebSocketTransport, SwarmsConnectOverWebSocket) {
  asio::io_context io;
  SwarmConfig config;
  config.transport = plain_ws();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config);
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config);
  // The refusal comes back from listen itself, before the io_context has run at all.
  auto refused = b->listen(addr("/ip4/127.0.0.1/tcp/0/wss"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, TransportError::Kind::UnsupportedAddress);
  ASSERT_TRUE(b->listen(addr("/ip4/127.0.0.1/tcp/0/ws")).has_value());
  test::run(io, [&]() -> awaitable<void> {
    auto listening = co_await next_event_of<NewListenAddr>(*b);
    CO_ASSERT(listening.has_value());
    EXPECT_EQ(listening->address.protocols().back().code(), ProtocolCode::Ws);
    // The port was given as 0, so the address to dial is known only from the NewListenAddr event.
    CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {listening->address}}).has_value());
    auto at_a = co_await next_event_of<ConnectionEstablished>(*a);
    auto at_b = co_await next_event_of<ConnectionEstablished>(*b);
    CO_ASSERT(at_a.has_value() && at_b.has_value());
    EXPECT_EQ(at_a->peer, b->local_peer_id());
    EXPECT_EQ(at_b->peer, a->local_peer_id());
    EXPECT_EQ(at_a->endpoint.remote_address, listening->address);
    EXPECT_EQ(at_b->endpoint.direction, Direction::Inbound);
    // The inbound side sees the port the system chose for the dialler, so only the ending of the
    // address can be predicted.
    EXPECT_EQ(at_b->endpoint.remote_address.protocols().back().code(), ProtocolCode::Ws);
    a->shutdown();
    b->shutdown();
  }());
}

// A listener that takes the TCP connection and never answers the WebSocket handshake: the dial
// fails at the upgrade bound, measured on the virtual clock.
TEST(WebSocketTransport, SilentListenerFailsTheDialAtTheBound) {
  asio::thread_pool pool(2);
  auto clock = std::make_shared<platform::VirtualClock>();
  auto silent = TcpListener::listen(pool.get_executor(), test::loopback_any_port()).value();
  // Keeps the accepted stream open until the test ends. If the coroutine dropped it, the dial
  // would fail because the connection closed and not because time ran out.
  std::promise<std::unique_ptr<TcpStream>> held;
  asio::co_spawn(pool, [&]() -> awaitable<void> {
    auto accepted = co_await silent->accept();
    if (accepted) held.set_value(std::move(*accepted));
  }, asio::detached);
  auto target = silent->local_address();
  // The listener speaks plain TCP. Adding /ws makes the dialler start a WebSocket handshake that
  // nobody answers.
  target.push(Protocol::ws());

  UpgraderConfig config;
  config.clock = clock;
  auto dialled = asio::co_spawn(pool, dial(plain_ws(), pool.get_executor(), target, Keypair::generate(), {}, config),
                                asio::use_future);
  auto accepted = held.get_future();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The dial must already be sleeping on the clock before time moves, or the advance would not
  // count towards its bound.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // 4999 ms must leave the dial pending and one more must end it, which pins the default bound at
  // 5000 ms.
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_NE(dialled.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  clock->advance(std::chrono::milliseconds(1));
  // The clock is virtual, but the dial finishes on a pool thread, so its result needs a wait in
  // real time.
  ASSERT_EQ(dialled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = dialled.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, UpgradeError::Kind::TimedOut);
  silent->close();
  pool.join();
}

}  // namespace websocket_test
}  // namespace libp2p
