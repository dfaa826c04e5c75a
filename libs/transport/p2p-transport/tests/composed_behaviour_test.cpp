/*
 * Exercises the composed behaviour end to end, with two or three nodes in one process talking over
 * loopback TCP on a single io_context. Each test is one coroutine started by run(), and the events
 * it checks reach the nodes' logs through the pump function it hands to eventually() and settle().
 * The nodes of a test share one virtual clock, so an hour of idle time passes with a call to
 * advance(), while eventually() and settle() themselves wait in real time.
 */
#include "p2p_transport/behaviour.h"

#include <gtest/gtest.h>

#include "composed_test_support.h"

namespace p2p_transport {
namespace composed_behaviour_test {

using namespace test;

TEST(ComposedBehaviour, TransportMessagesBothWaysOverTheDialersConnectionWithTheRawAck) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  Node a(io, clock), b(io, clock);
  // The lambda is called at once and its closure is a temporary. It lives until run() returns, so
  // the coroutine may use the captured references for its whole life.
  run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await b.listen();
    const auto pa = a.swarm->local_peer_id();
    const auto pb = b.swarm->local_peer_id();
    // Only a is given an address. b never learns one for a, so its request below has to travel
    // over the connection that a dialed; the counts of one established connection on each side
    // confirm it.
    a.behaviour->request_response_transport.add_address(pb, b_addr);
    auto pump = [&] {
      a.pump();
      b.pump();
      // Acknowledging comes after both pumps because it works from the logged requests. Without it
      // no response is sent and the waits below run into their limit.
      a.acknowledge_all();
      b.acknowledge_all();
    };
    a.behaviour->request_response_transport.send_request(pb, TransportValueRequest{{1, 2, 3}});
    CO_ASSERT(co_await eventually(pump, [&] { return a.transport<TransportResponse>().size() == 1; }));
    b.behaviour->request_response_transport.send_request(pa, TransportValueRequest{{4, 5}});
    CO_ASSERT(co_await eventually(pump, [&] { return b.transport<TransportResponse>().size() == 1; }));
    EXPECT_EQ(a.transport<TransportResponse>()[0]->response, TransportValueResponse{});
    EXPECT_EQ(b.transport<TransportRequest>()[0]->request.payload, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(b.transport<TransportRequest>()[0]->peer, pa);
    EXPECT_EQ(a.transport<TransportRequest>()[0]->request.payload, (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(a.count_swarm<ConnectionEstablished>(), 1u);
    EXPECT_EQ(b.count_swarm<ConnectionEstablished>(), 1u);

    // On the wire the acknowledgement is the frame 01 00, after which b closes
    // its side.
    std::vector<std::string> protocols{std::string(TransportMessageProtocol::kName)};
    auto raw = co_await a.swarm->open_stream(pb, protocols);
    CO_ASSERT(raw.has_value());
    std::vector<std::uint8_t> frame{0x01, 0x09};
    CO_ASSERT((co_await raw->stream->write(frame)).has_value());
    // Only the write half ends here; the read half stays open for the acknowledgement.
    CO_ASSERT((co_await raw->stream->close_write()).has_value());
    // The lambda is kept in a named variable because the coroutine reaches raw through the
    // closure, which therefore has to outlive it.
    auto ack_task = [&]() -> awaitable<libp2p::StreamResult<std::vector<std::uint8_t>>> {
      co_return co_await libp2p::read_to_end(*raw->stream, 64);
    };
    std::optional<libp2p::StreamResult<std::vector<std::uint8_t>>> ack;
    // The read runs as a second coroutine so that this one can go on pumping. Awaiting it here
    // would stall the test: b acknowledges only from inside pump.
    asio::co_spawn(io, ack_task(), [&](std::exception_ptr, auto r) { ack.emplace(std::move(r)); });
    CO_ASSERT(co_await eventually(pump, [&] { return ack.has_value(); }));
    CO_ASSERT(ack->has_value());
    EXPECT_EQ(**ack, (std::vector<std::uint8_t>{0x01, 0x00}));
    a.shutdown();
    b.shutdown();
  }());
}

TEST(ComposedBehaviour, IdentifyIsReportedBeforePingAtOnePoll) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  Node a(io, clock), b(io, clock);
  run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await b.listen();
    CO_ASSERT(a.swarm->dial(DialOpts{b.swarm->local_peer_id(), {b_addr}}).has_value());
    // Hand the swarm's events to the members without taking theirs, until
    // both identify and ping have had time to finish.
    auto forward = [&] {
      while (auto ev = a.swarm->poll_event()) {
        // The behaviour sees the event before it is moved into the log. Its own events stay
        // queued, since nothing calls poll() on it until the order is checked.
        a.behaviour->on_swarm_event(*ev);
        a.swarm_events.push_back(std::move(*ev));
      }
      b.pump();
    };
    CO_ASSERT(co_await eventually(forward, [&] { return a.count_swarm<ConnectionEstablished>() == 1; }));
    // Identify's event is queued right after it caches the peer's addresses; a loaded machine can
    // take longer than any fixed pause for that.
    CO_ASSERT(co_await eventually(forward, [&] { return !a.behaviour->identify.cached_addresses(b.swarm->local_peer_id()).empty(); }));
    co_await settle(forward);
    std::vector<std::string_view> order;
    while (auto ev = a.behaviour->poll()) order.push_back(ev->case_name());
    // Only the first and the last event are compared, so further events in between do not fail the
    // test.
    CO_ASSERT(order.size() >= 2);
    EXPECT_EQ(order.front(), "Identify");
    EXPECT_EQ(order.back(), "Ping");
    a.shutdown();
    b.shutdown();
  }());
}

