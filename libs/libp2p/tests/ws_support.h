/*
 * Listening starts an accept loop that gives each pending connection its own coroutine, so a slow
 * upgrade does not delay the next accept. The loop and those coroutines share one strand, while
 * the mutex guards the recorded connections and failures. The coroutines use the server through a
 * bare this, so it must outlive them.
 */
#pragma once

// An echo service over any transport's listener: every accepted connection is upgraded and every
// stream on it echoed.

#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include "echo_support.h"
#include "libp2p/transport.h"
#include "libp2p/upgrader.h"

namespace libp2p::test {

struct TransportEchoServer {
  Keypair identity = Keypair::generate();
  std::unique_ptr<Listener> listener;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<UpgradeError> failures;
  asio::any_io_executor strand;

  // Needs start() first, as listener is null until then.
  Multiaddr address() const {
    auto a = listener->local_address();
    a.push(Protocol::p2p(PeerId::from_public_key(identity.public_key())));
    return a;
  }

  awaitable<void> upgrade_and_serve(PendingConnection pending) {
    auto c = co_await upgrade_inbound(std::move(pending), identity);
    if (!c) {
      std::lock_guard lock(mu);
      failures.push_back(c.error());
      co_return;
    }
    {
      // Released before serving, which may suspend for long while stop() needs the mutex.
      std::lock_guard lock(mu);
      connections.push_back(*c);
    }
    co_await EchoServer::serve(*c);
  }

  awaitable<void> run() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto pending = co_await listener->accept();
      // An accept error ends the loop for good.
      if (!pending) co_return;
      asio::co_spawn(ex, upgrade_and_serve(std::move(*pending)), asio::detached);
    }
  }

  // Throws when the transport refuses the address.
  void start(const asio::any_io_executor& ex, Transport& transport, const Multiaddr& listen_address) {
    strand = asio::make_strand(ex);
    auto l = transport.listen(strand, listen_address);
    if (!l) throw std::runtime_error(l.error().to_string());
    listener = std::move(*l);
    asio::co_spawn(strand, run(), asio::detached);
  }

  void stop() {
    // The accept loop uses the listener on this strand; called from outside it, the close may run
    // after stop() returns.
    asio::dispatch(strand, [this] { listener->close(); });
    std::lock_guard lock(mu);
    for (auto& c : connections) c->close();
  }
};

}  // namespace libp2p::test
