/*
 * Runs swarms against each other over loopback and checks dialling, listening, closing, connection
 * limits and the wait for their tasks to end. Most tests start calls on a swarm from a coroutine
 * and then poll its event queue for the kind of event they expect. Polling consumes events,
 * including those skipped on the way, so the order of the waits has to follow the order in which
 * events are reported. Idle time-outs run on a virtual clock that a test moves by hand, while the
 * waits for events are bounded in real time.
 */
#include "libp2p/swarm.h"

#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "io_test_support.h"

namespace libp2p {
namespace swarm_test {

namespace asio = boost::asio;
using asio::awaitable;

// Gives a swarm the caller's clock in place of its default. Tests pass the same clock to all their
// swarms, so one advance moves time for both ends of a connection.
SwarmConfig config_on(std::shared_ptr<platform::Clock> clock) {
  SwarmConfig c;
  c.clock = std::move(clock);
  // Keep-alive pings would need answers between two jumps of virtual time.
  c.upgrader.yamux.keep_alive_interval = std::chrono::seconds(0);
  return c;
}

// The next event of the given kind, skipping others; fails the test after
// `limit` of real time.
template <class E>
awaitable<std::optional<E>> next_of(Swarm &swarm, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // Uses the executor of the awaiting coroutine, so the sleep below leaves the same io_context
  // free to run the swarms. The deadline is on the real clock because virtual time may stand still
  // for the whole wait.
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Empties the queue before sleeping. Events of other kinds are dropped here and a later call
    // will not find them, so a test that needs two kinds has to ask for the earlier one first.
    while (auto ev = swarm.poll_event()) {
      if (auto *e = std::get_if<E>(&*ev)) co_return std::move(*e);
    }
    // The short sleep is what lets the swarm's tasks make progress; a loop that only polled would
    // keep the io_context's thread to itself.
    asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return std::nullopt;
}

// Returns the address from the event and not the one asked for, since the port is known only after
// binding. The event is consumed, so a second call on the same swarm adds a listener and returns
// that one's address.
awaitable<Multiaddr> listening(Swarm &s) {
  auto l = s.listen(test::loopback_any_port());
  if (!l) throw std::runtime_error(l.error().to_string());
  auto ev = co_await next_of<NewListenAddr>(s);
  if (!ev) throw std::runtime_error("no listen address");
  co_return ev->address;
}

TEST(Swarm, DialReportsTheConnectionOnBothSidesWithTheirDirections) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}}).has_value());
    // The two swarms have separate queues, so the order of these two waits does not matter.
    auto at_a = co_await next_of<ConnectionEstablished>(*a);
    auto at_b = co_await next_of<ConnectionEstablished>(*b);
    CO_ASSERT(at_a && at_b);
    EXPECT_EQ(at_a->peer, b->local_peer_id());
    EXPECT_EQ(at_a->endpoint.direction, Direction::Outbound);
    EXPECT_EQ(at_a->endpoint.remote_address, addr);
    EXPECT_EQ(at_b->peer, a->local_peer_id());
    EXPECT_EQ(at_b->endpoint.direction, Direction::Inbound);
    EXPECT_TRUE(a->is_connected(b->local_peer_id()));

    // The default condition refuses a second connection; `Always` makes one.
    auto again = a->dial(DialOpts{b->local_peer_id(), {addr}});
    // The refusal is the return value of dial itself; no event has to be awaited for it.
    CO_ASSERT(!again.has_value());
    EXPECT_EQ(again.error().kind, DialError::Kind::ConditionFalse);
    CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}, DialCondition::Always}).has_value());
    CO_ASSERT(co_await next_of<ConnectionEstablished>(*a));
    EXPECT_EQ(a->connections_to(b->local_peer_id()).size(), 2u);

    // One call closes all connections to the peer, so two closed events follow at a. The single
    // wait at b shows that the other side hears of it too.
    EXPECT_TRUE(a->close_connections(b->local_peer_id()));
    CO_ASSERT(co_await next_of<ConnectionClosed>(*a));
    CO_ASSERT(co_await next_of<ConnectionClosed>(*a));
    CO_ASSERT(co_await next_of<ConnectionClosed>(*b));
    EXPECT_FALSE(a->is_connected(b->local_peer_id()));
    a->shutdown();
    b->shutdown();
  }());
}

