#pragma once

// Swarms with a behaviour beside them, pumped by the test's own loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "io_test_support.h"
#include "libp2p/network_behaviour.h"
#include "libp2p/swarm.h"
#include "platform/clock.h"

namespace libp2p::test {

inline SwarmConfig swarm_config(std::shared_ptr<platform::Clock> clock) {
  SwarmConfig c;
  c.clock = std::move(clock);
  // Keep-alive pings would need answers between two jumps of virtual time.
  c.upgrader.yamux.keep_alive_interval = std::chrono::seconds(0);
  return c;
}

template <class B>
struct Node {
  std::shared_ptr<Swarm> swarm;
  std::unique_ptr<B> behaviour;
  std::vector<SwarmEvent> swarm_events;
  std::vector<typename B::Event> events;
  std::vector<Multiaddr> listen_addresses;

  void pump() {
    while (auto ev = poll_next(*swarm, *behaviour)) {
      if (ev->index() == 0) {
        auto &se = std::get<0>(*ev);
        if (auto *l = std::get_if<NewListenAddr>(&se)) listen_addresses.push_back(l->address);
        swarm_events.push_back(std::move(se));
      } else {
        events.push_back(std::move(std::get<1>(*ev)));
      }
    }
  }

  template <class E>
  [[nodiscard]] std::vector<E *> all() {
    std::vector<E *> out;
    for (auto &e : events)
      if (auto *p = std::get_if<E>(&e)) out.push_back(p);
    return out;
  }
  template <class E>
  [[nodiscard]] std::size_t count_swarm() const {
    std::size_t n = 0;
    for (const auto &e : swarm_events) n += std::holds_alternative<E>(e);
    return n;
  }
};

// Pumps `pump` until `done` holds, for at most `limit` of real time.
inline boost::asio::awaitable<bool> eventually(const std::function<void()> &pump, const std::function<bool()> &done,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto ex = co_await boost::asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
}

// Lets the loop run for `span` of real time, pumping, so that a test can show
// that something does not happen yet.
inline boost::asio::awaitable<void> settle(const std::function<void()> &pump,
                                           std::chrono::milliseconds span = std::chrono::milliseconds(100)) {
  (void)co_await eventually(pump, [] { return false; }, span);
}

}  // namespace libp2p::test
