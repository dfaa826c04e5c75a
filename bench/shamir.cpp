// Sharing and recovering 100,000 secrets among 5 parties at degree 2, per prime. Each figure is
// given per secret and as a ratio to the cost of the field multiplications the work needs
// (10 per shared secret: Horner at degree 2 for 5 parties; 5 per recovered secret: one per share
// with precomputed Lagrange coefficients), timed with our own multiplication in the same run.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "math/modular_number.h"
#include "math/prime_field.h"
#include "math/random_source.h"
#include "shamir/shamir_secret_sharer.h"
#include "testing/deterministic_rng.h"

namespace {

using namespace math;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSecrets = 100'000;
constexpr std::size_t kParties = 5;
constexpr std::uint64_t kDegree = 2;

std::vector<basic_types::PartyId> parties() {
  std::vector<basic_types::PartyId> out;
  for (std::uint64_t i = 0; i < kParties; ++i) out.push_back(basic_types::PartyId::from_u64(i + 1));
  return out;
}

// Nanoseconds per multiplication: the median of several timed batches of independent products
// over operands that stay in cache.
template <class T>
double nanoseconds_per_mul(std::vector<ModularNumber<T>>& xs, const std::vector<ModularNumber<T>>& ys) {
  std::vector<double> runs;
  for (int r = 0; r < 7; ++r) {
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = xs[i] * ys[i];
      benchmark::DoNotOptimize(xs.data());
    }
    runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                   double(xs.size() * kRounds));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

template <class T>
struct Fixture {
  shamir::ShamirSecretSharer<T> sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], kDegree, parties()).value();
  std::vector<ModularNumber<T>> secrets;
  std::vector<ModularNumber<T>> shares;  // kParties per secret, party order
  double mul_ns = 0;
  Fixture() {
    testing::support::DeterministicRng rng(1);
    secrets.resize(kSecrets);
    for (auto& s : secrets) s = ModularNumber<T>::gen_random_with_rng(rng);
    shares.resize(kSecrets * kParties);
    std::vector<ModularNumber<T>> ys(1024);
    for (auto& y : ys) y = ModularNumber<T>::gen_random_with_rng(rng);
    std::vector<ModularNumber<T>> xs(secrets.begin(), secrets.begin() + 1024);
    mul_ns = nanoseconds_per_mul(xs, ys);
  }
};

template <class T>
void share(benchmark::State& state) {
  Fixture<T> f;
  const auto& shamir = f.sharer.prime_sharer();
  RngRef rng = thread_rng();
  double total_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kSecrets; ++i) {
      shamir.generate_shares_into(f.secrets[i], false, std::span(f.shares).subspan(i * kParties, kParties), rng);
    }
    benchmark::DoNotOptimize(f.shares.data());
    total_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  const double per_secret = total_ns / double(state.iterations()) / double(kSecrets);
  state.counters["ns_per_secret"] = per_secret;
  state.counters["mul_ns"] = f.mul_ns;
  state.counters["ratio_to_muls"] = per_secret / (f.mul_ns * double(kDegree * kParties));
}

template <class T>
void recover(benchmark::State& state) {
  Fixture<T> f;
  const auto& shamir = f.sharer.prime_sharer();
  for (std::size_t i = 0; i < kSecrets; ++i) {
    shamir.generate_shares_into(f.secrets[i], false, std::span(f.shares).subspan(i * kParties, kParties));
  }
  double total_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kSecrets; ++i) {
      auto secret = shamir.recover_in_order(std::span<const ModularNumber<T>>(f.shares).subspan(i * kParties, kParties));
      benchmark::DoNotOptimize(secret);
    }
    total_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  // Correctness guard: a benchmark of a wrong result is worthless.
  if (shamir.recover_in_order(std::span<const ModularNumber<T>>(f.shares).subspan(0, kParties)).value() != f.secrets[0]) {
    state.SkipWithError("recovery gave a wrong secret");
  }
  const double per_secret = total_ns / double(state.iterations()) / double(kSecrets);
  state.counters["ns_per_secret"] = per_secret;
  state.counters["mul_ns"] = f.mul_ns;
  state.counters["ratio_to_muls"] = per_secret / (f.mul_ns * double(kParties));
}

BENCHMARK(share<U64SafePrime>)->Name("share/U64SafePrime")->Unit(benchmark::kMillisecond);
BENCHMARK(recover<U64SafePrime>)->Name("recover/U64SafePrime")->Unit(benchmark::kMillisecond);
BENCHMARK(share<U128SafePrime>)->Name("share/U128SafePrime")->Unit(benchmark::kMillisecond);
BENCHMARK(recover<U128SafePrime>)->Name("recover/U128SafePrime")->Unit(benchmark::kMillisecond);
BENCHMARK(share<U256SafePrime>)->Name("share/U256SafePrime")->Unit(benchmark::kMillisecond);
BENCHMARK(recover<U256SafePrime>)->Name("recover/U256SafePrime")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