// A dial counts as under way until its connection is registered or it has failed: the condition
// `DisconnectedAndNotDialing` then refuses a second dial, whichever way the first one ends.
TEST(Swarm, ADialUnderWayRulesOutAnotherUntilItEnds) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    const auto addr = co_await listening(*b);
    const auto peer = b->local_peer_id();
    // The same options serve both attempts, so the state of the swarm is the only thing that can
    // make the second one fail.
    const DialOpts once{peer, {addr}, DialCondition::DisconnectedAndNotDialing};
    EXPECT_FALSE(a->is_dialing(peer));
    CO_ASSERT(a->dial(once).has_value());
    EXPECT_TRUE(a->is_dialing(peer));
    // Nothing is awaited after the first dial, so it is still under way here. The peer is not
    // connected yet, which leaves the dial as the reason for the refusal.
    auto second = a->dial(once);
    CO_ASSERT(!second.has_value());
    EXPECT_EQ(second.error().kind, DialError::Kind::ConditionFalse);
    auto up = co_await next_of<ConnectionEstablished>(*a);
    CO_ASSERT(up);
    // By the time the event can be taken the dial has ended and the connection is registered. The
    // two states meet without a gap in which another dial could slip through.
    EXPECT_FALSE(a->is_dialing(peer));
    EXPECT_TRUE(a->is_connected(peer));
    EXPECT_EQ(a->connections_to(peer).size(), 1u);

    // A failed dial ends too: a peer on an address nobody listens on.
    const auto nobody = PeerId::random();
    const auto closed = *Multiaddr::from_string("/ip4/127.0.0.1/tcp/1");
    CO_ASSERT(a->dial(DialOpts{nobody, {closed}, DialCondition::DisconnectedAndNotDialing}).has_value());
    // The dial was accepted although it will fail: a refused TCP connection is found out later and
    // comes as an event.
    EXPECT_TRUE(a->is_dialing(nobody));
    CO_ASSERT(co_await next_of<OutgoingConnectionError>(*a));
    EXPECT_FALSE(a->is_dialing(nobody));
    // Accepted again, which shows that the failure cleared the dialling state. A leftover entry
    // would block this peer from then on.
    CO_ASSERT(a->dial(DialOpts{nobody, {closed}, DialCondition::DisconnectedAndNotDialing}).has_value());
    CO_ASSERT(co_await next_of<OutgoingConnectionError>(*a));
    a->shutdown();
    b->shutdown();
  }());
}

// Covers both ways in which a dial can fail. What can be decided from the arguments is returned by
// dial at once, and what the network decides arrives later as an event.
TEST(Swarm, DialFailuresAreToldApart) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    const PeerId unknown = PeerId::random();
    // No address is given and no address source is registered, so there is nothing to try.
    auto none = a->dial(DialOpts{unknown, {}});
    CO_ASSERT(!none.has_value());
    EXPECT_EQ(none.error().kind, DialError::Kind::NoAddresses);
    EXPECT_EQ(none.error().to_string(), "no addresses");

    // An address is supplied here, so the refusal rests on the peer id being the swarm's own.
    auto self = a->dial(DialOpts{a->local_peer_id(), {test::loopback_any_port()}});
    CO_ASSERT(!self.has_value());
    EXPECT_EQ(self.error().kind, DialError::Kind::LocalPeerId);

    // A port nobody listens on: the dial starts, then fails as an event naming
    // the peer.
    auto closed = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
    // Listening first yields a port that was really bound; closing the listener then leaves it
    // with nobody behind it.
    auto addr = co_await listening(*closed);
    closed->shutdown();
    // Shutdown takes effect over time, so the dial has to wait for the listener's end. An earlier
    // dial could still reach the open port.
    CO_ASSERT(co_await next_of<ListenerClosed>(*closed));
    CO_ASSERT(a->dial(DialOpts{unknown, {addr}}).has_value());
    auto failed = co_await next_of<OutgoingConnectionError>(*a);
    CO_ASSERT(failed);
    EXPECT_EQ(failed->peer, unknown);
    EXPECT_EQ(failed->error.kind, DialError::Kind::Transport);
    a->shutdown();
  }());
}

