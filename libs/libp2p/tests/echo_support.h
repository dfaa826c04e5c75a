/*
 * Runs a server that upgrades each accepted TCP connection and sends back whatever arrives on its
 * streams, along with a client helper that sends data through it and returns the echo. Control
 * fans out from start(): one accept loop spawns a coroutine per connection, which in turn spawns
 * one per stream. Those coroutines use the server's members, so the server must outlive them.
 * start() has to come before address() and stop(), since both use the listener it creates.
 */
#pragma once

// An echo service on a custom protocol over fully upgraded connections, shared by the connection
// and interop tests.

#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/upgrader.h"

namespace libp2p::test {

namespace asio = boost::asio;
using asio::awaitable;

inline const std::vector<std::string>& echo_protocols() {
  static const std::vector<std::string> p{"/tavrix/echo/1.0.0"};
  return p;
}

// Repeatable test data: the same seed gives the same bytes, and a shorter run is a prefix of a
// longer one. Unsigned arithmetic wraps, and the top byte is taken because the low bits of such a
// generator repeat quickly. With seed 0, x starts at 1 and becomes 1103527590, whose top byte is
// 65.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

// Serves one listener: upgrades every inbound connection and echoes every stream on it.
struct EchoServer {
  Keypair identity = Keypair::generate();
  std::unique_ptr<TcpListener> listener;
  // Written from the connections' strands; tests read them once the traffic they wait for is done.
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<UpgradeError> failures;
  asio::any_io_executor listener_strand;

  Multiaddr address() const {
    auto a = listener->local_address();
    a.push(Protocol::p2p(PeerId::from_public_key(identity.public_key())));
    return a;
  }

  static awaitable<void> echo(StreamPtr s) {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      auto n = co_await s->read_some(buf);
      // End of stream and a read error both leave the loop and close the write side; a failed
      // write returns at once.
      if (!n || *n == 0) break;
      if (!co_await s->write(std::span(buf).first(*n))) co_return;
    }
    co_await s->close_write();
  }

  static awaitable<void> serve(std::shared_ptr<Connection> c) {
    for (;;) {
      auto s = co_await c->accept_protocol_stream(echo_protocols());
      if (!s) {
        // A failed stream does not end the connection, so the loop goes on unless the connection
        // itself is closed.
        if (c->is_closed()) co_return;
        continue;
      }
      asio::co_spawn(co_await asio::this_coro::executor, echo(std::move(s->stream)), asio::detached);
    }
  }

  awaitable<void> upgrade_and_serve(std::unique_ptr<TcpStream> raw, UpgraderConfig config) {
    auto c = co_await upgrade_inbound(std::move(raw), identity, config);
    if (!c) {
      std::lock_guard lock(mu);
      failures.push_back(c.error());
      co_return;
    }
    {
      // The lock is released before serve(), which lasts as long as the connection; holding it
      // there would block stop() and failure_count().
      std::lock_guard lock(mu);
      connections.push_back(*c);
    }
    co_await serve(*c);
  }

  awaitable<void> run(UpgraderConfig config = {}) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto raw = co_await listener->accept();
      if (!raw) co_return;
      // Spawned rather than awaited, so a slow handshake does not hold up the next accept.
      asio::co_spawn(ex, upgrade_and_serve(std::move(*raw), config), asio::detached);
    }
  }

  void start(asio::io_context& io, UpgraderConfig config = {}) { start(io.get_executor(), config); }

  void start(const asio::any_io_executor& ex, UpgraderConfig config = {}) {
    listener_strand = asio::make_strand(ex);
    listener = TcpListener::listen(listener_strand, test::loopback_any_port()).value();
    asio::co_spawn(listener_strand, run(config), asio::detached);
  }

  void stop() {
    // Closed on the strand the accept loop runs on, so the two never touch the listener at the
    // same time.
    asio::dispatch(listener_strand, [this] { listener->close(); });
    std::lock_guard lock(mu);
    for (auto& c : connections) c->close();
  }

  std::size_t failure_count() {
    std::lock_guard lock(mu);
    return failures.size();
  }
};

// Returns an empty vector if the stream cannot be opened or read, which looks the same as an echo
// of no data.
inline awaitable<std::vector<std::uint8_t>> echo_through(Connection& c, const std::vector<std::uint8_t>& data) {
  auto s = co_await c.open_protocol_stream(echo_protocols());
  if (!s) co_return std::vector<std::uint8_t>{};
  EXPECT_EQ(s->protocol, echo_protocols()[0]);
  auto writer = [&]() -> awaitable<void> {
    EXPECT_TRUE(co_await s->stream->write(data));
    EXPECT_TRUE(co_await s->stream->close_write());
  };
  auto reader = [&]() -> awaitable<std::vector<std::uint8_t>> {
    auto r = co_await read_to_end(*s->stream, data.size() + 1);
    co_return r.value_or(std::vector<std::uint8_t>{});
  };
  using namespace asio::experimental::awaitable_operators;
  // Writing and reading run together, since with large data the server could stall on its own
  // writes if nobody read the echo. The writer yields no value, so the result is the reader's
  // alone.
  auto got = co_await (writer() && reader());
  co_return got;
}

}  // namespace libp2p::test
