// Clear values to five parties' forms, per element, beside the cost of the sharing alone (the
// sharer producing the shares of the same field elements) measured in the same run. The
// conversion's own share of the work is the difference. The strong references share straight into
// pre-reserved per-party columns (no map, no allocation per element), the floor for the conversion.
// Each benchmark also reports the page faults per iteration and, for the conversions, the bytes
// the result holds per element and party: freed results that the allocator hands back to the
// system are faulted in again on the next iteration, and that cost follows the size of the result.

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "basic_types/party_id.h"
#include "ludra_value/blob.h"
#include "ludra_value/clear.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/field_integer.h"
#include "math/modulus.h"
#include "ratios.h"
#include "shamir/shamir_secret_sharer.h"
#include "testing/allocation_counter.h"
#include "testing/deterministic_rng.h"

namespace {

using namespace ludra_value;
using P = math::U64SafePrime;
constexpr std::size_t kIntegers = 10'000;
constexpr std::size_t kBlobBytes = 1 << 20;
constexpr std::size_t kParties = 5;

shamir::ShamirSecretSharer<P> sharer() {
  std::vector<basic_types::PartyId> parties;
  for (std::uint64_t i = 0; i < kParties; ++i) parties.push_back(basic_types::PartyId::from_u64(100 + i));
  return shamir::ShamirSecretSharer<P>::create(basic_types::PartyId::from_u64(1), 2, parties).value();
}

std::int64_t minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration, counted over the whole loop (paused parts included).
class FaultCounter {
 public:
  explicit FaultCounter(benchmark::State& state) : state_(state), start_(minor_faults()) {}
  ~FaultCounter() {
    state_.counters["faults"] =
        benchmark::Counter(static_cast<double>(minor_faults() - start_), benchmark::Counter::kAvgIterations);
  }
  FaultCounter(const FaultCounter&) = delete;
  FaultCounter& operator=(const FaultCounter&) = delete;

 private:
  benchmark::State& state_;
  std::int64_t start_;
};

std::vector<LudraInt> integers() {
  testing::support::DeterministicRng rng(1);
  std::vector<LudraInt> out;
  for (std::size_t i = 0; i < kIntegers; ++i) out.emplace_back(static_cast<std::int64_t>(rng.next_u64() >> 2));
  return out;
}

std::vector<std::uint8_t> blob() {
  testing::support::DeterministicRng rng(2);
  std::vector<std::uint8_t> bytes(kBlobBytes);
  rng.fill_bytes(bytes);
  return bytes;
}

// Reference: shares of each integer's field element, kept per party.
void sharing_integers(benchmark::State& state) {
  const auto s = sharer();
  const auto parties = s.parties();
  std::vector<math::ModularNumber<P>> elements;
  for (const auto& x : integers()) elements.push_back(modular_from_int<P>(x).value());
  FaultCounter faults(state);
  for (auto _ : state) {
    std::vector<std::vector<math::ModularNumber<P>>> per_party(parties.size());
    for (const auto& e : elements) {
      auto shares = s.generate_shares(e, false).value();
      for (std::size_t i = 0; i < parties.size(); ++i) per_party[i].push_back(shares.at(parties[i]));
    }
    benchmark::DoNotOptimize(per_party);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

// Shares of each element written into per-party columns reserved up front.
template <class Elements>
void share_into_columns(const shamir::ShamirSecretSharer<P>& s, const Elements& elements,
                        std::vector<std::vector<math::ModularNumber<P>>>& columns) {
  const auto& sharer = s.prime_sharer();
  const std::size_t n = sharer.party_count();
  columns.assign(n, {});
  for (auto& c : columns) c.reserve(elements.size());
  std::vector<math::ModularNumber<P>> shares(n);
  for (const auto& e : elements) {
    sharer.generate_shares_into(e, false, shares);
    for (std::size_t i = 0; i < n; ++i) columns[i].push_back(shares[i]);
  }
}

void strong_sharing_integers(benchmark::State& state) {
  const auto s = sharer();
  std::vector<math::ModularNumber<P>> elements;
  for (const auto& x : integers()) elements.push_back(modular_from_int<P>(x).value());
  std::vector<std::vector<math::ModularNumber<P>>> columns;
  FaultCounter faults(state);
  for (auto _ : state) {
    share_into_columns(s, elements, columns);
    benchmark::DoNotOptimize(columns);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

void converting_integers(benchmark::State& state) {
  const auto s = sharer();
  std::vector<ClearValue> elements;
  for (const auto& x : integers()) elements.push_back(ClearValue::new_secret_integer(x));
  const auto array = new_array_non_empty(std::move(elements)).value();
  std::size_t held = 0;  // bytes the result keeps, as the allocator rounds them
  FaultCounter faults(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<std::string, ClearValue> values;
    values.emplace("x", array);
    state.ResumeTiming();
    // What the result holds is what its destruction gives back (the consumed input is freed
    // during the call, so the growth over the call would understate it).
    std::size_t with_result = 0;
    {
      auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), s, BlindingFactors<P>{});
      benchmark::DoNotOptimize(jar);
      with_result = testing::support::live_bytes();
    }
    held += with_result - testing::support::live_bytes();
  }
  state.counters["bytes/elem/party"] = static_cast<double>(held) /
                                       static_cast<double>(state.iterations() * kIntegers * kParties);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIntegers));
}

void sharing_blob(benchmark::State& state) {
  const auto s = sharer();
  const auto parties = s.parties();
  const auto bytes = blob();
  FaultCounter faults(state);
  for (auto _ : state) {
    const auto chunks = blob_to_chunks<P>(bytes);
    std::vector<std::vector<math::ModularNumber<P>>> per_party(parties.size());
    for (const auto& c : chunks) {
      auto shares = s.generate_shares(c, false).value();
      for (std::size_t i = 0; i < parties.size(); ++i) per_party[i].push_back(shares.at(parties[i]));
    }
    benchmark::DoNotOptimize(per_party);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blob_chunk_count<P>(kBlobBytes)));
}