// An address given with the peer's /p2p/ suffix and the same one from an address book without it
// are one endpoint, tried once; another endpoint is still tried.
TEST(Swarm, ADialTriesEachEndpointOnce) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    const PeerId target = PeerId::random();
    auto closed = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
    // Two listeners on one swarm give two different ports, hence two distinct endpoints that both
    // refuse once closed.
    const auto first = co_await listening(*closed);
    const auto second = co_await listening(*closed);
    closed->shutdown();
    // There is one closed event for each listener, and both ports have to be shut before the dial.
    CO_ASSERT(co_await next_of<ListenerClosed>(*closed));
    CO_ASSERT(co_await next_of<ListenerClosed>(*closed));
    auto with_peer = first;
    with_peer.push(Protocol::p2p(target));
    // The source offers three addresses and the dial itself a fourth, which come to two endpoints:
    // the first appears once plain and twice with the suffix. Other peers get an empty list.
    a->add_address_source([&](const PeerId &p) {
      return p == target ? std::vector{first, second, with_peer} : std::vector<Multiaddr>{};
    });
    CO_ASSERT(a->dial(DialOpts{target, {with_peer}}).has_value());
    auto failed = co_await next_of<OutgoingConnectionError>(*a);
    CO_ASSERT(failed);
    EXPECT_EQ(failed->error.kind, DialError::Kind::Transport);
    // The detail names each attempt as "address: failure".
    auto attempts_at = [&](const Multiaddr &endpoint) {
      const auto &detail = failed->error.detail;
      const auto text = endpoint.to_string();
      std::size_t n = 0;
      for (auto at = detail.find(text); at != std::string::npos; at = detail.find(text, at + 1)) {
        const auto next = at + text.size();
        // Counts a match only when the address ends there. A port 4001 would otherwise also be
        // found inside 40012; a colon follows a plain address and a slash one with the peer
        // suffix. The size check covers a match at the very end of the text.
        n += next < detail.size() && (detail[next] == ':' || detail[next] == '/');
      }
      return n;
    };
    EXPECT_EQ(attempts_at(first), 1u) << failed->error.detail;
    EXPECT_EQ(attempts_at(second), 1u) << failed->error.detail;
    a->shutdown();
  }());
}

TEST(Swarm, AddressSourcesServeADialByPeerIdAlone) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    const PeerId target = b->local_peer_id();
    a->add_address_source([&](const PeerId &p) { return p == target ? std::vector{addr} : std::vector<Multiaddr>{}; });
    // The address list is empty, so the address can come only from the source registered above.
    // The earlier test shows that without a source the same call is refused.
    CO_ASSERT(a->dial(DialOpts{target, {}}).has_value());
    auto ev = co_await next_of<ConnectionEstablished>(*a);
    CO_ASSERT(ev);
    EXPECT_EQ(ev->peer, target);
    a->shutdown();
    b->shutdown();
  }());
}

TEST(Swarm, ClosedHooksHearOfAnEndedConnectionWithoutAnyoneTakingEvents) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  std::vector<ConnectionId> closed;
  // Registered before anything runs, so it cannot miss a closing. It records ids, which lets the
  // end of the test compare both which connection ended and how often it was reported.
  a->add_closed_hook([&](ConnectionId id) { closed.push_back(id); });
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}}).has_value());
    auto up = co_await next_of<ConnectionEstablished>(*a);
    CO_ASSERT(up);
    EXPECT_TRUE(closed.empty());
    // The other side closes, so a has to notice the end by itself and not as the result of its own
    // call.
    b->close_connections(a->local_peer_id());
    // Only sleeps and does not poll a, so the hook has to be run by the swarm's own tasks. The
    // loop gives up after 1000 sleeps of a millisecond.
    for (int i = 0; i < 1000 && closed.empty(); ++i) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await t.async_wait(asio::use_awaitable);
    }
    // Comparing the whole list also fails if the hook was called twice for the one connection.
    EXPECT_EQ(closed, std::vector<ConnectionId>{up->connection});
    a->shutdown();
    b->shutdown();
  }());
}

