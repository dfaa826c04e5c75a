// A store of 10,000 values over five simulated nodes, the client's dealer actor end to end, beside
// the work it cannot avoid measured in the same run: the conversion of the same values to shares,
// each party's map written in the fixed-width configuration and signed.
//
// The store's figure is the client's own time from the last node's blinding-factor shares to the
// last message of values handed to the transport. The other nodes' shares are handled before
// that window opens, and the time spent inside the transport's sends of the earlier messages of
// values (the simulated nodes checking and decoding them) is left out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "actask/task_end.h"
#include "client/managers/dealer/dealer_routing.h"
#include "client/managers/dealer/value_dealer.h"
#include "client/sm/default_state_machine_factory.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/tracing.h"
#include "ratios.h"
#include "testing/conversion_fixture.h"
#include "testing/node_sim/fake_transport_service.h"
#include "testing/node_sim/node_sim.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/manager/acceptor.h"

namespace {

namespace conversion = testing::support::conversion;
using basic_types::PartyId;
using basic_types::PartyMessage;
using client::dealer::StoreValueDealer;
using client::dealer::Uuid;
using testing::node_sim::FakeTransportService;
using testing::node_sim::NodeSim;
using vzk_runtime::TransportMessage;
using vzk_runtime::services::transport::SendResult;
using Clock = std::chrono::steady_clock;
using Inbound = PartyMessage<TransportMessage>;
using Outcome = platform::Result<Uuid, vzk_runtime::StoreValueError>;

constexpr std::size_t kValues = 10'000;
constexpr std::size_t kNodes = 5;
constexpr std::uint64_t kDegree = 1;
// The limit of each single wait, not of a whole store, which makes several waits in turn.
constexpr auto kBound = std::chrono::seconds(120);

// Half plain secrets, half non-zero ones (which take a blinding factor each).
std::unordered_map<std::string, ludra_value::ClearValue> make_values() {
  // Even indexes give negative plain secrets and odd ones positive non-zero secrets: index 0 holds
  // -1, index 1 holds 2. Starting v at 1 keeps zero away from the non-zero constructor, whose
  // result is unwrapped unchecked.
  std::unordered_map<std::string, ludra_value::ClearValue> values;
  for (std::size_t i = 0; i < kValues; ++i) {
    const auto v = static_cast<std::int64_t>(i) + 1;
    auto value = i % 2 == 0 ? ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(-v))
                            : ludra_value::new_secret_non_zero_integer(ludra_value::LudraInt(v)).value();
    values.emplace("value " + std::to_string(i), std::move(value));
  }
  return values;
}

// Built once, on the first call, and shared by the benchmarks. Storing and converting both consume
// their input, so callers copy this map first.
const std::unordered_map<std::string, ludra_value::ClearValue>& values() {
  static const auto v = make_values();
  return v;
}

PartyId client_party() { return PartyId::from_u64(1); }

