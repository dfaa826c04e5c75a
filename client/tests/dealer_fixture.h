#pragma once

// A small scripted cluster for the dealer actors: a transport fake that records what the client
// sends and hands the client's own copies back through the routing, as the real transport does;
// nodes' blinding-factor shares; a virtual clock; bounded waits.

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "actask/task_end.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/value_dealer.h"
#include "client/sm/default_state_machine_factory.h"
#include "encoding/codec.h"
#include "platform/oneshot.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/conversion_fixture.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"

namespace client_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using basic_types::PartyMessage;
using client::dealer::StoreValueDealer;
using client::dealer::UpdateValueDealer;
using client::dealer::Uuid;
using vzk_runtime::TransportMessage;
using vzk_runtime::services::transport::SendResult;
using vzk_runtime::services::transport::TransportService;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::chrono::milliseconds kBound{10000};

inline PartyId client_party() { return PartyId::from_u64(1); }

inline Uuid action_uuid(std::uint8_t seed) {
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(seed * 16 + i);
  id.data[6] = 0x40 | (id.data[6] & 0x0f);  // version 4
  id.data[8] = 0x80 | (id.data[8] & 0x3f);
  return id;
}

// Runs `body` on the runtime and waits for it, failing the test after `bound` of real time.
template <class T>
std::optional<T> run_within(platform::Runtime& rt, platform::Awaitable<T> body, std::chrono::milliseconds bound = kBound) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto waiter = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  auto task = platform::spawn_on(rt, waiter(std::move(body), promise));
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "not done within " << bound.count() << " ms";
    // Cancelled and waited for, so that nothing of it is left waiting when the runtime goes.
    task.abort();
    auto ended = std::make_shared<std::promise<void>>();
    auto joining = [](platform::JoinHandle<void> h, std::shared_ptr<std::promise<void>> p) -> platform::Awaitable<void> {
      (void)co_await h.join();
      p->set_value();
    };
    platform::spawn_on(rt, joining(std::move(task), ended)).detach();
    if (ended->get_future().wait_for(bound) != std::future_status::ready) ADD_FAILURE() << "cancelled wait did not end";
    return std::nullopt;
  }
  return future.get();
}

// A message as the client's transport reads it off the wire; the codec's walk over every message
// kind is compiled once, in dealer_fixture.cpp.
platform::Result<TransportMessage, encoding::codec::DecodeError> decode_transport(std::span<const std::uint8_t> bytes);

inline void run_within(platform::Runtime& rt, platform::Awaitable<void> body) {
  auto wrapped = [](platform::Awaitable<void> b) -> platform::Awaitable<int> {
    co_await std::move(b);
    co_return 0;
  };
  (void)run_within(rt, wrapped(std::move(body)));
}

// Records every delivery; hands the client's own copies to the routing; can hold sends until
// released so that a test can keep an actor busy.
class RecordingTransport final : public TransportService {
 public:
  void set_routing(std::shared_ptr<client::dealer::DealerRouting> routing) { routing_ = std::move(routing); }

  platform::Awaitable<SendResult> send_many(std::vector<Delivery> messages) override;
  platform::Awaitable<SendResult> send_one(PartyId party, const TransportMessage& message) override;

  void hold_sends(bool on) { holding_ = on; }
  void release_held();
  std::vector<Delivery> deliveries() const;
  // Waits (bounded) until at least `n` deliveries are recorded.
  bool wait_deliveries(std::size_t n);
  // The deliveries to `party`, as the message codec writes them.
  std::vector<Bytes> bytes_to(const PartyId& party) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<platform::oneshot::Sender<bool>> held_;
  std::atomic<bool> holding_{false};
  std::shared_ptr<client::dealer::DealerRouting> routing_;
};

// Each node's blinding-factor shares for `values`, as it would send them.
template <math::SafePrime P>
std::vector<std::pair<PartyId, vzk_sm::EncodedBlindingFactorShares>> node_shares(
    const shamir::ShamirSecretSharer<P>& sharer, const client::sm::Values& values, std::uint64_t seed) {
  namespace conversion = ::testing::support::conversion;
  conversion::Rng rng(seed);
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& [name, value] : values) counts[name] = conversion::non_zero_leaf_count(value);
  auto factors = conversion::blinding_factors<P>(sharer, counts, rng);
  std::vector<std::pair<PartyId, vzk_sm::EncodedBlindingFactorShares>> out;
  for (auto& [party, map] : std::move(factors).into_elements()) {
    vzk_sm::EncodedBlindingFactorShares encoded;
    for (const auto& [name, list] : map) {
      auto& tuples = encoded[name];
      for (const auto& tuple : list) tuples.push_back(tuple.encode());
    }
    out.emplace_back(std::move(party), std::move(encoded));
  }
  return out;
}

}  // namespace client_test

