/*
 * Gives the tests a way to run a coroutine with a time limit, to wait for a condition while
 * pumping, and a Node that pairs a swarm with its composed behaviour. Node::pump() moves events
 * from both into two logs, and the query helpers read only those logs, so an event that has not
 * been pumped is invisible to them. Everything runs on the caller's io_context, which makes
 * progress only while the test coroutine is suspended.
 */
#pragma once

// Swarms running the composed behaviour, pumped by the test's own loop.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p_transport/behaviour.h"
#include "platform/clock.h"

namespace p2p_transport::test {

namespace asio = boost::asio;
namespace rr = libp2p::request_response;
using asio::awaitable;
using libp2p::ConnectionClosed;
using libp2p::ConnectionEstablished;
using libp2p::DialOpts;
using libp2p::IncomingConnectionError;
using libp2p::NewListenAddr;
using libp2p::SwarmEvent;

// The ASSERT macros of GoogleTest use a plain return, which a coroutine may not contain. This one
// records the failure and leaves with co_return, so it fits only coroutines without a result, and
// the rest of the body, shutdown included, is skipped.
#define CO_ASSERT(cond)                            \
  do {                                             \
    if (!(cond)) {                                 \
      ADD_FAILURE() << "assertion failed: " #cond; \
      co_return;                                   \
    }                                              \
  } while (0)

inline void run(asio::io_context &io, awaitable<void> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
    // Open swarms can keep the context busy, so it is stopped explicitly; otherwise run_for would
    // last for the whole limit.
    io.stop();
  });
  io.restart();
  io.run_for(limit);
  // A stopped context runs nothing until it is restarted. The poll then runs handlers that are
  // already due, such as those left by a shutdown.
  io.restart();
  io.poll();
  if (error) std::rethrow_exception(error);
  ASSERT_TRUE(done) << "the test did not finish in time";
}

// Pumps until `done` holds, for at most `limit` of real time.
inline awaitable<bool> eventually(const std::function<void()> &pump, const std::function<bool()> &done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    // The condition is tested before the deadline, so it gets at least one check even with a limit
    // of zero.
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    // The short sleep suspends the coroutine, which lets the context run the swarms' handlers
    // between two pumps.
    asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
  }
}

// The condition never holds, so this pumps for the full 150 ms of real time. It gives unwanted
// events a chance to appear before a test checks that they did not.
inline awaitable<void> settle(const std::function<void()> &pump) {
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

  void shutdown() {
    // The behaviour is shut down first, while the swarm it was built on is still running.
    behaviour->shutdown();
    swarm->shutdown();
  }

  void pump() {
    while (auto ev = libp2p::poll_next(*swarm, *behaviour)) {
      if (ev->index() == 0) {
        auto &se = std::get<0>(*ev);
        // The address has to be copied out before the event is moved into the log on the next
        // line.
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
    // The pointers lead into the events vector. A later pump may append to it and move its
    // elements, so use them before pumping again.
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
      // Requests stay in the log after being answered, so each call meets the old ones again.
      // Their channel has been moved out by then, and this check keeps them from being answered
      // twice; the payload remains readable.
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
    // Port 0 lets the system pick a free port. The real address arrives only as an event, which is
    // why the wait below has to pump.
    auto l = swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"));
    if (!l) throw std::runtime_error(l.error().to_string());
    if (!co_await eventually([&] { pump(); }, [&] { return !listen_addresses.empty(); })) {
      throw std::runtime_error("no listen address");
    }
    // This is the first address ever logged, so a second call on the same node would return the
    // old one.
    co_return listen_addresses.front();
  }
};

using TransportRequest = rr::Request<TransportValueRequest, TransportValueResponse>;
using TransportResponse = rr::Response<TransportValueResponse>;

}  // namespace p2p_transport::test