// Runs a coroutine on the runtime and blocks the calling thread for its result. An empty result
// means that kBound passed; the coroutine is not cancelled then and may still finish later.
template <class T>
std::optional<T> run_on(platform::Runtime& rt, platform::Awaitable<T> body) {
  // Shared with the detached task, so that a task finishing after the timeout still has a live
  // promise to write to.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The coroutine takes its state as parameters, which are kept in its frame. Captures would live
  // in the lambda object, which is gone once this function returns.
  auto waiter = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(rt, waiter(std::move(body), promise)).detach();
  if (future.wait_for(kBound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A void body has no value to tell finishing from timing out, so it is wrapped to yield true.
bool run_on(platform::Runtime& rt, platform::Awaitable<void> body) {
  auto wrapped = [](platform::Awaitable<void> b) -> platform::Awaitable<bool> {
    co_await std::move(b);
    co_return true;
  };
  return run_on(rt, wrapped(std::move(body))).has_value();
}

// While closed, keeps the nodes' messages to the client instead of routing them.
class GateAcceptor final : public vzk_runtime::manager::Acceptor<Inbound> {
 public:
  using Error = vzk_runtime::manager::AcceptError<Inbound>;
  using Held = PartyMessage<vzk_runtime::DealerManagerMessage>;
  explicit GateAcceptor(std::shared_ptr<client::dealer::DealerRouting> routing) : routing_(std::move(routing)) {}

  platform::Awaitable<platform::Result<void, Error>> accept(Inbound message) override {
    const auto* dealer = message.message.get_if<TransportMessage::Dealer>();
    // A message of another kind goes back inside the error, so the caller still has it.
    if (!dealer) co_return platform::fail(Error::not_matched(std::move(message)));
    Held held(message.party, *dealer);
    {
      // The lock's scope ends before the co_await below. A coroutine may resume on another thread,
      // and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      if (closed_) {
        held_.push_back(std::move(held));
        // A held message counts as accepted: the sender sees success although the routing has not
        // seen it yet.
        co_return platform::Result<void, Error>{};
      }
    }
    co_await routing_->handle(std::move(held));
    co_return platform::Result<void, Error>{};
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Opens the gate and gives what it kept.
  std::vector<Held> open() {
    // Opening and emptying happen under one lock, so a message arriving meanwhile is either in the
    // returned list or routed, not left behind in held_.
    std::lock_guard lock(mutex_);
    closed_ = false;
    return std::exchange(held_, {});
  }

 private:
  std::shared_ptr<client::dealer::DealerRouting> routing_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Held> held_;
};

// True just for a compute message holding a store-value action that holds a state machine message.
// Each level is tested before the next is read, and the contents of the innermost message are not
// looked at.
bool carries_values(const TransportMessage& message) {
  const auto* compute = message.compute();
  if (!compute) return false;
  const auto* action = compute->get_if<vzk_runtime::ComputeManagerMessage::StoreValue>();
  return action && action->message.get_if<vzk_runtime::StoreValueComputeMessage::StateMachine>() != nullptr;
}

// The simulated transport, timing the client's sends of values: when the last one is handed over,
// and how long the earlier ones spent inside the transport (with the nodes).
class TimingTransport final : public vzk_runtime::services::transport::TransportService {
 public:
  explicit TimingTransport(std::shared_ptr<FakeTransportService> inner) : inner_(std::move(inner)) {}

  // Has to run before each store: the send count, the time inside and the end mark all belong to a
  // single store.
  void reset() {
    std::lock_guard lock(mutex_);
    sends_ = 0;
    inside_ = {};
    last_.reset();
  }
  // The end of the window and the time the earlier sends spent inside the transport.
  std::optional<std::pair<Clock::time_point, Clock::duration>> window_end() {
    std::lock_guard lock(mutex_);
    // Empty until kNodes sends of values have been counted since the last reset.
    if (!last_) return std::nullopt;
    return std::pair{*last_, inside_};
  }

  // Calls are counted, not deliveries: a batch with values for several parties is one send. The
  // window therefore closes only if the values go out in at least kNodes calls.
  platform::Awaitable<SendResult> send_many(std::vector<Delivery> messages) override {
    // Taken before anything else, so that the last send's own time in the transport falls outside
    // the window.
    const auto entered = Clock::now();
    bool values = false;
    // Decided before the messages are moved into the inner transport, as they cannot be read
    // afterwards.
    for (const auto& d : messages) values = values || carries_values(d.second);
    if (values) {
      std::lock_guard lock(mutex_);
      if (++sends_ == kNodes) last_ = entered;
    }
    auto sent = co_await inner_->send_many(std::move(messages));
    if (values) {
      std::lock_guard lock(mutex_);
      // Sends one to four add their time here. Once the fifth has entered, last_ is set and
      // nothing more is added, neither by the fifth nor by an earlier send still on its way back.
      if (!last_) inside_ += Clock::now() - entered;
    }
    co_return sent;
  }
  // Goes through send_many, so that single sends are timed and counted by the same code.
  platform::Awaitable<SendResult> send_one(PartyId party, const TransportMessage& message) override {
    std::vector<Delivery> one;
    one.emplace_back(std::move(party), message);
    co_return co_await send_many(std::move(one));
  }

 private:
  std::shared_ptr<FakeTransportService> inner_;
  std::mutex mutex_;
  std::size_t sends_ = 0;
  Clock::duration inside_{};
  std::optional<Clock::time_point> last_;
};

// Counts the dealer's notes that a node's shares were taken while others are still missing.
class SharesTaken final : public platform::tracing::Recorder {
 public:
  [[nodiscard]] platform::tracing::Level min_level() const override { return platform::tracing::Level::Info; }
  void record(const platform::tracing::Event& event) override {
    // Matched on the exact text. If the dealer's wording changes, no note is counted and wait_for
    // gives up after kBound.
    if (event.message != "The node is still waiting more blinding factors shares.") return;
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so notes counted before this call are not missed,
    // and a spurious wakeup does not end the wait.
    return changed_.wait_for(lock, kBound, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// One client and its simulated nodes, kept for all the stores of a benchmark. The members are
// initialised in declaration order and later ones use earlier ones: the clock goes to the runtime
// and the fake transport, the fake into the timing transport, the registries into the routing, and
// the routing into the gate.
template <math::SafePrime P>
struct Cluster {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = conversion::make_parties(kNodes);
  std::shared_ptr<FakeTransportService> fake = std::make_shared<FakeTransportService>(client_party(), clock);
  std::shared_ptr<TimingTransport> transport = std::make_shared<TimingTransport>(fake);
  vzk_runtime::registry::ActionRegistry<StoreValueDealer> store;
  vzk_runtime::registry::ActionRegistry<client::dealer::UpdateValueDealer> update;
  std::shared_ptr<client::dealer::DealerRouting> routing =
      std::make_shared<client::dealer::DealerRouting>("DealerManager<bench>", store.clone(), update.clone());
  std::shared_ptr<GateAcceptor> gate = std::make_shared<GateAcceptor>(routing);
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  vzk_runtime::UserCredentials credentials{key_pair};
  std::uint32_t next_id = 0;
  std::string failure;

  // A node that cannot be created is reported through failure and leaves the cluster half built,
  // so failure has to be checked before store_once is called.
  Cluster() {
    for (const auto& party : parties) {
      auto node = NodeSim::create({party, parties, P::tag, kDegree, 0x5eed});
      if (!node) {
        failure = node.error().to_string();
        return;
      }
      fake->add_node(std::make_shared<NodeSim>(std::move(*node)));
    }
    // The nodes' answers reach the client through the gate, which is what lets store_once hold
    // them back.
    fake->set_client_acceptors({gate});
  }

  // The counter fills bytes 0 to 3, lowest byte first, so ids do not repeat within a cluster: 258
  // gives 2, 1, 0, 0. Bytes 6 and 8 carry the version 4 and variant marks of a random UUID.
  Uuid fresh_id() {
    Uuid id{};
    const auto n = ++next_id;
    for (std::size_t i = 0; i < 4; ++i) id.data[i] = static_cast<std::uint8_t>(n >> (8 * i));
    id.data[6] = 0x40;
    id.data[8] = 0x80;
    return id;
  }

  // One store; the client's time in the window, or the reason it failed.
  platform::Result<Clock::duration, std::string> store_once(std::unordered_map<std::string, ludra_value::ClearValue> values) {
    const Uuid id = fresh_id();
    vzk_runtime::InputTypes inputs;
    // The types are read now because the values themselves are moved into the dealer below.
    for (const auto& [name, value] : values) inputs.emplace(name, value.to_type());

    auto [tx, rx] = platform::oneshot::channel<Outcome>();
    auto factory = std::make_unique<client::sm::DefaultStateMachineFactory<P>>();
    if (!factory->initialize(client_party(), kDegree, parties)) return platform::fail(std::string("factory"));
    std::optional<actask::TaskStatusHandler> status;
    // Moves the reply channel, the values and the factory into the dealer, so it can be called
    // only once.
    auto builder = [&](const actask::TaskHandler<StoreValueDealer>& h) {
      // The handler is at hand only while the dealer is being built, so its status is kept here
      // for the wait at the end of the store.
      status.emplace(h.status_handler.clone());
      auto config = StoreValueDealer::Config::make(h.clone(), transport, client_party(), parties);
      actask::Reply<Outcome> reply(std::move(tx), "schedule", actask::CallerLocation::current());
      return StoreValueDealer(id, std::move(config), std::move(reply), std::move(values), std::move(factory),
                              credentials);
    };
    {
      auto guard = rt.enter();
      auto spawned = run_on(rt, store.spawn_registered_action(id, builder));
      if (!spawned || !spawned->has_value()) return platform::fail(std::string("spawn"));
    }

    // The schedule: every node's shares are kept at the gate.
    gate->close();
    // Done before any share can reach the dealer, so that no send of this store is lost to the
    // reset and none of the previous store is counted.
    transport->reset();
    auto schedule = vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
        credentials, {id, inputs, {}, {}});
    if (!schedule) return platform::fail(std::string("schedule"));
    TransportMessage message(vzk_runtime::ComputeManagerMessage::schedule(std::move(*schedule)));
    std::vector<FakeTransportService::Delivery> deliveries;
    for (const auto& party : parties) deliveries.emplace_back(party, message);
    // Goes straight to the fake transport, past the timing one. The count of shares just below
    // relies on the nodes having answered by the time this send completes.
    auto scheduled = run_on(rt, fake->send_many(std::move(deliveries)));
    if (!scheduled || !scheduled->has_value()) return platform::fail(std::string("schedule not sent"));
    // From here on the shares are handed to the routing directly, in the order in which they were
    // held.
    auto shares = gate->open();
    if (shares.size() != kNodes) return platform::fail("shares from " + std::to_string(shares.size()) + " nodes");

    // All but the last node's shares, handled before the window opens.
    auto taken = std::make_shared<SharesTaken>();
    // Installed before the first share is handled, so that no note can be missed.
    auto previous = platform::tracing::set_recorder(taken);
    for (std::size_t i = 0; i + 1 < shares.size(); ++i) {
      if (!run_on(rt, routing->handle(std::move(shares[i])))) return platform::fail(std::string("routing"));
    }
    // Handing shares to the routing does not show that the dealer has processed them, so its notes
    // are awaited: with five nodes, four. Without this, work on the earlier shares could run into
    // the window.
    const bool ready = taken->wait_for(kNodes - 1);
    // The former recorder returns before the window opens, so counting notes is not part of the
    // measured time.
    platform::tracing::set_recorder(std::move(previous));
    if (!ready) return platform::fail(std::string("earlier shares not taken"));

    // Shared with the coroutine, which may outlive this call if run_on gives up on it.
    auto opened = std::make_shared<Clock::time_point>();
    // Reads the clock on the runtime, right before the last shares are handled, so the hop from
    // this thread is left out of the window.
    auto last = [](std::shared_ptr<client::dealer::DealerRouting> r, GateAcceptor::Held held,
                   std::shared_ptr<Clock::time_point> at) -> platform::Awaitable<void> {
      *at = Clock::now();
      co_await r->handle(std::move(held));
    };
    if (!run_on(rt, last(routing, std::move(shares.back()), opened))) return platform::fail(std::string("routing"));

    auto waiting = [](platform::oneshot::Receiver<Outcome> r) -> platform::Awaitable<std::optional<Outcome>> {
      co_return co_await r.recv();
    };
    auto answer = run_on(rt, waiting(std::move(rx)));
    // Three layers are unwrapped in turn: no answer within kBound, a channel that ended without a
    // reply, and then the outcome of the store itself.
    if (!answer || !*answer) return platform::fail(std::string("no answer"));
    if (!**answer) return platform::fail((*answer)->error().to_string());
    // Waits for the dealer to end, so that its remaining work does not overlap the next store.
    if (status) run_on(rt, actask::wait_task_end(std::move(*status)));
    auto end = transport->window_end();
    if (!end) return platform::fail(std::string("values not sent"));
    // If the window opens at 0 ms, the fifth send enters at 26 ms and the four earlier ones spent
    // 3 ms each inside the transport, the result is 26 - 0 - 12 = 14 ms.
    return end->first - *opened - end->second;
  }
};

template <math::SafePrime P>
void store_over_nodes(benchmark::State& state) {
  // One cluster per prime, built on the first call and kept for later ones, so creating the nodes
  // is not part of any iteration's time.
  static Cluster<P> cluster;
  if (!cluster.failure.empty()) {
    state.SkipWithError(cluster.failure.c_str());
    return;
  }
  for (auto _ : state) {
    auto copy = values();
    auto took = cluster.store_once(std::move(copy));
    if (!took) {
      state.SkipWithError(took.error().c_str());
      return;
    }
    // With manual timing this is the sole time the library sees; the copy, the schedule and the
    // earlier shares do not count.
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
  }
  // Counts values rather than stores: ten iterations give 100,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// What the reference needs besides the values: a sharer for the same number of nodes and the same
// degree, signing credentials, and blinding factors prepared once.
template <math::SafePrime P>
struct Reference {
  shamir::ShamirSecretSharer<P> sharer = conversion::make_sharer<P>(kNodes, kDegree);
  ludra_value::BlindingFactors<P> factors;
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  vzk_runtime::UserCredentials credentials{key_pair};

  Reference() {
    std::unordered_map<std::string, std::size_t> counts;
    // The factors are made per value name, as many as the value has non-zero leaves, so names and
    // counts must come from the same map that is converted later.
    for (const auto& [name, value] : values()) counts[name] = conversion::non_zero_leaf_count(value);
    conversion::Rng rng(3);
    factors = conversion::blinding_factors<P>(sharer, counts, rng);
  }
};

// Reference: conversion, each party's map encoded and signed as the message the node gets.
template <math::SafePrime P>
void conversion_encoding_signing(benchmark::State& state) {
  static const Reference<P> ref;
  using Signed = vzk_runtime::AuthenticationMessage<vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage>;
  for (auto _ : state) {
    // The conversion consumes both the values and the factors. Their copies are made with the
    // timer stopped, so that just the unavoidable work is timed.
    state.PauseTiming();
    auto copy = values();
    auto factors = ref.factors;
    state.ResumeTiming();
    auto jar = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(copy), ref.sharer,
                                                                            std::move(factors));
    if (!jar) {
      state.SkipWithError("conversion failed");
      return;
    }
    // One map for each party, encoded and signed one after another on this thread.
    for (const auto& [party, map] : jar->elements()) {
      auto encoded = ludra_value::EncodableWithP<P>::encode(map);
      auto signed_message = Signed::create(
          ref.credentials, vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage::set_values(
                               std::move(encoded.value())));
      // Keeps the compiler from dropping the signing, whose result is otherwise unused.
      benchmark::DoNotOptimize(signed_message);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// Wall-clock time here, because the store's manual time is also taken from a wall clock; CPU time
// would not be comparable.
BENCHMARK(conversion_encoding_signing<math::U64SafePrime>)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed because the library would otherwise choose it from the manual time, which
// leaves out most steps of a store.
BENCHMARK(store_over_nodes<math::U64SafePrime>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(conversion_encoding_signing<math::U256SafePrime>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(store_over_nodes<math::U256SafePrime>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

// Runs the benchmarks first and prints the ratios only if that succeeded. The names given to
// print_ratio repeat those registered above, so a renamed benchmark has to be renamed here too.
int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  if (int rc = bench::run(argc, argv, reporter); rc != 0) return rc;
  reporter.print_ratio("store 10,000 values over 5 nodes (64-bit)", "store_over_nodes<math::U64SafePrime>",
                       "conversion_encoding_signing<math::U64SafePrime>", "<= 1.3");
  reporter.print_ratio("store 10,000 values over 5 nodes (256-bit)", "store_over_nodes<math::U256SafePrime>",
                       "conversion_encoding_signing<math::U256SafePrime>", "<= 1.3");
  return 0;
}