void strong_sharing_blob(benchmark::State& state) {
  const auto s = sharer();
  const auto bytes = blob();
  std::vector<std::vector<math::ModularNumber<P>>> columns;
  FaultCounter faults(state);
  for (auto _ : state) {
    const auto chunks = blob_to_chunks<P>(bytes);
    share_into_columns(s, chunks, columns);
    benchmark::DoNotOptimize(columns);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blob_chunk_count<P>(kBlobBytes)));
}

void converting_blob(benchmark::State& state) {
  const auto s = sharer();
  const auto value = ClearValue::new_secret_blob(blob());
  std::size_t held = 0;  // bytes the result keeps, as the allocator rounds them
  FaultCounter faults(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<std::string, ClearValue> values;
    values.emplace("b", value);
    state.ResumeTiming();
    // What the result holds is what its destruction gives back (the consumed input is freed
    // during the call, so the growth over the call would understate it).
    std::size_t with_result = 0;
    {
      auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), s, BlindingFactors<P>{});
      benchmark::DoNotOptimize(jar);
      with_result = testing::support::live_bytes();
    }
    held += with_result - testing::support::live_bytes();
  }
  state.counters["bytes/elem/party"] = static_cast<double>(held) /
                                       static_cast<double>(state.iterations() * blob_chunk_count<P>(kBlobBytes) * kParties);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blob_chunk_count<P>(kBlobBytes)));
}

}  // namespace

BENCHMARK(sharing_integers)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(strong_sharing_integers)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(converting_integers)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(sharing_blob)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(strong_sharing_blob)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(converting_blob)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv) {
  bench::RatioReporter r;
  if (const int rc = bench::run(argc, argv, r)) return rc;
  r.print_ratio("integers: conversion vs map-per-element sharing", "converting_integers", "sharing_integers", "-");
  r.print_ratio("integers: conversion vs sharing into columns", "converting_integers", "strong_sharing_integers",
                "time ours/ref <= 1.5");
  r.print_ratio("blob: conversion vs map-per-element sharing", "converting_blob", "sharing_blob", "-");
  r.print_ratio("blob: conversion vs sharing into columns", "converting_blob", "strong_sharing_blob",
                "time ours/ref <= 1.5");
  return 0;
}
