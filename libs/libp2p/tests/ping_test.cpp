/*
 * Runs two swarms in one io_context under virtual clocks and checks when pings are sent, when they
 * fail, and what they do to the connection. Each test connects the nodes, then alternates between
 * advancing the clock and pumping both nodes, since results show up in a node's events only after
 * pumping. eventually waits for something that must happen; settle gives pending work a chance to
 * run before a check that nothing happened. Both swarms are shut down at the end of each test
 * body.
 */
#include "libp2p/ping.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "behaviour_test_support.h"

namespace libp2p {
namespace ping_test {

namespace asio = boost::asio;
using asio::awaitable;
using PingNode = test::Node<ping::Behaviour>;

// The swarm must exist before the behaviour, which is constructed on it. Nodes given the same
// clock see time move together, so one advance drives both sides.
std::unique_ptr<PingNode> make_node(asio::io_context &io, std::shared_ptr<platform::Clock> clock) {
  auto n = std::make_unique<PingNode>();
  n->swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(std::move(clock)));
  n->behaviour = std::make_unique<ping::Behaviour>(n->swarm);
  return n;
}

// Returns once the dial has been accepted for starting, not once the connection is up, so callers
// must go on pumping both nodes. Failures are thrown, which ends the calling test coroutine.
awaitable<void> connect(PingNode &a, PingNode &b) {
  auto l = b.swarm->listen(test::loopback_any_port());
  if (!l) throw std::runtime_error(l.error().to_string());
  // The listener uses any free port, so the address to dial is known only after b's events have
  // been pumped.
  if (!co_await test::eventually([&] { b.pump(); }, [&] { return !b.listen_addresses.empty(); })) {
    throw std::runtime_error("no listen address");
  }
  if (!a.swarm->dial(DialOpts{b.swarm->local_peer_id(), b.listen_addresses})) throw std::runtime_error("dial");
}

std::size_t successes(PingNode &n) {
  std::size_t k = 0;
  // has_value adds 1 for a success and 0 for a failure, so failed pings count in events.size() but
  // not here.
  for (auto &e : n.events) k += e.result.has_value();
  return k;
}

TEST(Ping, BothSidesPingAtOnceAndAgainAfterTheInterval) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  auto b = make_node(io, clock);
  // The closure is a temporary that lives until run returns, so its captures stay valid while the
  // coroutine is suspended. Storing the awaitable and running it in a later statement would leave
  // them dangling.
  test::run(io, [&]() -> awaitable<void> {
    co_await connect(*a, *b);
    auto pump = [&] {
      a->pump();
      b->pump();
    };
    CO_ASSERT(co_await test::eventually(pump, [&] { return successes(*a) == 1 && successes(*b) == 1; }));
    EXPECT_EQ(a->events[0].peer, b->swarm->local_peer_id());
    // 29 s plus the later 1 s makes 30 s, which places the second ping at the interval and not
    // before it.
    clock->advance(std::chrono::seconds(29));
    co_await test::settle(pump);
    EXPECT_EQ(a->events.size(), 1u);
    clock->advance(std::chrono::seconds(1));
    CO_ASSERT(co_await test::eventually(pump, [&] { return successes(*a) == 2 && successes(*b) == 2; }));
    EXPECT_EQ(a->events.size(), 2u);
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

TEST(Ping, AMissingEchoTimesOutAt20SecondsAndKeepsTheConnection) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  // b takes ping streams and never answers.
  auto b = std::make_unique<test::Node<ping::Behaviour>>();
  b->swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
  b->behaviour = std::make_unique<ping::Behaviour>(b->swarm);
  // Holding the streams keeps them from being destroyed, so that a's ping ends by its time-out and
  // not by the stream going away.
  std::vector<StreamPtr> held;
  b->swarm->set_inbound_handler(std::string(ping::kProtocol), [&](InboundStream s) { held.push_back(std::move(s.stream)); },
                                false);
  test::run(io, [&]() -> awaitable<void> {
    co_await connect(*a, *b);
    auto pump = [&] {
      a->pump();
      b->pump();
    };
    // The clock may move only after b holds the stream; otherwise the 20 seconds might not yet be
    // running.
    CO_ASSERT(co_await test::eventually(pump, [&] { return !held.empty(); }));
    clock->advance(std::chrono::milliseconds(19999));
    co_await test::settle(pump);
    EXPECT_TRUE(a->events.empty());
    clock->advance(std::chrono::milliseconds(1));
    CO_ASSERT(co_await test::eventually(pump, [&] { return !a->events.empty(); }));
    CO_ASSERT(!a->events[0].result.has_value());
    EXPECT_EQ(a->events[0].result.error().kind, ping::Failure::Kind::Timeout);
    // Pumps once more after the failure, so that a connection closed as a consequence would be
    // seen by the checks below.
    co_await test::settle(pump);
    EXPECT_TRUE(a->swarm->is_connected(b->swarm->local_peer_id()));
    EXPECT_EQ(a->count_swarm<ConnectionClosed>(), 0u);
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

TEST(Ping, APeerWithoutPingIsReportedOnceAndNotAskedAgain) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  test::Node<ping::Behaviour> b;  // a bare swarm: no ping handler
  b.swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
  auto other_clock = std::make_shared<platform::VirtualClock>();
  // The behaviour is constructed on this second swarm, so b's own swarm gets no ping handler and
  // a's request is refused as unsupported.
  auto unrelated = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(other_clock));
  b.behaviour = std::make_unique<ping::Behaviour>(unrelated);  // pumps b's swarm events only
  test::run(io, [&]() -> awaitable<void> {
    co_await connect(*a, b);
    auto pump = [&] {
      a->pump();
      b.pump();
    };
    CO_ASSERT(co_await test::eventually(pump, [&] { return !a->events.empty(); }));
    CO_ASSERT(!a->events[0].result.has_value());
    EXPECT_EQ(a->events[0].result.error().kind, ping::Failure::Kind::Unsupported);
    // 60 s spans two ping intervals, so a repeated attempt would add a second event.
    clock->advance(std::chrono::seconds(60));
    co_await test::settle(pump);
    EXPECT_EQ(a->events.size(), 1u);
    EXPECT_TRUE(a->swarm->is_connected(b.swarm->local_peer_id()));
    a->swarm->shutdown();
    b.swarm->shutdown();
    unrelated->shutdown();
  }());
}

TEST(Ping, PingsDoNotKeepAnIdleConnectionOpen) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  auto b = make_node(io, clock);
  test::run(io, [&]() -> awaitable<void> {
    co_await connect(*a, *b);
    auto pump = [&] {
      a->pump();
      b->pump();
    };
    CO_ASSERT(co_await test::eventually(pump, [&] { return successes(*a) == 1; }));
    // Pings every 30 s up to just before the idle time-out.
    for (int t = 30; t < 3600; t += 30) {
      clock->advance(std::chrono::seconds(30));
      // The first ping came at time 0, so t = 30 expects 2 successes and the last step, t = 3570,
      // expects 120. Waiting for each count before the next advance keeps the pings from running
      // together.
      const auto want = static_cast<std::size_t>(t / 30 + 1);
      CO_ASSERT(co_await test::eventually(pump, [&] { return successes(*a) == want; }));
    }
    EXPECT_EQ(a->count_swarm<ConnectionClosed>(), 0u);
    // Brings the time to 3571 s, just past the last ping; the 29 s below complete 3600 s, where
    // the connection must close despite the regular pings.
    clock->advance(std::chrono::seconds(1));
    co_await test::settle(pump);
    EXPECT_EQ(a->count_swarm<ConnectionClosed>(), 0u);
    clock->advance(std::chrono::seconds(29));
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->count_swarm<ConnectionClosed>() == 1; }));
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

}  // namespace ping_test
}  // namespace libp2p