TEST(Swarm, IdleConnectionClosesAfterTheIdleTimeOutButNeverUnderAnOpenStream) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  std::vector<StreamPtr> held;  // b's side of the stream, kept open
  // Keeping the stream is what holds b's side open; a handler that let its argument go would drop
  // the stream on return.
  b->set_inbound_handler("/hold/1", [&](InboundStream s) { held.push_back(std::move(s.stream)); });
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}}).has_value());
    CO_ASSERT(co_await next_of<ConnectionEstablished>(*a));
    CO_ASSERT(co_await next_of<ConnectionEstablished>(*b));

    std::vector<std::string> hold{std::string("/hold/1")};
    auto stream = co_await a->open_stream(b->local_peer_id(), hold);
    CO_ASSERT(stream.has_value());
    // One byte so that b's side negotiates and its handler takes the stream.
    std::vector<std::uint8_t> one{1};
    CO_ASSERT((co_await stream->stream->write(one)).has_value());
    // The handler runs only after b has negotiated the protocol, some time after the write has
    // returned. The stream must be held at both ends before the clock moves.
    for (int i = 0; i < 1000 && held.empty(); ++i) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await t.async_wait(asio::use_awaitable);
    }
    CO_ASSERT(held.size() == 1);

    // Mid-exchange: two idle periods pass and the connection stays.
    clock->advance(std::chrono::seconds(3600));
    clock->advance(std::chrono::seconds(3600));
    // The empty result is the expected one here, so this check uses up its full second of real
    // time. The limit is shortened for that reason.
    EXPECT_FALSE((co_await next_of<ConnectionClosed>(*a, std::chrono::seconds(1))).has_value());
    EXPECT_TRUE(a->is_connected(b->local_peer_id()));

    // Both ends are let go, since either one could keep its side's connection in use. The idle
    // period can begin only now.
    stream->stream.reset();
    held.clear();
    // 7200 s have already passed on this connection, yet another 3599 s do not close it and one
    // more does. So the period of 3600 s counts from the last stream's end and not from the
    // connection's start.
    clock->advance(std::chrono::seconds(3599));
    EXPECT_FALSE((co_await next_of<ConnectionClosed>(*a, std::chrono::seconds(1))).has_value());
    clock->advance(std::chrono::seconds(1));
    CO_ASSERT(co_await next_of<ConnectionClosed>(*a));
    a->shutdown();
    b->shutdown();
  }());
}

TEST(Swarm, SlowConsumerHoldsEventsBackWithoutLosingAny) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto cfg = config_on(clock);
  // With room for one event, six connections produce more than the queue can take, and the rest
  // have to wait for the consumer.
  cfg.event_capacity = 1;
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), cfg);
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    constexpr int kDials = 6;
    for (int i = 0; i < kDials; ++i) {
      // The condition Always is needed because all the dials go to the same peer, and the default
      // refuses once that peer is connected.
      CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}, DialCondition::Always}).has_value());
    }
    // Nobody reads a's events while the dials run; every connection must still
    // be reported.
    int established = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps 20 ms between polls, so events pile up against the full queue again and again. Adding
    // up over all rounds shows whether any were lost; the deadline ends the loop if one is
    // missing.
    while (established < kDials && std::chrono::steady_clock::now() < deadline) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
      while (auto ev = a->poll_event()) established += std::holds_alternative<ConnectionEstablished>(*ev);
    }
    EXPECT_EQ(established, kDials);
    a->shutdown();
    b->shutdown();
  }());
}