namespace client_test {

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

template <class Dealer>
struct DealerTraits;

template <>
struct DealerTraits<StoreValueDealer> {
  using Error = vzk_runtime::StoreValueError;
  using NodeMessage = vzk_runtime::StoreValueDealerMessage;
  using StateMachineMessage = vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage;
};

template <>
struct DealerTraits<UpdateValueDealer> {
  using Error = vzk_runtime::UpdateValueError;
  using NodeMessage = vzk_runtime::UpdateValueDealerMessage;
  using StateMachineMessage = vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineMessage;
};

// The client side of a three-node cluster on virtual time.
template <math::SafePrime P>
struct Cluster {
  using Registry = vzk_runtime::registry::ActionRegistry<StoreValueDealer>;
  using UpdateRegistry = vzk_runtime::registry::ActionRegistry<UpdateValueDealer>;

  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  Registry store;
  UpdateRegistry update;
  std::shared_ptr<client::dealer::DealerRouting> routing =
      std::make_shared<client::dealer::DealerRouting>("DealerManager<test>", store.clone(), update.clone());
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  std::shared_ptr<const shamir::ShamirSecretSharer<P>> sharer;
  std::vector<actask::TaskHandler<StoreValueDealer>> stores;
  std::vector<actask::TaskHandler<UpdateValueDealer>> updates;

  Cluster() { transport->set_routing(routing); }

  // Stops every dealer spawned here and waits until each one's run is over (its watchdog and
  // start bound with it), so that nothing is left waiting when the runtime goes.
  ~Cluster() {
    transport->hold_sends(false);
    transport->release_held();
    for (auto& h : stores) (void)h.stop();
    for (auto& h : updates) (void)h.stop();
    for (auto& h : stores) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
    for (auto& h : updates) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
  }

  // Waits until every dealer spawned here has ended on its own; the nodes' copies of an outcome
  // that a dealer reports itself are sent in the background and are out by then.
  void wait_runs_over() {
    for (auto& h : stores) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
    for (auto& h : updates) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
  }

  std::unique_ptr<client::sm::DefaultStateMachineFactory<P>> factory() {
    auto made = std::make_unique<client::sm::DefaultStateMachineFactory<P>>();
    EXPECT_TRUE(made->initialize(client_party(), 1, parties).has_value());
    sharer = made->secret_sharer();
    return made;
  }

  // Spawns the dealer under `id` and gives the caller's end of its reply.
  template <class Dealer>
  platform::oneshot::Receiver<platform::Result<Uuid, typename DealerTraits<Dealer>::Error>> spawn(
      Uuid id, client::sm::Values values) {
    using Outcome = platform::Result<Uuid, typename DealerTraits<Dealer>::Error>;
    auto [tx, rx] = platform::oneshot::channel<Outcome>();
    auto made = factory();
    std::optional<actask::TaskHandler<Dealer>> kept;
    auto builder = [&](const actask::TaskHandler<Dealer>& h) {
      kept.emplace(h.clone());
      auto config = Dealer::Config::make(h.clone(), transport, client_party(), parties);
      actask::Reply<Outcome> reply(std::move(tx), "schedule", actask::CallerLocation::current());
      if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
        return Dealer(id, std::move(config), std::move(reply), values, std::move(made),
                      vzk_runtime::UserCredentials(key_pair));
      } else {
        return Dealer(id, std::move(config), std::move(reply), values, *made, vzk_runtime::UserCredentials(key_pair));
      }
    };
    auto guard = rt.enter();
    platform::Awaitable<platform::Result<void, vzk_runtime::registry::AlreadySpawnedError>> spawning = [&] {
      if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
        return store.spawn_registered_action(id, builder);
      } else {
        return update.spawn_registered_action(id, builder);
      }
    }();
    auto spawned = run_within(rt, std::move(spawning));
    EXPECT_TRUE(spawned && spawned->has_value());
    if (kept) {
      if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
        stores.push_back(std::move(*kept));
      } else {
        updates.push_back(std::move(*kept));
      }
    }
    return std::move(rx);
  }

  // A node's message to the client's dealer side, through the routing as the dealer manager does.
  void deliver(const PartyId& from, vzk_runtime::DealerManagerMessage message) {
    run_within(rt, routing->handle(PartyMessage<vzk_runtime::DealerManagerMessage>(from, std::move(message))));
  }

  template <class Dealer>
  void send_shares(const PartyId& from, Uuid id, vzk_sm::EncodedBlindingFactorShares shares) {
    using Traits = DealerTraits<Dealer>;
    auto step = Traits::StateMachineMessage::set_blinding_factors(std::move(shares));
    deliver(from, vzk_runtime::DealerManagerMessage::action(
                      id, Traits::NodeMessage::template make<Traits::NodeMessage::StateMachine>(std::move(step))));
  }

  template <class Dealer>
  void send_result(const PartyId& from, Uuid id, platform::Result<Uuid, typename DealerTraits<Dealer>::Error> outcome) {
    using Traits = DealerTraits<Dealer>;
    deliver(from, vzk_runtime::DealerManagerMessage::action(
                      id, typename Traits::NodeMessage(vzk_runtime::ActionResult<Uuid, typename Traits::Error>(
                              std::move(outcome)))));
  }

  // The caller's answer, waited for within the bound.
  template <class T>
  std::optional<T> answer(platform::oneshot::Receiver<T> rx) {
    auto waiting = [](platform::oneshot::Receiver<T> r) -> platform::Awaitable<std::optional<T>> {
      co_return co_await r.recv();
    };
    auto got = run_within(rt, waiting(std::move(rx)));
    if (!got) return std::nullopt;
    return std::move(*got);
  }
};

}  // namespace client_test
