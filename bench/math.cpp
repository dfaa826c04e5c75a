// Modular arithmetic per prime size: our fixed-width Montgomery arithmetic beside GMP's mpz doing
// the same operation with reduction, in the same run. Each figure is reported as the median of
// the repetitions.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <gmpxx.h>

#include "math/modular_number.h"
#include "math/modulus.h"
#include "testing/deterministic_rng.h"

namespace {

using namespace math;
using testing::support::DeterministicRng;

template <class T>
struct Operands {
  ModularNumber<T> a, b;
  typename T::Normal e;
  mpz_class ga, gb, ge, gm;
  Operands() {
    DeterministicRng rng(42);
    a = ModularNumber<T>::gen_random_with_rng(rng);
    b = ModularNumber<T>::gen_random_with_rng(rng);
    e = ModularNumber<T>::gen_random_with_rng(rng).into_value();
    ga = a.to_biguint();
    gb = b.to_biguint();
    ge = e.to_biguint();
    gm = T::modulus.to_biguint();
  }
};

template <class T>
void ours_add(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    o.a = o.a + o.b;
    benchmark::DoNotOptimize(o.a);
  }
}
template <class T>
void gmp_add(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    mpz_add(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gb.get_mpz_t());
    mpz_mod(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gm.get_mpz_t());
    benchmark::DoNotOptimize(o.ga.get_mpz_t());
  }
}
template <class T>
void ours_mul(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    o.a = o.a * o.b;
    benchmark::DoNotOptimize(o.a);
  }
}
template <class T>
void gmp_mul(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    mpz_mul(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gb.get_mpz_t());
    mpz_mod(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gm.get_mpz_t());
    benchmark::DoNotOptimize(o.ga.get_mpz_t());
  }
}
template <class T>
void ours_pow(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    o.a = o.a.exp_mod(o.e);
    benchmark::DoNotOptimize(o.a);
  }
}
template <class T>
void gmp_pow(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    mpz_powm(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.ge.get_mpz_t(), o.gm.get_mpz_t());
    benchmark::DoNotOptimize(o.ga.get_mpz_t());
  }
}
template <class T>
void ours_inv(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    o.a = o.a.inverse();
    benchmark::DoNotOptimize(o.a);
  }
}
template <class T>
void gmp_inv(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    mpz_invert(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gm.get_mpz_t());
    benchmark::DoNotOptimize(o.ga.get_mpz_t());
  }
}

// Independent products over a batch, as sharing and interpolation do (throughput, not latency).
constexpr int kBatch = 256;
template <class T>
void ours_mul_batch(benchmark::State& state) {
  DeterministicRng rng(7);
  std::vector<ModularNumber<T>> xs(kBatch), ys(kBatch);
  for (auto& x : xs) x = ModularNumber<T>::gen_random_with_rng(rng);
  for (auto& y : ys) y = ModularNumber<T>::gen_random_with_rng(rng);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) xs[i] = xs[i] * ys[i];
    benchmark::DoNotOptimize(xs.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
template <class T>
void gmp_mul_batch(benchmark::State& state) {
  DeterministicRng rng(7);
  std::vector<mpz_class> xs(kBatch), ys(kBatch);
  for (auto& x : xs) x = ModularNumber<T>::gen_random_with_rng(rng).to_biguint();
  for (auto& y : ys) y = ModularNumber<T>::gen_random_with_rng(rng).to_biguint();
  const mpz_class m = T::modulus.to_biguint();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      mpz_mul(xs[i].get_mpz_t(), xs[i].get_mpz_t(), ys[i].get_mpz_t());
      mpz_mod(xs[i].get_mpz_t(), xs[i].get_mpz_t(), m.get_mpz_t());
    }
    benchmark::DoNotOptimize(xs.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#define TAVRIX_PAIR(OP, T)                                                                        \
  BENCHMARK(ours_##OP<T>)->Name(#OP "/" #T "/ours")->Repetitions(5)->ReportAggregatesOnly(true); \
  BENCHMARK(gmp_##OP<T>)->Name(#OP "/" #T "/gmp")->Repetitions(5)->ReportAggregatesOnly(true)

#define TAVRIX_SIZE(T) \
  TAVRIX_PAIR(add, T); \
  TAVRIX_PAIR(mul, T); \
  TAVRIX_PAIR(mul_batch, T); \
  TAVRIX_PAIR(pow, T); \
  TAVRIX_PAIR(inv, T)

TAVRIX_SIZE(U64SafePrime);
TAVRIX_SIZE(U128SafePrime);
TAVRIX_SIZE(U256SafePrime);

}  // namespace

BENCHMARK_MAIN();
