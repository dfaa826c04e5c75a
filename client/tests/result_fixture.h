#pragma once

// The client's result side over simulated nodes: a result manager fed by the fake transport, the
// cluster it looked up, the event channel the client reads, and virtual time.

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "actask/catalogue.h"
#include "actask/spawn.h"
#include "actask/task_end.h"
#include "client/known_clusters.h"
#include "client/managers/result/result_manager.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/task_tracker.h"
#include "testing/capturing_recorder.h"
#include "testing/conversion_fixture.h"
#include "testing/node_sim/fake_transport_service.h"
#include "testing/node_sim/node_sim.h"

namespace result_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using client::result::ComputeStreamEvent;
using client::result::ResultManager;
using client::result::Uuid;
using ludra_value::ClearValue;
using vzk_runtime::TransportMessage;
using Bytes = std::vector<std::uint8_t>;
using Outputs = std::map<std::string, ClearValue>;

inline constexpr std::chrono::milliseconds kBound{10000};

inline PartyId client_party() { return PartyId::from_u64(1); }

inline Uuid compute_uuid(std::uint8_t seed) {
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(seed * 16 + i);
  id.data[6] = 0x40 | (id.data[6] & 0x0f);
  id.data[8] = 0x80 | (id.data[8] & 0x3f);
  return id;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes id_bytes(const Uuid& id) { return Bytes(id.begin(), id.end()); }

// True once `predicate` holds, false after the bound.
template <class F>
bool eventually(F predicate, std::chrono::milliseconds bound = kBound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs `body` on the runtime and waits for it, failing the test after the bound.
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

inline std::size_t count_logged(testing::support::ScopedCapture& capture, platform::tracing::Level level,
                                const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : capture->events(level)) n += e.message == text;
  return n;
}
inline bool logged_containing(testing::support::ScopedCapture& capture, platform::tracing::Level level,
                              const std::string& part) {
  for (const auto& e : capture->events(level)) {
    if (e.message.find(part) != std::string::npos) return true;
  }
  return false;
}

inline Outputs sample_outputs() {
  Outputs out;
  out.emplace("sum", ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{-17})));
  out.emplace("count", ClearValue::new_integer(ludra_value::LudraInt(std::int64_t{3})));
  return out;
}

// A cluster of three nodes (or `node_count`) on U64SafePrime, degree 1, that the client has
// looked up.
struct ResultSide {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  PartyId dealer = PartyId::from_u64(50);
  std::shared_ptr<testing::node_sim::FakeTransportService> transport =
      std::make_shared<testing::node_sim::FakeTransportService>(client_party(), clock);
  std::vector<std::shared_ptr<testing::node_sim::NodeSim>> nodes;
  std::shared_ptr<client::KnownClusters> known = std::make_shared<client::KnownClusters>();
  std::optional<client::result::ComputeEventReceiver> events;
  // Another end of the event channel, to see how many events wait in it without taking them.
  std::optional<platform::queue::Sender<ComputeStreamEvent>> event_sender;
  std::optional<actask::TaskHandler<ResultManager>> manager;
  ResultManager::Registry registry;
  platform::TaskTracker runs;

  explicit ResultSide(std::size_t event_capacity = client::result::kComputeEventCapacity,
                      math::EncodedModulo known_prime = math::EncodedModulo::U64SafePrime, std::size_t node_count = 3);

  // Ends every result actor still running (through its time-out notice), waits until every run is
  // over (stop hooks and sends to the nodes included), then stops the manager and waits for its
  // run's end: nothing stays parked when the runtime goes.
  ~ResultSide();

  // Waits until no result actor's run is left; their copies to the nodes are out by then.
  void wait_runs_over();

  // Ids whose actors the destructor must end if they still run.
  std::vector<Uuid> started;

  void deliver(const PartyId& from, TransportMessage message);
  void deliver_all(const testing::node_sim::Outgoing& outgoing, const PartyId& from);

  // Every node announces `id` with its share of `outputs`, node by node.
  void announce(const Uuid& id, const Outputs& outputs);

  std::vector<ComputeStreamEvent> drain_events() {
    std::vector<ComputeStreamEvent> out;
    while (auto e = events->try_recv()) out.push_back(std::move(*e));
    return out;
  }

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

}  // namespace result_test
