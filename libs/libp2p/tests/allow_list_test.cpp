/*
 * Checks that a swarm with an allow list turns away an unlisted peer whichever side dials, and
 * that listing and unlisting a peer take effect while the swarm runs. Both nodes share one
 * io_context and one virtual clock, and their events are collected when the test pumps them, so
 * each wait drives both through the same lambda. The event counts are running totals, so every
 * step relies on the counts left by the steps before it.
 */
#include "libp2p/allow_list.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "behaviour_test_support.h"

namespace libp2p {
namespace allow_list_test {

namespace asio = boost::asio;
using asio::awaitable;
using Node = test::Node<allow_list::Behaviour>;

std::unique_ptr<Node> make_node(asio::io_context &io, std::shared_ptr<platform::Clock> clock) {
  auto n = std::make_unique<Node>();
  n->swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(std::move(clock)));
  n->behaviour = std::make_unique<allow_list::Behaviour>(n->swarm);
  return n;
}

awaitable<Multiaddr> listening(Node &n) {
  // Throws instead of using a gtest fatal assertion, because those expand to a plain return, which
  // a coroutine may not contain. The usable address is taken from the NewListenAddr event that
  // pump() stores.
  auto l = n.swarm->listen(test::loopback_any_port());
  if (!l) throw std::runtime_error(l.error().to_string());
  if (!co_await test::eventually([&] { n.pump(); }, [&] { return !n.listen_addresses.empty(); })) {
    throw std::runtime_error("no listen address");
  }
  co_return n.listen_addresses.front();
}

// `guarded` keeps an allow list; `other` has none of its own.
TEST(AllowList, AnUnlistedPeerIsRefusedBothWays) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto guarded = make_node(io, clock);
  test::Node<allow_list::Behaviour> other;
  other.swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
  // pump() dereferences the node's behaviour, so `other` cannot go without one.
  auto spare = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
  other.behaviour = std::make_unique<allow_list::Behaviour>(spare);  // gates `spare`, not `other`
  test::run(io, [&]() -> awaitable<void> {
    auto guarded_addr = co_await listening(*guarded);
    auto other_addr = co_await listening(other);
    const PeerId p = other.swarm->local_peer_id();
    auto pump = [&] {
      guarded->pump();
      other.pump();
    };

    // Our dial to P: refused before any address is tried, so P sees nothing.
    auto dial = guarded->swarm->dial(DialOpts{p, {other_addr}});
    CO_ASSERT(!dial.has_value());
    EXPECT_EQ(dial.error().kind, DialError::Kind::Denied);
    // Gives a stray connection 100 ms of real time to show up before the zero counts below are
    // trusted.
    co_await test::settle(pump);
    EXPECT_EQ(other.count_swarm<ConnectionEstablished>(), 0u);
    EXPECT_EQ(other.count_swarm<IncomingConnectionError>(), 0u);

    // P dials us: denied once the handshake has named it.
    CO_ASSERT(other.swarm->dial(DialOpts{guarded->swarm->local_peer_id(), {guarded_addr}}).has_value());
    CO_ASSERT(co_await test::eventually(pump, [&] { return guarded->count_swarm<IncomingConnectionError>() == 1; }));
    EXPECT_EQ(guarded->count_swarm<ConnectionEstablished>(), 0u);
    EXPECT_FALSE(guarded->swarm->is_connected(p));

    // Listed, P gets in; struck off again, its connection goes.
    EXPECT_TRUE(guarded->behaviour->allow_peer(p));
    CO_ASSERT(guarded->swarm->dial(DialOpts{p, {other_addr}}).has_value());
    // No connection had been established on this side so far, so a count of 1 can come from this
    // dial alone.
    CO_ASSERT(co_await test::eventually(pump, [&] { return guarded->count_swarm<ConnectionEstablished>() == 1; }));
    EXPECT_TRUE(guarded->behaviour->disallow_peer(p));
    CO_ASSERT(co_await test::eventually(pump, [&] { return guarded->count_swarm<ConnectionClosed>() == 1; }));
    EXPECT_FALSE(guarded->behaviour->is_allowed(p));
    guarded->swarm->shutdown();
    other.swarm->shutdown();
    spare->shutdown();
  }());
}

}  // namespace allow_list_test
}  // namespace libp2p
