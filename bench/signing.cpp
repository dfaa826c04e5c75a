// Signing and verifying a 1 KiB request: our Ed25519ph under the 64-character signing context
// beside libsodium's plain Ed25519 of the same bytes, timed in the same run. Each figure is per
// operation, with the reference's time and the ratio to it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "user_keypair/public_private_key.h"
#include "vzk_runtime/user_credentials.h"

namespace {

using Clock = std::chrono::steady_clock;

// Inputs shared by both benchmarks, all built from fixed seeds so that runs sign the same bytes
// with the same keys. The two libraries get different seeds, so their signatures differ and just
// their times are compared.
struct Fixture {
  user_keypair::PublicPrivateKey key =
      *user_keypair::PublicPrivateKey::generate_from_seed(std::vector<std::uint8_t>{'b', 'e', 'n', 'c', 'h'});
  std::vector<std::uint8_t> request = std::vector<std::uint8_t>(1024);
  // A view, not a copy: it stays valid as long as the constant's own storage does.
  std::span<const std::uint8_t> context{reinterpret_cast<const std::uint8_t*>(vzk_runtime::kDefaultSigningContext.data()),
                                        vzk_runtime::kDefaultSigningContext.size()};
  unsigned char sodium_pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sodium_sk[crypto_sign_SECRETKEYBYTES];
  Fixture() {
    // sodium_init gives 1 when the library is already initialised, so just a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    // The cast keeps the low eight bits: byte 0 is 7, byte 8 is 255, and byte 9 is 286 - 256 = 30.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const unsigned char seed[crypto_sign_SEEDBYTES] = {1};
    crypto_sign_seed_keypair(sodium_pk, sodium_sk, seed);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Nanoseconds per call of `op`: the median of several timed batches.
template <class Op>
double median_ns(Op op) {
  // Seven batches of 300 calls, each reduced to a mean per call. After sorting, index 7 / 2 = 3 is
  // the middle one, so a batch slowed by other work on the machine does not move the figure.
  std::vector<double> runs;
  for (int r = 0; r < 7; ++r) {
    constexpr int kCalls = 300;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) op();
    runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void report(benchmark::State& state, double ours, double reference) {
  state.counters["ns_per_op"] = ours;
  state.counters["libsodium_ns"] = reference;
  state.counters["ratio"] = ours / reference;
}

// The library's loop times our signing alone. The counters come from median_ns afterwards, which
// measures both operations in the same way, so the ratio does not depend on the loop.
void sign(benchmark::State& state) {
  auto& f = fixture();
  const auto ours_op = [&] { benchmark::DoNotOptimize(f.key.sign_with_context(f.request, f.context)); };
  unsigned char sig[crypto_sign_BYTES];
  const auto sodium_op = [&] {
    crypto_sign_detached(sig, nullptr, f.request.data(), f.request.size(), f.sodium_sk);
    benchmark::DoNotOptimize(sig);
  };
  for (auto _ : state) ours_op();
  report(state, median_ns(ours_op), median_ns(sodium_op));
}

void verify(benchmark::State& state) {
  auto& f = fixture();
  // Both signatures are made before any timing, so the figures hold verification alone. A failed
  // check aborts instead of being timed.
  const auto signature = *f.key.sign_with_context(f.request, f.context);
  const auto& public_key = f.key.public_key();
  const auto ours_op = [&] {
    if (!public_key.verify_with_context(signature, f.request, f.context)) std::abort();
  };
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, f.request.data(), f.request.size(), f.sodium_sk);
  const auto sodium_op = [&] {
    if (crypto_sign_verify_detached(sig, f.request.data(), f.request.size(), f.sodium_pk) != 0) std::abort();
  };
  for (auto _ : state) ours_op();
  report(state, median_ns(ours_op), median_ns(sodium_op));
}

}  // namespace

BENCHMARK(sign)->Name("sign_1KiB_request")->Unit(benchmark::kMicrosecond);
BENCHMARK(verify)->Name("verify_1KiB_request")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
