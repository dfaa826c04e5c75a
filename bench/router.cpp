// Inbound routing rate: small Dealer envelopes from 8 senders go through the router into a dealer
// manager's queue, which the manager drains, beside the message codec decoding the same payloads
// alone on one thread, measured in the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "actask/spawn.h"
#include "basic_types/party_message.h"
#include "encoding/codec.h"
#include "platform/runtime.h"
#include "ratios.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"

namespace {

using basic_types::PartyId;
using basic_types::PartyMessage;
using vzk_runtime::DealerManagerMessage;
using vzk_runtime::TransportMessage;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSenders = 8;
constexpr int kPerSender = 250;
// 2,000 envelopes. The next batch is sent only after this one has been handled, so no more than
// this are under way at once.
constexpr int kBatch = kSenders * kPerSender;
// Both queues hold a whole batch, so that nothing is refused and every message is counted.
constexpr std::size_t kQueueCapacity = 2 * kBatch;

// Writes the low 16 bits of n into the id, low byte first, so the ids in a batch differ: 1999
// gives 0xCF, 0x07. They would repeat from 65536 on.
TransportMessage dealer_envelope(int n) {
  vzk_runtime::Uuid id{};
  id.data[0] = static_cast<std::uint8_t>(n);
  id.data[1] = static_cast<std::uint8_t>(n >> 8);
  return DealerManagerMessage::action(
      id, vzk_runtime::DeleteValuesDealerMessage(vzk_runtime::ActionResult<void, vzk_runtime::DeleteValuesError>()));
}

const std::vector<Bytes>& payloads() {
  // Encoded once, on the first call, so both benchmarks read the same bytes. They call this before
  // their timed loops, which keeps the encoding out of the figures.
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> out;
    encoding::MessageCodec codec;
    for (int i = 0; i < kBatch; ++i) out.push_back(codec.encode(dealer_envelope(i)).value());
    return out;
  }();
  return all;
}

// What the manager has taken so far; the bench thread waits on it.
struct Count {
  // Guards both counters, which the bench thread and the runtime's threads share.
  std::mutex mutex;
  std::condition_variable reached;
  std::int64_t taken = 0;
  std::int64_t wanted = 0;

  void add() {
    std::lock_guard lock(mutex);
    // Wakes the waiter once per batch, at the exact target, rather than for each message.
    if (++taken == wanted) reached.notify_all();
  }
  // False if the messages did not all arrive within the bound (something was dropped).
  bool wait_until(std::int64_t n) {
    std::unique_lock lock(mutex);
    // Set under the same lock as the check of `taken`, so the last add() cannot slip in between
    // and leave the waiter asleep. If the messages are already in, wait_for returns at once.
    wanted = n;
    return reached.wait_for(lock, std::chrono::seconds(10), [&] { return taken >= n; });
  }
};

struct DealerManager {
  using Error = platform::Error;
  // Shared with the bench function, so the counter lives as long as the manager does.
  std::shared_ptr<Count> count;

  platform::Awaitable<actask::HandleResult<DealerManager>> handle(PartyMessage<DealerManagerMessage> m) {
    benchmark::DoNotOptimize(m);
    // Counted when handled, not when queued, so a batch ends only after its last message has gone
    // through the manager.
    count->add();
    co_return actask::HandleResult<DealerManager>{};
  }
};

auto take_dealer() {
  return [](PartyMessage<TransportMessage> m)
             -> vzk_runtime::manager::Matched<PartyMessage<DealerManagerMessage>, PartyMessage<TransportMessage>> {
    // Points into m, so the message is moved out below while m is still alive. Anything but a
    // Dealer envelope is handed back whole, as not matched.
    auto* inner = m.message.get_if<TransportMessage::Dealer>();
    if (!inner) return m;
    return PartyMessage<DealerManagerMessage>(m.party, std::move(*inner));
  };
}

void router_dealer_envelopes(benchmark::State& state, std::size_t threads) {
  // Declared first so that it is destroyed last, after the router and manager handles that depend
  // on it. The sending itself is done by the bench thread, which is not one of `threads`.
  platform::Runtime rt(threads);
  auto enter = rt.enter();
  auto count = std::make_shared<Count>();
  auto manager = actask::rt::create_spawn<DealerManager>(
      kQueueCapacity, [&](const actask::TaskHandler<DealerManager>&) { return DealerManager{count}; });
  auto router = vzk_runtime::router::VZKRouterBuilder(kQueueCapacity)
                    .add_acceptor(vzk_runtime::manager::make_manager_acceptor<PartyMessage<TransportMessage>>(
                        manager.sender.clone(), take_dealer()))
                    .build();
  std::vector<PartyId> senders;
  for (int s = 0; s < kSenders; ++s) senders.push_back(PartyId::from_u64(100 + static_cast<std::uint64_t>(s)));
  const auto& all = payloads();

  std::int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // Senders take turns: messages 0 to 7 come from senders 0 to 7, and message 8 from sender 0
      // again.
      transport_provider::ReceiveTransportMessage m{senders[static_cast<std::size_t>(i % kSenders)],
                                                    all[static_cast<std::size_t>(i)], std::nullopt};
      if (!router.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current())) {
        state.SkipWithError("the router refused a message");
        return;
      }
    }
    // The count is not reset between iterations, so the target grows with it: 2,000, then 4,000,
    // and so on.
    expected += kBatch;
    if (!count->wait_until(expected)) {
      state.SkipWithError("not every message reached the manager");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void decode_dealer_envelopes(benchmark::State& state) {
  const auto& all = payloads();
  encoding::MessageCodec codec;
  for (auto _ : state) {
    // One iteration decodes the same 2,000 payloads that a router iteration carries, so the times
    // per iteration can be divided directly.
    for (const auto& bytes : all) {
      auto out = codec.decode<TransportMessage>(bytes);
      if (!out) {
        state.SkipWithError("decoding failed");
        return;
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Three repetitions yield a median, which RatioReporter prefers to single runs. Without
// UseRealTime, CPU time is what it keeps.
BENCHMARK(decode_dealer_envelopes)->Repetitions(3);
// Wall time: the work runs on the runtime's threads.
BENCHMARK_CAPTURE(router_dealer_envelopes, 1_thread, 1)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(router_dealer_envelopes, 4_threads, 4)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
  bench::RatioReporter r;
  if (const int rc = bench::run(argc, argv, r)) return rc;
  // The names must match the registered ones, including the capture suffix but not the
  // "/real_time" ending. If either was not run, nothing is printed.
  r.print_ratio("small Dealer envelopes: router, 1 thread, vs decode", "router_dealer_envelopes/1_thread",
                "decode_dealer_envelopes", "time ours/ref <= 2");
  r.print_ratio("small Dealer envelopes: router, 4 threads, vs decode", "router_dealer_envelopes/4_threads",
                "decode_dealer_envelopes", "time ours/ref <= 2");
  return 0;
}
