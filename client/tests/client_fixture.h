#pragma once

// A client built as the client builds itself, over three simulated nodes: the node-sim transport
// hands every message for the client to the client's own router as bytes, so that the router and
// both managers' acceptors are the ones construction wired. Virtual time and a fixed wall clock
// keep signatures and the nodes' timestamp checks in agreement.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actask/task_end.h"
#include "client/actor_ends.h"
#include "client/client.h"
#include "client/fault_filter.h"
#include "encoding/codec.h"
#include "node_cluster_fixture.h"
#include "test_support.h"
#include "platform/wall_clock.h"
#include "testing/node_sim/fake_cluster_discovery.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"

namespace client_ops_test {

using namespace client_test;
using client::TavrixClient;
using testing::node_sim::FakeClusterDiscovery;
using testing::node_sim::Mode;
using vzk_runtime::router::VZKRouter;
using Inbound = basic_types::PartyMessage<TransportMessage>;

inline const Uuid kCluster = action_uuid(0x0c);

// Hands each message for the client to the router as the transport would: its sender and bytes.
class ToRouter final : public vzk_runtime::manager::Acceptor<Inbound> {
 public:
  using Error = vzk_runtime::manager::AcceptError<Inbound>;
  explicit ToRouter(actask::TaskSender<VZKRouter> router) : router_(std::move(router)) {}

  platform::Awaitable<platform::Result<void, Error>> accept(Inbound message) override;

  void close() { closing_.store(true); }

  // The messages held back by the filter's delay and not yet handed on.
  [[nodiscard]] std::size_t delayed() const { return delayed_.load(); }

  // A test's loss or delay of the nodes' messages on their way to the router; none when unset.
  void set_filter(std::function<client::fault_filter::Verdict()> filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
  }

 private:
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  actask::TaskSender<VZKRouter> router_;
  std::function<client::fault_filter::Verdict()> filter_;
  std::atomic<std::size_t> delayed_{0};
};

client::sm::Values two_values();

struct ClientSide {
  // A fresh home: usage tracking is off unless a test writes its configuration.
  client_metrics::test::TempHome home;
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
  client::ActorEnds ends;
  std::shared_ptr<ToRouter> to_router;
  std::optional<TavrixClient> client;
  std::optional<client::result::ComputeEventReceiver> events;

  // Without `metrics`, usage tracking is off.
  // Tracking as `configuration` sets it, towards `endpoint`; off without one.
  explicit ClientSide(const char* configuration = nullptr, std::string endpoint = {});

  // Lets held messages go, then stops the managers and the router and waits for each run's end,
  // the operation actors' runs included: nothing stays parked on the clock when the runtime goes.
  ~ClientSide();

  // Waits, with the router still running, until every operation and result actor's run is over:
  // a run that ends on a message still on its way would not end once the router has stopped.
  void wait_runs_over();

  [[nodiscard]] user_keypair::UserId user_id() const;

  // Starts `body` on the runtime; its result is taken later.
  template <class T>
  std::future<T> start(platform::Awaitable<T> body) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
      p->set_value(co_await std::move(b));
    };
    platform::spawn_on(rt, task(std::move(body), promise)).detach();
    return future;
  }

  // Steps virtual time from one deadline to the next until `future` is ready, within the bound.
  template <class T>
  std::optional<T> drive(std::future<T> future) {
    const auto limit = std::chrono::steady_clock::now() + kBound;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "not done within " << kBound.count() << " ms";
        return std::nullopt;
      }
      if (clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) clock->advance_to_next();
    }
    return future.get();
  }

  // The signed schedules of one case that reached the party, decoded.
  template <class Schedule>
  std::vector<vzk_runtime::AuthenticationMessage<Schedule>> schedules(const PartyId& party,
                                                                      vzk_runtime::ComputeManagerMessage::Case which) {
    std::vector<vzk_runtime::AuthenticationMessage<Schedule>> out;
    for (const auto& bytes : transport->received(party)) {
      auto message = decode_transport(bytes);
      EXPECT_TRUE(message);
      if (!message || !message->compute() || message->compute()->tag() != which) continue;
      out.push_back(std::get<vzk_runtime::AuthenticationMessage<Schedule>>(message->compute()->cases()));
    }
    return out;
  }
};

// What has come of an operation so far: nothing yet, or its error's text ("ok" for a success).
using Poll = std::function<std::optional<std::string>()>;

template <class T>
Poll poll(std::future<T> future) {
  auto pending = std::make_shared<std::future<T>>(std::move(future));
  auto text = std::make_shared<std::optional<std::string>>();
  return [pending, text]() -> std::optional<std::string> {
    if (!*text && pending->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      auto outcome = pending->get();
      if (outcome) {
        *text = "ok";
      } else if constexpr (requires { outcome.error().to_string(); }) {
        *text = outcome.error().to_string();
      } else {
        *text = vzk_runtime::to_string(outcome.error());
      }
    }
    return *text;
  };
}

}  // namespace client_ops_test
