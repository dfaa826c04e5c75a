// Sharing and recovering 100,000 secrets among 5 parties at degree 2, per prime. Each figure is
// given per secret and as a ratio to the cost of the field multiplications the work needs
// (10 per shared secret: Horner at degree 2 for 5 parties; 5 per recovered secret: one per share
// with precomputed Lagrange coefficients), timed with our own multiplication in the same run.
// Sharing is also set beside a hand-written Horner loop on the same primitives that takes the
// same random draws (one generator call per secret for all its coefficients): the floor that
// the sharer's own overheads are measured against.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "math/modular_number.h"
#include "ratios.h"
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

// The reference: coefficients drawn as the sharer draws them (little-endian bytes over the byte
// length of the modulus, rejected at or above it), then Horner's rule at each party's abscissa.
template <class T>
void horner(benchmark::State& state) {
  Fixture<T> f;
  const std::vector<ModularNumber<T>> xs = f.sharer.prime_sharer().lagrange().abscissas();
  RngRef rng = thread_rng();
  constexpr std::size_t n = (T::modulus.bits() + 7) / 8;
  constexpr std::size_t words = (n + 7) / 8;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kSecrets; ++i) {
      std::uint8_t bytes[kDegree * n];
      rng.fill_bytes(bytes);
      ModularNumber<T> c[kDegree + 1];
      c[0] = f.secrets[i];
      for (std::size_t k = 0; k < kDegree; ++k) {
        typename T::Normal v;
        for (std::size_t w = 0; w < words; ++w) {
          std::uint64_t word = 0;
          for (std::size_t j = std::min(n, 8 * w + 8); j-- > 8 * w;) word = (word << 8) | bytes[k * n + j];
          v.words[w] = word;
        }
        c[k + 1] = v < T::modulus ? ModularNumber<T>(v) : ModularNumber<T>::gen_random_with_rng(rng);
      }
      ModularNumber<T>* out = f.shares.data() + i * kParties;
      for (std::size_t p = 0; p < kParties; ++p) {
        ModularNumber<T> acc = c[kDegree];
        for (std::size_t j = kDegree; j-- > 0;) acc = acc * xs[p] + c[j];
        out[p] = acc;
      }
    }
    benchmark::DoNotOptimize(f.shares.data());
  }
  // Correctness guard, as for recovery.
  if (f.sharer.prime_sharer().recover_in_order(std::span<const ModularNumber<T>>(f.shares).subspan(0, kParties)).value() !=
      f.secrets[0]) {
    state.SkipWithError("the reference loop gave shares of another secret");
  }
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

#define TAVRIX_SIZE(T)                                                                                    \
  BENCHMARK(share<T>)->Name("share/" #T)->Unit(benchmark::kMillisecond)->Repetitions(3);              \
  BENCHMARK(horner<T>)->Name("share/" #T "/horner_reference")->Unit(benchmark::kMillisecond)->Repetitions(3); \
  BENCHMARK(recover<T>)->Name("recover/" #T)->Unit(benchmark::kMillisecond)

TAVRIX_SIZE(U64SafePrime);
TAVRIX_SIZE(U128SafePrime);
TAVRIX_SIZE(U256SafePrime);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter r;
  if (const int rc = bench::run(argc, argv, r)) return rc;
  for (const std::string t : {"U64SafePrime", "U128SafePrime", "U256SafePrime"}) {
    r.print_ratio("share/" + t + " vs hand-written Horner loop", "share/" + t, "share/" + t + "/horner_reference",
                  "time ours/ref <= 1.2");
  }
  return 0;
}