TEST(ComposedBehaviour, AllowListAbsentAdmitsAllPresentAndEmptyDeniesAll) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  // The guarded node has its allow list switched on and no peer is ever added to it, which is the
  // present but empty case.
  Node open(io, clock), guarded(io, clock, /*with_allow_list=*/true), outsider(io, clock);
  run(io, [&]() -> awaitable<void> {
    auto open_addr = co_await open.listen();
    auto guarded_addr = co_await guarded.listen();
    auto pump = [&] {
      open.pump();
      guarded.pump();
      outsider.pump();
    };
    CO_ASSERT(outsider.swarm->dial(DialOpts{open.swarm->local_peer_id(), {open_addr}}).has_value());
    CO_ASSERT(co_await eventually(pump, [&] { return open.count_swarm<ConnectionEstablished>() == 1; }));

    CO_ASSERT(outsider.swarm->dial(DialOpts{guarded.swarm->local_peer_id(), {guarded_addr}}).has_value());
    // The dial itself succeeds on the outsider's side; the refusal shows up at the guarded node as
    // a failed incoming connection.
    CO_ASSERT(co_await eventually(pump, [&] { return guarded.count_swarm<IncomingConnectionError>() == 1; }));
    EXPECT_EQ(guarded.count_swarm<ConnectionEstablished>(), 0u);
    // The list also applies to outgoing dials, and the refusal comes back from dial() itself
    // without any pumping. The open node admits everyone, so the denial can only stem from the
    // guarded node's own list.
    auto out = guarded.swarm->dial(DialOpts{open.swarm->local_peer_id(), {open_addr}});
    CO_ASSERT(!out.has_value());
    EXPECT_EQ(out.error().kind, libp2p::DialError::Kind::Denied);
    open.shutdown();
    guarded.shutdown();
    outsider.shutdown();
  }());
}

TEST(ComposedBehaviour, AnIdleConnectionClosesAt3600SecondsButNeverRightAfterAnExchange) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  Node a(io, clock), b(io, clock);
  run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await b.listen();
    const auto pb = b.swarm->local_peer_id();
    a.behaviour->request_response_transport.add_address(pb, b_addr);
    auto pump = [&] {
      a.pump();
      b.pump();
      a.acknowledge_all();
      b.acknowledge_all();
    };
    a.behaviour->request_response_transport.send_request(pb, TransportValueRequest{{1}});
    CO_ASSERT(co_await eventually(pump, [&] { return a.transport<TransportResponse>().size() == 1; }));
    // Pings and identify run meanwhile; neither keeps the connection open.
    clock->advance(std::chrono::seconds(3590));
    co_await settle(pump);
    // The second exchange happens at 3590 s, ten seconds before the first one's idle period would
    // run out, and starts the period anew.
    a.behaviour->request_response_transport.send_request(pb, TransportValueRequest{{2}});
    CO_ASSERT(co_await eventually(pump, [&] { return a.transport<TransportResponse>().size() == 2; }));
    // The exchange's stream is let go of (its last activity) before the clock moves on.
    co_await settle(pump);
    // The clock now stands at 3600 s since the first exchange but only 10 s since the second, so
    // the connection has to survive.
    clock->advance(std::chrono::seconds(10));
    co_await settle(pump);
    EXPECT_EQ(a.count_swarm<ConnectionClosed>(), 0u);
    // 10 + 3589 = 3599 s since the second exchange, one second short of the limit.
    clock->advance(std::chrono::seconds(3589));
    co_await settle(pump);
    EXPECT_EQ(a.count_swarm<ConnectionClosed>(), 0u);
    clock->advance(std::chrono::seconds(1));
    // The last second makes it 3600 s. Closing still takes some turns of the io_context, hence a
    // wait and not a direct check.
    CO_ASSERT(co_await eventually(pump, [&] { return a.count_swarm<ConnectionClosed>() == 1; }));
    a.shutdown();
    b.shutdown();
  }());
}

}  // namespace composed_behaviour_test
}  // namespace p2p_transport
