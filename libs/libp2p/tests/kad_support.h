#pragma once

// Swarms running Kademlia over loopback for the behaviour tests: each node forwards its swarm's
// events to its Kademlia, as the composed behaviour does.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "io_test_support.h"
#include "libp2p/kad.h"
#include "libp2p/swarm.h"

namespace libp2p::kad::test {

using libp2p::test::loopback_any_port;
using libp2p::test::run;

inline constexpr const char* kProtocol = "/vzk/kad/0.1.0";

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct KadNode {
  std::shared_ptr<Swarm> swarm;
  std::shared_ptr<Kademlia> kad;
  std::optional<Multiaddr> address;
  // Events taken while waiting for others, kept for later checks.
  std::vector<KademliaEvent> seen;

  [[nodiscard]] const PeerId& id() const { return swarm->local_peer_id(); }
  void shutdown() {
    kad->shutdown();
    swarm->shutdown();
  }
};

inline SwarmConfig swarm_config(std::shared_ptr<platform::Clock> clock) {
  SwarmConfig c;
  c.clock = std::move(clock);
  // Keep-alive pings would need answers between two jumps of virtual time.
  c.upgrader.yamux.keep_alive_interval = std::chrono::seconds(0);
  // Jumps of virtual time over hours would otherwise close connections under running requests.
  c.idle_timeout = std::chrono::hours(1000);
  return c;
}

inline boost::asio::awaitable<void> pump(std::shared_ptr<Swarm> swarm, std::shared_ptr<Kademlia> kad) {
  while (auto ev = co_await swarm->next_event()) kad->on_swarm_event(*ev);
}

inline std::unique_ptr<KadNode> make_node(boost::asio::any_io_executor ex, std::shared_ptr<platform::Clock> clock,
                                          Mode mode, KademliaConfig config = {}) {
  auto node = std::make_unique<KadNode>();
  node->swarm = Swarm::create(ex, Keypair::generate(), swarm_config(clock));
  config.protocol = kProtocol;
  config.mode = mode;
  node->kad = Kademlia::create(node->swarm, config);
  if (mode == Mode::Server) {
    if (!node->swarm->listen(libp2p::test::loopback_any_port())) throw std::runtime_error("listen failed");
    node->address = node->swarm->listen_addresses().at(0);
  }
  boost::asio::co_spawn(ex, pump(node->swarm, node->kad), [](std::exception_ptr) {});
  return node;
}

// The next event of `node` that `pred` accepts; the others are kept in `seen`. Nothing after
// `limit` of real time, so that a regression fails with a reason.
template <class Pred>
boost::asio::awaitable<std::optional<KademliaEvent>> wait_event(KadNode& node, Pred pred,
                                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto ex = co_await boost::asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (auto ev = node.kad->poll_event()) {
      if (pred(*ev)) co_return std::move(*ev);
      node.seen.push_back(std::move(*ev));
    }
    boost::asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
  co_return std::nullopt;
}

// The next progress report of query `id`.
inline boost::asio::awaitable<std::optional<OutboundQueryProgressed>> wait_progress(
    KadNode& node, QueryId id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto ev = co_await wait_event(
      node,
      [id](const KademliaEvent& e) {
        const auto* p = std::get_if<OutboundQueryProgressed>(&e);
        return p && p->id == id;
      },
      limit);
  if (!ev) co_return std::nullopt;
  co_return std::get<OutboundQueryProgressed>(std::move(*ev));
}

// Every progress report of query `id` up to its last.
inline boost::asio::awaitable<std::vector<OutboundQueryProgressed>> wait_last(
    KadNode& node, QueryId id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::vector<OutboundQueryProgressed> out;
  for (;;) {
    auto p = co_await wait_progress(node, id, limit);
    if (!p) co_return out;
    out.push_back(std::move(*p));
    if (out.back().step.last) co_return out;
  }
}

}  // namespace libp2p::kad::test
