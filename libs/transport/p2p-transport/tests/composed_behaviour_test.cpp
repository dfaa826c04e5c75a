#include "p2p_transport/behaviour.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/clock.h"

namespace p2p_transport {
namespace {

namespace asio = boost::asio;
namespace rr = libp2p::request_response;
using asio::awaitable;
using libp2p::ConnectionClosed;
using libp2p::ConnectionEstablished;
using libp2p::DialOpts;
using libp2p::IncomingConnectionError;
using libp2p::NewListenAddr;
using libp2p::SwarmEvent;

#define CO_ASSERT(cond)                            \
  do {                                             \
    if (!(cond)) {                                 \
      ADD_FAILURE() << "assertion failed: " #cond; \
      co_return;                                   \
    }                                              \
  } while (0)

void run(asio::io_context &io, awaitable<void> task) {
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
    io.stop();
  });
  io.run_for(std::chrono::seconds(30));
  io.restart();
  io.poll();
  if (error) std::rethrow_exception(error);
  ASSERT_TRUE(done) << "the test did not finish in time";
}

// Pumps until `done` holds, for at most `limit` of real time.
awaitable<bool> eventually(const std::function<void()> &pump, const std::function<bool()> &done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
  }
}

awaitable<void> settle(const std::function<void()> &pump) {
  (void)co_await eventually(pump, [] { return false; }, std::chrono::milliseconds(150));
}

struct Node {
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<ComposedBehaviour> behaviour;
  std::vector<SwarmEvent> swarm_events;
  std::vector<ComposedEvent> events;
  std::vector<libp2p::Multiaddr> listen_addresses;

  Node(asio::io_context &io, std::shared_ptr<platform::Clock> clock, bool with_allow_list = false) {
    libp2p::SwarmConfig sc;
    sc.clock = std::move(clock);
    sc.upgrader.yamux.keep_alive_interval = std::chrono::seconds(0);
    swarm = libp2p::Swarm::create(io.get_executor(), libp2p::Keypair::generate(), sc);
    ComposedBehaviourConfig c;
    c.identify.protocol_version = "/vzk/identify/0.1.0";
    c.identify.agent_version = "p2p-transport/test";
    c.with_allow_list = with_allow_list;
    behaviour = std::make_unique<ComposedBehaviour>(swarm, std::move(c));
  }

  void pump() {
    while (auto ev = libp2p::poll_next(*swarm, *behaviour)) {
      if (ev->index() == 0) {
        auto &se = std::get<0>(*ev);
        if (auto *l = std::get_if<NewListenAddr>(&se)) listen_addresses.push_back(l->address);
        swarm_events.push_back(std::move(se));
      } else {
        events.push_back(std::move(std::get<1>(*ev)));
      }
    }
  }

  // Events of the transport member of one kind.
  template <class E>
  std::vector<E *> transport() {
    std::vector<E *> out;
    for (auto &e : events) {
      if (auto *t = std::get_if<ComposedEvent::RequestResponseTransport>(&e.value)) {
        if (auto *p = std::get_if<E>(&t->event)) out.push_back(p);
      }
    }
    return out;
  }

  void acknowledge_all() {
    for (auto *req : transport<rr::Request<TransportValueRequest, TransportValueResponse>>()) {
      if (req->channel.is_open()) {
        (void)behaviour->request_response_transport.send_response(std::move(req->channel), TransportValueResponse{});
      }
    }
  }

  template <class E>
  std::size_t count_swarm() const {
    std::size_t n = 0;
    for (const auto &e : swarm_events) n += std::holds_alternative<E>(e);
    return n;
  }

  awaitable<libp2p::Multiaddr> listen() {
    auto l = swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"));
    if (!l) throw std::runtime_error(l.error().to_string());
    if (!co_await eventually([&] { pump(); }, [&] { return !listen_addresses.empty(); })) {
      throw std::runtime_error("no listen address");
    }
    co_return listen_addresses.front();
  }
};

using TransportRequest = rr::Request<TransportValueRequest, TransportValueResponse>;
using TransportResponse = rr::Response<TransportValueResponse>;

TEST(ComposedBehaviour, TransportMessagesBothWaysOverTheDialersConnectionWithTheRawAck) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  Node a(io, clock), b(io, clock);
  run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await b.listen();
    const auto pa = a.swarm->local_peer_id();
    const auto pb = b.swarm->local_peer_id();
    a.behaviour->request_response_transport.add_address(pb, b_addr);
    auto pump = [&] {
      a.pump();
      b.pump();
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
    CO_ASSERT((co_await raw->stream->close_write()).has_value());
    auto ack_task = [&]() -> awaitable<libp2p::StreamResult<std::vector<std::uint8_t>>> {
      co_return co_await libp2p::read_to_end(*raw->stream, 64);
    };
    std::optional<libp2p::StreamResult<std::vector<std::uint8_t>>> ack;
    asio::co_spawn(io, ack_task(), [&](std::exception_ptr, auto r) { ack.emplace(std::move(r)); });
    CO_ASSERT(co_await eventually(pump, [&] { return ack.has_value(); }));
    CO_ASSERT(ack->has_value());
    EXPECT_EQ(**ack, (std::vector<std::uint8_t>{0x01, 0x00}));
    a.swarm->shutdown();
    b.swarm->shutdown();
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
        a.behaviour->on_swarm_event(*ev);
        a.swarm_events.push_back(std::move(*ev));
      }
      b.pump();
    };
    CO_ASSERT(co_await eventually(forward, [&] { return a.count_swarm<ConnectionEstablished>() == 1; }));
    co_await settle(forward);
    std::vector<std::string_view> order;
    while (auto ev = a.behaviour->poll()) order.push_back(ev->case_name());
    CO_ASSERT(order.size() >= 2);
    EXPECT_EQ(order.front(), "Identify");
    EXPECT_EQ(order.back(), "Ping");
    a.swarm->shutdown();
    b.swarm->shutdown();
  }());
}

TEST(ComposedBehaviour, AllowListAbsentAdmitsAllPresentAndEmptyDeniesAll) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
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
    CO_ASSERT(co_await eventually(pump, [&] { return guarded.count_swarm<IncomingConnectionError>() == 1; }));
    EXPECT_EQ(guarded.count_swarm<ConnectionEstablished>(), 0u);
    auto out = guarded.swarm->dial(DialOpts{open.swarm->local_peer_id(), {open_addr}});
    CO_ASSERT(!out.has_value());
    EXPECT_EQ(out.error().kind, libp2p::DialError::Kind::Denied);
    open.swarm->shutdown();
    guarded.swarm->shutdown();
    outsider.swarm->shutdown();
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
    a.behaviour->request_response_transport.send_request(pb, TransportValueRequest{{2}});
    CO_ASSERT(co_await eventually(pump, [&] { return a.transport<TransportResponse>().size() == 2; }));
    clock->advance(std::chrono::seconds(10));
    co_await settle(pump);
    EXPECT_EQ(a.count_swarm<ConnectionClosed>(), 0u);
    clock->advance(std::chrono::seconds(3589));
    co_await settle(pump);
    EXPECT_EQ(a.count_swarm<ConnectionClosed>(), 0u);
    clock->advance(std::chrono::seconds(1));
    CO_ASSERT(co_await eventually(pump, [&] { return a.count_swarm<ConnectionClosed>() == 1; }));
    a.swarm->shutdown();
    b.swarm->shutdown();
  }());
}

}  // namespace
}  // namespace p2p_transport