// Swarms shared by the threads of a pool: connections both ways and their closing.
TEST(Swarm, DialsBothWaysOnAThreadPool) {
  // Four threads run the swarms' tasks while the test calls them from its own thread, so calls and
  // tasks really overlap, unlike on a single io_context.
  asio::thread_pool pool(4);
  auto a = Swarm::create(pool.get_executor(), Keypair::generate());
  auto b = Swarm::create(pool.get_executor(), Keypair::generate());
  // Polls from this thread, bounded so that a regression fails with a reason.
  auto wait_for = [](Swarm& s, auto pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Takes one event at a time and drops it when it does not match, so waits on one swarm have
      // to be in the order of its events.
      if (auto ev = s.poll_event(); ev && pred(*ev)) return true;
      std::this_thread::yield();
    }
    return false;
  };
  auto listen_addr = [](SwarmEvent& e) { return std::holds_alternative<NewListenAddr>(e); };
  auto established = [](SwarmEvent& e) { return std::holds_alternative<ConnectionEstablished>(e); };
  auto closed = [](SwarmEvent& e) { return std::holds_alternative<ConnectionClosed>(e); };
  ASSERT_TRUE(a->listen(test::loopback_any_port()).has_value());
  ASSERT_TRUE(b->listen(test::loopback_any_port()).has_value());
  ASSERT_TRUE(wait_for(*a, listen_addr));
  ASSERT_TRUE(wait_for(*b, listen_addr));
  // The addresses are read from the swarm and not from the events, which the waits above have
  // consumed.
  ASSERT_TRUE(a->dial(DialOpts{b->local_peer_id(), b->listen_addresses()}).has_value());
  // The first connection may already be registered at b by now, and the default condition would
  // then refuse this dial. Always makes the outcome the same whichever comes first.
  ASSERT_TRUE(b->dial(DialOpts{a->local_peer_id(), a->listen_addresses(), DialCondition::Always}).has_value());
  // A connection is reported at both ends, so each swarm sees two: the one it dialled and the one
  // it accepted.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_for(*a, established));
    ASSERT_TRUE(wait_for(*b, established));
  }
  EXPECT_EQ(a->connections_to(b->local_peer_id()).size(), 2u);
  EXPECT_TRUE(b->close_connections(a->local_peer_id()));
  // One close call at b ends both connections, and a has to report both before it counts as
  // disconnected.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_for(*a, closed));
  EXPECT_FALSE(a->is_connected(b->local_peer_id()));
  // The pool's join waits for work still outstanding, so the swarms are told to stop beforehand.
  a->shutdown();
  b->shutdown();
  pool.join();
}

// The difficult case for join is a task that cannot finish because its last event finds no room.
// Node b therefore gets the smallest capacity, and its events are left untaken until join is
// called.
TEST(Swarm, JoinEndsEveryTaskEvenWhenNobodyTakesTheEvents) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto held_config = config_on(clock);
  // One event per task end and no more: the second event of a task waits for a consumer.
  held_config.event_capacity = 0;
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), held_config);
  test::run(
      io,
      [&]() -> awaitable<void> {
        // Listens directly and reads the address back from the swarm, because the helper used
        // elsewhere would take an event from b and so make room in its queue.
        CO_ASSERT(b->listen(test::loopback_any_port()).has_value());
        const auto addr = b->listen_addresses().at(0);
        for (int i = 0; i < 2; ++i) {
          CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}, DialCondition::Always}).has_value());
          // Waits at a alone: taking b's matching event would defeat the purpose.
          CO_ASSERT(co_await next_of<ConnectionEstablished>(*a));
        }
        // b's events were never taken; its connection tasks still have to report the closes.
        co_await b->join();
        EXPECT_FALSE(b->is_connected(a->local_peer_id()));
        EXPECT_TRUE(b->listen_addresses().empty());
        // Nothing is left to poll after join, so events that were not taken earlier cannot be
        // fetched afterwards.
        EXPECT_FALSE(b->poll_event().has_value());
        // Both connections end at a as well, although a itself was not told to stop yet.
        CO_ASSERT(co_await next_of<ConnectionClosed>(*a));
        CO_ASSERT(co_await next_of<ConnectionClosed>(*a));
        // Joining again finds nothing left to wait for.
        co_await b->join();
        co_await a->join();
      }(),
      std::chrono::seconds(10));
}

