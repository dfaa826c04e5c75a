// Memory of decoding what a node can send, per message family with the list element that costs
// the most in memory for its bytes: `decoded_per_received` is the most the decode held at once
// divided by the message's bytes, `bound` the most it may hold (8 times plus 1 MiB, over the
// bytes), `refused` 1 when the message was turned down for its size in memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/codec.h"
#include "math/ring_tuple.h"
#include "testing/allocation_counter.h"
#include "vzk_runtime/messages.h"

namespace {

using basic_types::PartyId;
using Bytes = std::vector<std::uint8_t>;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;

constexpr std::size_t kMessageBytes = 15 * 1024 * 1024;

template <class T>
void measure(benchmark::State& state, const T& message) {
  const encoding::MessageCodec codec;
  const Bytes bytes = codec.encode(message).value();
  std::size_t peak = 0;
  bool refused = false;
  for (auto _ : state) {
    testing::support::reset_peak_live_bytes();
    const std::size_t before = testing::support::live_bytes();
    {
      auto decoded = codec.decode<T>(bytes);
      refused = !decoded.has_value();
      benchmark::DoNotOptimize(decoded);
    }
    peak = testing::support::peak_live_bytes() - before;
  }
  const double received = static_cast<double>(bytes.size());
  state.counters["received_bytes"] = received;
  state.counters["decoded_per_received"] = static_cast<double>(peak) / received;
  state.counters["bound"] = (8.0 * received + 1024.0 * 1024.0) / received;
  state.counters["refused"] = refused ? 1 : 0;
}

TransportMessage schedule(std::vector<PartyId> parties) {
  return TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
      vzk_runtime::ScheduleComputeResult::make(Uuid{}, PartyId::from_u64(9), std::move(parties), 1,
                                               math::EncodedModulo::U64SafePrime)));
}

TransportMessage invalid_program(std::vector<std::string> problems) {
  return vzk_runtime::DealerManagerMessage::action(
      Uuid{}, vzk_runtime::StoreProgramDealerMessage(vzk_runtime::ActionResult<Uuid, vzk_runtime::StoreProgramError>(
                  platform::fail(vzk_runtime::StoreProgramError::InvalidProgram(std::move(problems))))));
}

// Result family: party ids, empty and of a real peer id's 38 bytes.
void BM_ResultPartiesEmpty(benchmark::State& state) { measure(state, schedule(std::vector<PartyId>(kMessageBytes))); }
void BM_ResultPartiesReal(benchmark::State& state) {
  measure(state, schedule(std::vector<PartyId>(kMessageBytes / 39, PartyId(Bytes(38, 7)))));
}
// Dealer family: the problem texts of a refused program, empty and of 16 bytes (past the inline form).
void BM_DealerProblemsEmpty(benchmark::State& state) {
  measure(state, invalid_program(std::vector<std::string>(kMessageBytes)));
}
void BM_DealerProblemsSixteen(benchmark::State& state) {
  measure(state, invalid_program(std::vector<std::string>(kMessageBytes / 17, std::string(16, 'p'))));
}
// Shares as ring tuples, with empty values and with a 64-bit prime's 8 bytes.
void BM_RingTuplesEmpty(benchmark::State& state) {
  measure(state, std::vector<math::EncodedRingTuple>(kMessageBytes / 3));
}
void BM_RingTuplesU64(benchmark::State& state) {
  math::EncodedRingTuple t;
  t.prime_element.value = Bytes(8, 3);
  measure(state, std::vector<math::EncodedRingTuple>(kMessageBytes / 11, t));
}

BENCHMARK(BM_ResultPartiesEmpty)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultPartiesReal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DealerProblemsEmpty)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DealerProblemsSixteen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingTuplesEmpty)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingTuplesU64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
