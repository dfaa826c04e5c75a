// Modular arithmetic per prime size: our fixed-width Montgomery arithmetic beside GMP's mpz doing
// the same operation with reduction, and beside GMP's fixed-size limb functions (mpn_mul_n then
// mpn_redc_1, its own Montgomery reduction, or mpn_tdiv_qr) on the same operands, in the same run.
// Each figure is reported as the median of the repetitions; the ratios are printed at the end.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <gmpxx.h>

#include "ratios.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "testing/deterministic_rng.h"

// GMP exports its single-limb-inverse Montgomery reduction without declaring it in gmp.h:
// rp = up / B^n mod mp for a 2n-limb up (overwritten), invm = -mp^-1 mod B; returns a carry.
extern "C" mp_limb_t __gmpn_redc_1(mp_ptr rp, mp_ptr up, mp_srcptr mp, mp_size_t n, mp_limb_t invm);

namespace {

using namespace math;
using testing::support::DeterministicRng;

// Starting values for one prime type, held both in our representation and as GMP integers. The
// fixed seed and the draw order a, b, e mean that every benchmark built on Operands<T> for the
// same T starts from the same numbers, so reordering the draws changes the operands.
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
    // The sum goes back into o.a, so each addition waits for the one before it and the loop
    // measures latency.
    o.a = o.a + o.b;
    benchmark::DoNotOptimize(o.a);
  }
}
template <class T>
void gmp_add(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    mpz_add(o.ga.get_mpz_t(), o.ga.get_mpz_t(), o.gb.get_mpz_t());
    // The sum of two reduced values can reach past the modulus, and mpz_mod brings it back to
    // 0..gm-1 before the next pass, so the operand never grows.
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
// GMP's fixed-size Montgomery product, used the way its own mpn_powm uses it.
template <class T>
void gmp_redc(benchmark::State& state) {
  Operands<T> o;
  // W is the operand width in 64-bit limbs. The full product needs 2 * W of them, so with W = 4
  // the buffer t holds 8 limbs.
  constexpr std::size_t W = T::Normal::kWords;
  mp_limb_t a[W], b[W], m[W], t[2 * W];
  for (std::size_t i = 0; i < W; ++i) {
    // The limbs are loaded as they are, with no factor B^W multiplied in, so each pass yields a *
    // b / B^W mod m. The values therefore differ from a plain modular product, but the
    // multiplication and reduction are of the same width.
    a[i] = o.a.into_value().words[i];
    b[i] = o.b.into_value().words[i];
    m[i] = T::modulus.words[i];
  }
  // Depends on the lowest limb alone and exists only for an odd modulus. In a toy base of 16 with
  // m = 7 it would be 9, because 7 * 9 = 63 leaves 15, which is -1 mod 16. It is computed once,
  // outside the timed loop.
  const mp_limb_t invm = detail::neg_inv64(m[0]);
  for (auto _ : state) {
    mpn_mul_n(t, a, b, W);
    // A carry means the result passed B^W, and one subtraction of m makes it fit W limbs again.
    // Without a carry the value may still lie between m and B^W, which is acceptable as the next
    // input. The reduction destroys t, which the next product refills.
    if (__gmpn_redc_1(a, t, m, W, invm) != 0) mpn_sub_n(a, a, m, W);
    benchmark::DoNotOptimize(a);
  }
}
// The full product divided by the modulus, keeping the remainder.
template <class T>
void gmp_tdiv(benchmark::State& state) {
  Operands<T> o;
  constexpr std::size_t W = T::Normal::kWords;
  // Dividing 2W limbs by W limbs gives up to W + 1 quotient limbs, hence the size of q.
  mp_limb_t a[W], b[W], m[W], t[2 * W], q[W + 1];
  for (std::size_t i = 0; i < W; ++i) {
    a[i] = o.a.into_value().words[i];
    b[i] = o.b.into_value().words[i];
    m[i] = T::modulus.words[i];
  }
  for (auto _ : state) {
    mpn_mul_n(t, a, b, W);
    // The remainder lands in a and feeds the next product, while the quotient is written and
    // ignored. The 0 is the count of fraction limbs, which GMP requires to be zero here.
    mpn_tdiv_qr(q, a, 0, t, 2 * W, m, W);
    benchmark::DoNotOptimize(a);
  }
}

template <class T>
void ours_pow(benchmark::State& state) {
  Operands<T> o;
  for (auto _ : state) {
    // The result becomes the next base while the exponent stays fixed, so every pass works through
    // the same exponent bits.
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
    // Inverting twice returns the starting value, so the chain alternates between two numbers:
    // modulo 7, 3 becomes 5 and 5 becomes 3.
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
    // Each product depends only on the same slot from the previous pass, so the processor may
    // overlap neighbouring products.
    for (int i = 0; i < kBatch; ++i) xs[i] = xs[i] * ys[i];
    benchmark::DoNotOptimize(xs.data());
  }
  // Counts single products, not passes, so the reported rate compares directly with the GMP batch.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
template <class T>
void gmp_mul_batch(benchmark::State& state) {
  DeterministicRng rng(7);
  std::vector<mpz_class> xs(kBatch), ys(kBatch);
  // Same seed and same order, xs before ys, as in ours_mul_batch, so both batches multiply equal
  // operands. The conversion to GMP integers stays outside the timing.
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

// Registers both sides under names such as "mul/U64SafePrime/ours". main rebuilds these names as
// strings, so a change of pattern here must be repeated there. The last statement has no semicolon
// because the caller supplies it.
#define TAVRIX_PAIR(OP, T)                                                                        \
  BENCHMARK(ours_##OP<T>)->Name(#OP "/" #T "/ours")->Repetitions(5)->ReportAggregatesOnly(true); \
  BENCHMARK(gmp_##OP<T>)->Name(#OP "/" #T "/gmp")->Repetitions(5)->ReportAggregatesOnly(true)

#define TAVRIX_MUL_REFERENCES(T)                                                                       \
  BENCHMARK(gmp_redc<T>)->Name("mul/" #T "/mpn_redc_1")->Repetitions(5)->ReportAggregatesOnly(true); \
  BENCHMARK(gmp_tdiv<T>)->Name("mul/" #T "/mpn_tdiv_qr")->Repetitions(5)->ReportAggregatesOnly(true)

// The batch, pow and inv pairs show up in the benchmark output, but main prints no ratio for them.
#define TAVRIX_SIZE(T) \
  TAVRIX_PAIR(add, T); \
  TAVRIX_PAIR(mul, T); \
  TAVRIX_MUL_REFERENCES(T); \
  TAVRIX_PAIR(mul_batch, T); \
  TAVRIX_PAIR(pow, T); \
  TAVRIX_PAIR(inv, T)

TAVRIX_SIZE(U64SafePrime);
TAVRIX_SIZE(U128SafePrime);
TAVRIX_SIZE(U256SafePrime);

// The Sophie Germain primes (2^(64W-1) - c) are measured for the product only, beside the same references.
#define TAVRIX_GENERAL_MUL(T) \
  TAVRIX_PAIR(mul, T);        \
  TAVRIX_MUL_REFERENCES(T)

TAVRIX_GENERAL_MUL(U64SophiePrime);
TAVRIX_GENERAL_MUL(U128SophiePrime);
TAVRIX_GENERAL_MUL(U256SophiePrime);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter r;
  // The benchmarks must run before any ratio is printed, and a non-zero code ends the program
  // without ratios.
  if (const int rc = bench::run(argc, argv, r)) return rc;
  for (const char* t : {"U64SafePrime", "U128SafePrime", "U256SafePrime"}) {
    const std::string p = std::string("/") + t;
    // Selects the target text shown beside the ratio: 1.5 for the 256-bit prime, 2 for the
    // narrower ones. Rows given "-" state no target.
    const bool wide = std::string(t) == "U256SafePrime";
    r.print_ratio("mul" + p + " vs mpn_mul_n+mpn_redc_1", "mul" + p + "/ours", "mul" + p + "/mpn_redc_1",
                  wide ? "speed-up >= 1.5" : "speed-up >= 2");
    r.print_ratio("mul" + p + " vs mpn_mul_n+mpn_tdiv_qr", "mul" + p + "/ours", "mul" + p + "/mpn_tdiv_qr", "-");
    r.print_ratio("mul" + p + " vs mpz_mul+mpz_mod", "mul" + p + "/ours", "mul" + p + "/gmp", "-");
    r.print_ratio("add" + p + " vs mpz_add+mpz_mod", "add" + p + "/ours", "add" + p + "/gmp", "-");
  }
  // These types were registered for the product only, so there is no add row here.
  for (const char* t : {"U64SophiePrime", "U128SophiePrime", "U256SophiePrime"}) {
    const std::string p = std::string("/") + t;
    const bool wide = std::string(t) == "U256SophiePrime";
    r.print_ratio("mul" + p + " vs mpn_mul_n+mpn_redc_1", "mul" + p + "/ours", "mul" + p + "/mpn_redc_1",
                  wide ? "speed-up >= 1.5" : "speed-up >= 2");
    r.print_ratio("mul" + p + " vs mpn_mul_n+mpn_tdiv_qr", "mul" + p + "/ours", "mul" + p + "/mpn_tdiv_qr", "-");
  }
  return 0;
}