// Dials over TCP and counts the raw connections still held by anyone.
class CountingTransport final : public Transport {
 public:
  // The count is shared with the test and lives outside the transport, so it can still be read
  // after the swarm has given up the transport and its streams.
  explicit CountingTransport(std::shared_ptr<int> live) : tcp_(make_tcp_transport()), live_(std::move(live)) {}
  bool can_dial(const Multiaddr &address) const override { return tcp_->can_dial(address); }
  bool can_listen(const Multiaddr &address) const override { return tcp_->can_listen(address); }
  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto raw = co_await tcp_->dial(std::move(executor), std::move(address));
    // A failed dial has no stream to wrap and passes through unchanged. On success the wrapper
    // takes over ownership of the stream, so the count follows the lifetime of whatever the swarm
    // builds on top.
    if (raw) raw->stream = std::make_unique<Counted>(std::move(raw->stream), live_);
    co_return raw;
  }
  TransportResult<std::unique_ptr<Listener>> listen(asio::any_io_executor executor,
                                                    const Multiaddr &address) override {
    // Accepted connections come from the plain TCP listener and are not counted, so the number
    // covers dialled ones alone.
    return tcp_->listen(std::move(executor), address);
  }

 private:
  // Ties the count to the lifetime of the object: up by one on construction, down by one on
  // destruction. Everything else is forwarded to the wrapped stream. The counter is a plain int,
  // which suits a swarm on a single-threaded io_context.
  class Counted final : public Stream {
   public:
    Counted(StreamPtr inner, std::shared_ptr<int> live) : inner_(std::move(inner)), live_(std::move(live)) {
      ++*live_;
    }
    ~Counted() override { --*live_; }
    awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
      return inner_->read_some(buffer);
    }
    awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override { return inner_->write(data); }
    awaitable<StreamResult<void>> close_write() override { return inner_->close_write(); }
    // Resetting leaves the count as it is. A connection that was reset but is still owned by some
    // task therefore shows up, which is what the count is for.
    void reset() override { inner_->reset(); }
    asio::any_io_executor get_executor() const override { return inner_->get_executor(); }

   private:
    StreamPtr inner_;
    // Held by shared ownership, so the decrement in the destructor is valid even when the stream
    // outlives the transport.
    std::shared_ptr<int> live_;
  };
  std::shared_ptr<Transport> tcp_;
  std::shared_ptr<int> live_;
};

