#pragma once

// A client party with its key, three nodes, signed requests built as the client builds them, an
// acceptor that records what reaches the client, and bounded waits on the runtime.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basic_types/party_message.h"
#include "encoding/codec.h"
#include "ludra_value/clear.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/wall_clock.h"
#include "testing/conversion_fixture.h"
#include "testing/node_sim/node_sim.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"

namespace node_sim_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using testing::node_sim::NodeSim;
using testing::node_sim::NodeSimConfig;
using testing::node_sim::Outgoing;
using vzk_runtime::AuthenticationMessage;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::DealerManagerMessage;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;
using Bytes = std::vector<std::uint8_t>;
using Values = std::unordered_map<std::string, ClearValue>;

// 2024-08-28T12:30:45Z
inline const platform::WallClock::TimePoint kNow{std::chrono::seconds(1724848245)};
inline const PartyId kClient = PartyId::from_u64(7);
inline const std::vector<PartyId> kNodes = ::testing::support::conversion::make_parties(3);
inline constexpr std::uint64_t kSeed = 0x5eed;

inline Uuid uuid(std::uint8_t b) {
  Uuid id{};
  for (auto& byte : id.data) byte = b;
  return id;
}

inline vzk_runtime::UserCredentials credentials(std::string_view seed = "client") {
  return vzk_runtime::UserCredentials(
      *user_keypair::PublicPrivateKey::generate_from_seed(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size())));
}

inline std::vector<std::shared_ptr<NodeSim>> make_nodes(math::EncodedModulo prime) {
  std::vector<std::shared_ptr<NodeSim>> nodes;
  for (const auto& party : kNodes) {
    auto node = NodeSim::create(NodeSimConfig{party, kNodes, prime, 1, kSeed});
    EXPECT_TRUE(node) << node.error().to_string();
    nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
  }
  return nodes;
}

// The values stored in the end-to-end cases: a secret, a non-zero secret, a blob, a public
// integer and an array of three non-zero secrets.
inline Values sample_values() {
  auto nz = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("non zero", nz(9));
  std::vector<std::uint8_t> blob(40);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(3 * i + 1);
  values.emplace("blob", ClearValue::new_secret_blob(std::move(blob)));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{1234})));
  values.emplace("array",
                 ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {nz(-3), nz(4), nz(5)}).value());
  return values;
}

inline vzk_runtime::InputTypes types_of(const Values& values) {
  vzk_runtime::InputTypes types;
  for (const auto& [name, value] : values) types.emplace(name, value.to_type());
  return types;
}

inline TransportMessage schedule_store(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                       const Values& values) {
  auto signed_request =
      AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(creds, {id, types_of(values), {}, {}});
  EXPECT_TRUE(signed_request);
  return TransportMessage(ComputeManagerMessage::schedule(std::move(*signed_request)));
}

inline TransportMessage schedule_update(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                        const Values& values) {
  auto signed_request =
      AuthenticationMessage<vzk_runtime::ScheduleUpdateValue>::create(creds, {id, types_of(values), uuid(0xee), {}});
  EXPECT_TRUE(signed_request);
  return TransportMessage(ComputeManagerMessage::schedule(std::move(*signed_request)));
}

// The store family's dealer message of a node's answer, with its action id; null for any other.
inline const vzk_runtime::ActionMessage<vzk_runtime::StoreValueDealerMessage>* store_answer(
    const TransportMessage& message) {
  const auto* dealer = message.get_if<TransportMessage::Dealer>();
  return dealer ? dealer->get_if<DealerManagerMessage::StoreValue>() : nullptr;
}

// Takes the messages of the dealer case and records them with their sender; hands back the rest.
class RecordingAcceptor final : public vzk_runtime::manager::Acceptor<basic_types::PartyMessage<TransportMessage>> {
 public:
  using Inbound = basic_types::PartyMessage<TransportMessage>;
  using Error = vzk_runtime::manager::AcceptError<Inbound>;

  explicit RecordingAcceptor(TransportMessage::Case taken = TransportMessage::Dealer) : taken_(taken) {}

  platform::Awaitable<platform::Result<void, Error>> accept(Inbound message) override {
    if (message.message.tag() != taken_) co_return platform::fail(Error::not_matched(std::move(message)));
    std::lock_guard lock(mutex_);
    taken_messages_.push_back(std::move(message));
    co_return platform::Result<void, Error>{};
  }

  std::vector<Inbound> taken() const {
    std::lock_guard lock(mutex_);
    return taken_messages_;
  }

 private:
  TransportMessage::Case taken_;
  mutable std::mutex mutex_;
  std::vector<Inbound> taken_messages_;
};

inline constexpr std::chrono::milliseconds kWaitBound{10000};

// Runs `body` on the runtime; a body not done within the bound fails the test with `what`, is
// cancelled and its end waited for, so that nothing is left waiting when the runtime goes. False
// when it did not finish in time. Untyped, so that each test program compiles it once.
inline bool run_bounded(platform::Runtime& rt, platform::Awaitable<void> body, std::string_view what,
                        std::chrono::milliseconds bound) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  auto waiter = [](platform::JoinHandle<void> h, std::shared_ptr<std::promise<void>> p) -> platform::Awaitable<void> {
    auto joining = h.join();
    (void)co_await std::move(joining);
    p->set_value();
  };
  auto inner = platform::spawn_on(rt, std::move(body));
  const platform::AbortHandle abort = inner.abort_handle();
  auto outer = platform::spawn_on(rt, waiter(std::move(inner), ended));
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << what << ": not done within " << bound.count() << " ms";
    abort.abort();
    if (future.wait_for(bound) != std::future_status::ready) ADD_FAILURE() << what << ": cancelled wait did not end";
    return false;
  }
  std::move(outer).detach();
  return true;
}

// The value of `body` run as `run_bounded` runs it; a body that ends abnormally fails the test too.
template <class T>
std::optional<T> run_within(platform::Runtime& rt, platform::Awaitable<T> body, std::string_view what,
                            std::chrono::milliseconds bound = kWaitBound) {
  auto out = std::make_shared<std::optional<T>>();
  auto keep = [](platform::Awaitable<T> b, std::shared_ptr<std::optional<T>> o) -> platform::Awaitable<void> {
    T value = co_await std::move(b);
    o->emplace(std::move(value));
  };
  if (!run_bounded(rt, keep(std::move(body), out), what, bound)) return std::nullopt;
  if (!*out) {
    ADD_FAILURE() << what << ": task ended abnormally";
    return std::nullopt;
  }
  return std::move(*out);
}

// For conditions with no awaitable signal: true once `predicate` holds, false after the bound.
template <class Predicate>
bool eventually_true(Predicate predicate, std::chrono::milliseconds bound = kWaitBound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace node_sim_test
