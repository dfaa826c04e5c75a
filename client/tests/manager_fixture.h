#pragma once

// The dealer manager over three simulated nodes: its `Api` on the node-sim transport and a fake
// cluster lookup, the manager spawned as the client spawns it and fed by its own acceptor, virtual
// time and a fixed wall clock so that signatures and the nodes' timestamp checks agree.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actask/spawn.h"
#include "actask/task_end.h"
#include "client/managers/dealer/manager.h"
#include "node_cluster_fixture.h"
#include "platform/wall_clock.h"
#include "testing/capturing_recorder.h"
#include "testing/node_sim/fake_cluster_discovery.h"
#include "user_keypair/user_id.h"

namespace manager_test {

using namespace client_test;
using client::dealer::DealerManager;
using client::dealer::messages::ScheduleStoreValue;
using client::dealer::messages::ScheduleUpdateValue;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using testing::node_sim::FakeClusterDiscovery;
using testing::node_sim::Mode;

inline const Uuid kCluster = action_uuid(0x0c);

inline client::sm::Values two_values() {
  client::sm::Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{1234})));
  return values;
}

template <class Request>
using Answer = std::optional<platform::Result<typename Request::Response, actask::RequestError>>;

struct ManagerSide {
  // 2024-08-28T12:30:45Z
  platform::ScopedWallClock wall{std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint{std::chrono::seconds(1724848245)})};
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  std::shared_ptr<FakeTransportService> transport = std::make_shared<FakeTransportService>(client_party(), clock);
  std::shared_ptr<FakeClusterDiscovery> discovery = std::make_shared<FakeClusterDiscovery>();
  std::vector<std::shared_ptr<NodeSim>> nodes;
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  vzk_runtime::UserCredentials creds{key_pair};
  client::dealer::api::Api api;
  std::optional<actask::TaskHandler<DealerManager>> manager;

  explicit ManagerSide(std::size_t capacity = 4000, client::OperationTimeouts timeouts = {});

  // Lets every operation actor end (held messages released), then stops the manager and waits
  // for its run's end: nothing stays parked when the runtime goes.
  ~ManagerSide();

  // Waits until every operation actor's run is over; its copies to the nodes are out by then.
  void wait_runs_over();

  [[nodiscard]] user_keypair::UserId user_id() const;

  ScheduleStoreValue store_request(client::sm::Values values, Uuid cluster = kCluster) const;
  ScheduleUpdateValue update_request(Uuid store_id, client::sm::Values values, Uuid cluster = kCluster) const;

  // Sends the request to the manager and waits, within the bound, for its answer. Compiled once,
  // in manager_fixture.cpp, for every request the manager takes.
  template <class Request>
  Answer<Request> ask(Request request);

  // Starts the request; the answer is taken later, e.g. after virtual time has passed.
  template <class Request>
  std::future<platform::Result<typename Request::Response, actask::RequestError>> start(Request request) {
    using Out = platform::Result<typename Request::Response, actask::RequestError>;
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    auto body = [](actask::TaskSender<DealerManager> s, Request r,
                   std::shared_ptr<std::promise<Out>> p) -> platform::Awaitable<void> {
      p->set_value(co_await std::move(s).send_and_receive(std::move(r)));
    };
    platform::spawn_on(rt, body(manager->sender.clone(), std::move(request), promise)).detach();
    return future;
  }

  // Steps virtual time from one pending deadline to the next until `done` holds; false if it
  // does not within the real-time bound. The steps do not wait for what a timer wakes, so time may
  // run past the moment that made `done` hold.
  template <class F>
  bool advance_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      if (clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) clock->advance_to_next();
    }
    return true;
  }

  // The compute-manager messages the party received, decoded.
  [[nodiscard]] std::vector<vzk_runtime::ComputeManagerMessage> compute_received(const PartyId& party) const;
};

}  // namespace manager_test