// Once `join` is done the connections are let go: no session task is left holding one, even with
// streams the behaviours opened and dropped and a keep-alive asleep on the clock.
// A listener closes what is past its bounds: handshakes under way and connections in all, each
// reported; a peer past its own bound loses its oldest connection to the new one.
TEST(Swarm, IncomingConnectionsAreBoundedPerPeerInTotalAndWhileInTheirHandshake) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto listener_config = config_on(clock);
  // The bounds are chosen so that each can be reached alone: two connections of one peer stay
  // under the total of three, and connections made one at a time stay under the two handshake
  // places.
  listener_config.max_incoming = 3;
  listener_config.max_incoming_per_peer = 2;
  listener_config.max_pending_incoming = 2;
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), listener_config);
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto c = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  auto d = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  test::run(io, [&]() -> awaitable<void> {
    const auto addr = co_await listening(*b);
    const auto refused = [&](const char *why) -> awaitable<bool> {
      // Skips to the next refusal at b and looks for the reason in its text. A refusal for another
      // reason gives false and is used up, so the refusals must be asked for in order.
      auto ev = co_await next_of<IncomingConnectionError>(*b);
      co_return ev && ev->error.find(why) != std::string::npos;
    };
    std::vector<ConnectionId> of_a;
    for (int i = 0; i < 3; ++i) {
      CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}, DialCondition::Always}).has_value());
      // Each connection is awaited before the next dial, which fixes their order of age and keeps
      // the handshakes from overlapping.
      auto up = co_await next_of<ConnectionEstablished>(*b);
      CO_ASSERT(up);
      of_a.push_back(up->connection);
    }
    // The third connection was accepted first and only then did one of the three have to go,
    // leaving a with two.
    auto closed = co_await next_of<ConnectionClosed>(*b);
    CO_ASSERT(closed);
    EXPECT_EQ(closed->connection, of_a[0]) << "the oldest goes";
    // Brings b to its total of three: two connections of a and one of c.
    CO_ASSERT(c->dial(DialOpts{b->local_peer_id(), {addr}}).has_value());
    CO_ASSERT(co_await next_of<ConnectionEstablished>(*b));
    CO_ASSERT(d->dial(DialOpts{b->local_peer_id(), {addr}}).has_value());
    EXPECT_TRUE(co_await refused("too many incoming connections (at most 3)"));
    // The total bound turned the newcomer away and left existing connections alone, unlike the
    // bound per peer, which gave up the oldest.
    EXPECT_EQ(b->connections_to(a->local_peer_id()).size(), 2u);
    EXPECT_EQ(b->connections_to(d->local_peer_id()).size(), 0u);

    // Sockets that never start their handshake hold the two handshake places; a third is closed.
    const auto text = addr.to_string();
    const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind('/') + 1)));
    const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    // The sockets have to stay in this vector until the refusal is seen, because one that closed
    // would give its handshake place back.
    std::vector<asio::ip::tcp::socket> silent;
    for (int i = 0; i < 3; ++i) {
      silent.emplace_back(io);
      // Connecting succeeds for the third socket too, as TCP accepts it before the swarm turns it
      // away. The refusal is therefore looked for in b's events and not here.
      co_await silent.back().async_connect(target, asio::use_awaitable);
    }
    // The total of three is already used up at this point, yet the reason given is the handshake
    // bound. Connections still in their handshake are held to that bound and not yet to the total.
    EXPECT_TRUE(co_await refused("too many incoming handshakes (at most 2)"));
    for (auto *s : {a.get(), b.get(), c.get(), d.get()}) s->shutdown();
  }());
}

TEST(Swarm, JoinLeavesNoConnectionHeld) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto live = std::make_shared<int>(0);
  auto dialler_config = config_on(clock);
  dialler_config.transport = std::make_shared<CountingTransport>(live);
  // Turns the keep-alive back on, which config_on had switched off. The virtual clock is not
  // advanced in this test, so a task asleep on it would not wake by itself and join has to end it.
  dialler_config.upgrader.yamux.keep_alive_interval = std::chrono::seconds(30);
  auto a = Swarm::create(io.get_executor(), Keypair::generate(), dialler_config);
  auto b = Swarm::create(io.get_executor(), Keypair::generate(), config_on(clock));
  // The handler's parameter is destroyed when it returns, so b drops the stream as soon as it
  // receives it.
  b->set_inbound_handler("/held/1", [](InboundStream) {});
  test::run(
      io,
      [&]() -> awaitable<void> {
        const auto addr = co_await listening(*b);
        CO_ASSERT(a->dial(DialOpts{b->local_peer_id(), {addr}, DialCondition::Always}).has_value());
        auto established = co_await next_of<ConnectionEstablished>(*a);
        CO_ASSERT(established);
        // Makes sure that the count really follows the connection; a counter stuck at zero would
        // let the final check pass for nothing.
        EXPECT_EQ(*live, 1);
        {
          std::vector<std::string> protocols{"/held/1"};
          // The stream goes out of scope at the end of this block, before join, with no byte
          // written to it. What its opening started must not keep the connection alive.
          auto opened = co_await a->open_stream(b->local_peer_id(), protocols);
          CO_ASSERT(opened.has_value());
        }
        co_await a->join();
        // Read right after a's join and before b is joined, so the connection must have been let
        // go by a's own tasks.
        EXPECT_EQ(*live, 0) << "a connection outlived the swarm's join";
        co_await b->join();
      }(),
      std::chrono::seconds(10));
}

}  // namespace swarm_test
}  // namespace libp2p
