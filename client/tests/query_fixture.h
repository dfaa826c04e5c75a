#pragma once

// The client's dealer side for the query actors over simulated nodes: the routing takes the
// nodes' answers from the fake transport; the first node is the leader.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "actask/task_end.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/query_actions.h"
#include "platform/clock.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"
#include "testing/conversion_fixture.h"
#include "testing/node_sim/fake_transport_service.h"
#include "testing/node_sim/node_sim.h"

namespace query_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using basic_types::PartyMessage;
using client::dealer::Uuid;
using vzk_runtime::DealerManagerMessage;
using vzk_runtime::TransportMessage;

inline constexpr std::chrono::milliseconds kBound{10000};

inline PartyId client_party() { return PartyId::from_u64(1); }

inline Uuid query_uuid(std::uint8_t seed) {
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(seed * 16 + i);
  id.data[6] = 0x40 | (id.data[6] & 0x0f);
  id.data[8] = 0x80 | (id.data[8] & 0x3f);
  return id;
}

template <class F>
bool eventually(F predicate, std::chrono::milliseconds bound = kBound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

inline void run_within(platform::Runtime& rt, platform::Awaitable<void> body) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  auto waiter = [](platform::Awaitable<void> b, std::shared_ptr<std::promise<void>> p) -> platform::Awaitable<void> {
    co_await std::move(b);
    p->set_value();
  };
  platform::spawn_on(rt, waiter(std::move(body), promise)).detach();
  if (future.wait_for(kBound) != std::future_status::ready) ADD_FAILURE() << "not done within the bound";
}

// Hands the dealer case of inbound messages to the routing, as the dealer manager would.
class RoutingAcceptor final : public vzk_runtime::manager::Acceptor<PartyMessage<TransportMessage>> {
 public:
  explicit RoutingAcceptor(std::shared_ptr<client::dealer::DealerRouting> routing) : routing_(std::move(routing)) {}
  platform::Awaitable<platform::Result<void, vzk_runtime::manager::AcceptError<PartyMessage<TransportMessage>>>> accept(
      PartyMessage<TransportMessage> message) override;

 private:
  std::shared_ptr<client::dealer::DealerRouting> routing_;
};

struct QuerySide {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  std::shared_ptr<testing::node_sim::FakeTransportService> transport =
      std::make_shared<testing::node_sim::FakeTransportService>(client_party(), clock);
  std::vector<std::shared_ptr<testing::node_sim::NodeSim>> nodes;
  client::dealer::QueryRegistries queries;
  vzk_runtime::registry::ActionRegistry<client::dealer::StoreValueDealer> store;
  std::shared_ptr<client::dealer::DealerRouting> routing;

  QuerySide();
  // Every actor spawned here has ended by now or ends within the bound, its stop hook and
  // background sends included: none is left running when the runtime goes.
  ~QuerySide();

  // The status of every actor spawned here, for the destructor's wait.
  std::vector<actask::TaskStatusHandler> runs;

  const PartyId& leader() const { return parties[0]; }

  // Spawns the actor that `make` builds from its handler and reply under `id` in `registry`, and
  // gives the caller's end.
  template <class A, class F>
  platform::oneshot::Receiver<typename A::Outcome> spawn(vzk_runtime::registry::ActionRegistry<A>& registry, Uuid id,
                                                         F make) {
    auto [tx, rx] = platform::oneshot::channel<typename A::Outcome>();
    auto builder = [&](const actask::TaskHandler<A>& h) {
      runs.push_back(h.status_handler.clone());
      return make(h.clone(), typename A::Reply(std::move(tx), "query", actask::CallerLocation::current()));
    };
    auto guard = rt.enter();
    std::optional<bool> spawned;
    run_within(rt, [](vzk_runtime::registry::ActionRegistry<A>& r, Uuid i, decltype(builder)& b,
                      std::optional<bool>& out) -> platform::Awaitable<void> {
      auto spawning = r.spawn_registered_action(i, b);
      auto spawned_now = co_await std::move(spawning);
      out = spawned_now.has_value();
    }(registry, id, builder, spawned));
    EXPECT_TRUE(spawned && *spawned);
    return std::move(rx);
  }

  template <class T>
  std::optional<T> answer(platform::oneshot::Receiver<T>& rx, std::chrono::milliseconds bound = kBound) {
    std::optional<T> got;
    if (!eventually([&] {
          if (auto r = rx.try_recv()) got = std::move(*r);
          return got.has_value();
        }, bound)) {
      return std::nullopt;
    }
    return got;
  }

  void deliver(const PartyId& from, DealerManagerMessage message);

  // Advances virtual time in watchdog ticks until `done` holds, at most `limit` of virtual time.
  template <class F>
  bool advance_until(F done, std::chrono::seconds limit) {
    for (auto passed = 0s; passed <= limit; passed += 5s) {
      if (done()) return true;
      // Nobody sleeps once the last notice has fired: what is left runs without the clock.
      if (!clock->wait_for_sleepers(1, 1000ms)) return eventually(done);
      clock->advance(5s);
    }
    return eventually(done, 2000ms);
  }
};

}  // namespace query_test
