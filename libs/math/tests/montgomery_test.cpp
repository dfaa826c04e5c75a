// The word-level Montgomery product on residues themselves (not values), so that the operands
// reach the carry and borrow corners of the reduction: residues next to the modulus, words of all
// ones, and products whose reduction borrows at every step.

#include <array>
#include <cstdint>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/mod_ops.h"
#include "math/modulus.h"
#include "oracle.h"
#include "testing/deterministic_rng.h"

namespace math {
namespace montgomery_test {

using test::from_mpz;

// Wide moduli of the form 2^k - c with c one word: k the full width for the safe primes, one bit
// less for the Sophie Germain primes.
template <class T>
class PseudoMersenne : public ::testing::Test {};
using PseudoMersenneTypes = ::testing::Types<U128SafePrime, U256SafePrime, U128SophiePrime, U256SophiePrime>;
TYPED_TEST_SUITE(PseudoMersenne, PseudoMersenneTypes);

template <class T>
std::vector<mpz_class> residue_edges() {
  constexpr std::size_t W = T::Normal::kWords;
  const mpz_class m = T::modulus.to_biguint();
  const mpz_class r = mpz_class(1) << (64 * W);
  const mpz_class word = mpz_class(1) << 64;
  // Below m: zero, one, the largest residues, R mod m (the form of one), and values with all
  // upper words set or a low word of all ones.
  // 2^32 squared has a zero low word, so the product's low half carries nothing into the reduction.
  // A top word one below the modulus' with all lower words set, and all words but the top set.
  const mpz_class top = mpz_class(1) << (64 * (W - 1));
  std::vector<mpz_class> edges = {0,           1,     2,         m - 1,   m - 2, m - word, r % m, (r - 1) % m,
                                  word - 1,    (r - word) % m, m / 2, m / 2 + 1, mpz_class(1) << 32,
                                  m - top,     top - 1};
  std::erase_if(edges, [&](const mpz_class& v) { return v < 0 || v >= m; });
  return edges;
}

// The edges, then 20,000 residues drawn from `seed`; `check(a, b)` is given every edge against every
// edge, then each drawn value against the one before it. Stops at the first fatal failure.
template <class T, class Check>
void for_each_checked_pair(std::uint64_t seed, Check check) {
  constexpr std::size_t W = T::Normal::kWords;
  const mpz_class m = T::modulus.to_biguint();
  std::vector<mpz_class> values = residue_edges<T>();
  const std::size_t edges = values.size();
  testing::support::DeterministicRng rng(seed);
  for (int i = 0; i < 20'000; ++i) {
    Uint<W> v;
    for (auto& w : v.words) w = rng.next_u64();
    values.push_back(v.to_biguint() % m);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t first_j = i < edges ? 0 : i - 1;
    const std::size_t last_j = i < edges ? edges : i;
    for (std::size_t j = first_j; j < last_j; ++j) {
      check(values[i], values[j]);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Whatever path the library picks at run time, each product equals a*b*R^-1 mod m, and the
// run-time path agrees with the one taken during constant evaluation.
TYPED_TEST(PseudoMersenne, ProductOfResiduesMatchesGmp) {
  using T = TypeParam;
  using Ops = ModOps<T>;
  constexpr std::size_t W = T::Normal::kWords;
  static_assert(detail::sparse_shape(T::modulus) >= 0);
  const mpz_class m = T::modulus.to_biguint();
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), mpz_class(mpz_class(1) << (64 * W)).get_mpz_t(), m.get_mpz_t()), 0);

  for_each_checked_pair<T>(11, [&](const mpz_class& x, const mpz_class& y) {
    const auto a = from_mpz<W>(x);
    const auto b = from_mpz<W>(y);
    const auto got = Ops::mul_mod(a, b);
    ASSERT_EQ(got.to_biguint(), mpz_class(x * y * r_inv % m)) << x << " * " << y;
    ASSERT_EQ(got, detail::mont_mul(a, b, T::modulus, Ops::n0)) << x << " * " << y;
  });
}

// The two-word reduction by all of R at once for 2^127 - c and 2^128 - c, called directly: its
// constant -m^-1 mod R and its products against GMP, over the same corners and random residues.
template <class T>
class WholeReductionShape : public ::testing::Test {};
using WholeReductionShapeTypes = ::testing::Types<U128SophiePrime, U128SafePrime>;
TYPED_TEST_SUITE(WholeReductionShape, WholeReductionShapeTypes);

TYPED_TEST(WholeReductionShape, MatchesGmp) {
  using T = TypeParam;
  constexpr std::size_t W = T::Normal::kWords;
  constexpr bool kFull = detail::sparse_shape(T::modulus) == 1;
  static_assert(detail::sparse_shape(T::modulus) >= 0);
  const mpz_class m = T::modulus.to_biguint();
  const mpz_class r = mpz_class(1) << (64 * W);
  constexpr Uint<W> np = detail::neg_inv_wide(T::modulus);
  ASSERT_EQ(mpz_class((m * np.to_biguint() + 1) % r), 0);
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), r.get_mpz_t(), m.get_mpz_t()), 0);

  for_each_checked_pair<T>(kFull ? 19 : 17, [&](const mpz_class& x, const mpz_class& y) {
    const auto got = detail::mont_mul_whole<kFull>(from_mpz<W>(x), from_mpz<W>(y), T::modulus, np);
    ASSERT_EQ(got.to_biguint(), mpz_class(x * y * r_inv % m)) << x << " * " << y;
  });
}

// The reduction for 2^127 - c is written for the shape, not for the Sophie Germain prime: other odd
// moduli of it take the same run-time product, from c = 1 to a c of all ones (the low word of m is
// then 1), through c of 32, 33 and 64 bits.
template <std::uint64_t C>
struct HalfWidthModulus {
  using Normal = Uint<2>;
  static constexpr Normal modulus = Normal(std::array<std::uint64_t, 2>{~C + 1, ~std::uint64_t{0} >> 1});
};

template <class T>
class HalfWidthShape : public ::testing::Test {};
using HalfWidthShapeTypes =
    ::testing::Types<HalfWidthModulus<1>, HalfWidthModulus<0xfffffffb>, HalfWidthModulus<0x123456789>,
                     HalfWidthModulus<0x8000000000000001>, HalfWidthModulus<0xffffffffffffffff>>;
TYPED_TEST_SUITE(HalfWidthShape, HalfWidthShapeTypes);

TYPED_TEST(HalfWidthShape, MatchesGmp) {
  using T = TypeParam;
  static_assert(detail::sparse_shape(T::modulus) == 0);
  const mpz_class m = T::modulus.to_biguint();
  const mpz_class r = mpz_class(1) << 128;
  const Uint<2> np = detail::neg_inv_wide(T::modulus);
  ASSERT_EQ(mpz_class((m * np.to_biguint() + 1) % r), 0);
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), r.get_mpz_t(), m.get_mpz_t()), 0);

  for_each_checked_pair<T>(23, [&](const mpz_class& x, const mpz_class& y) {
    const auto got = detail::mont_mul_whole<false>(from_mpz<2>(x), from_mpz<2>(y), T::modulus, np);
    ASSERT_EQ(got.to_biguint(), mpz_class(x * y * r_inv % m)) << x << " * " << y << " mod " << m;
  });
}

#if defined(__x86_64__)
// The same for the four-word product for 2^255 - c reduced by 2^128 at a time, which the library
// takes at run time for U256SophiePrime: the word of Q*c above each half is taken from the low
// words of t, which holds for any c of one word. Called directly for other moduli of the shape,
// from c = 1 to a c of all ones, through the prime's own c and c of 33 and 64 bits.
template <std::uint64_t C>
struct QuarterWidthModulus {
  using Normal = Uint<4>;
  static constexpr std::uint64_t ones = ~std::uint64_t{0};
  static constexpr Normal modulus = Normal(std::array<std::uint64_t, 4>{~C + 1, ones, ones, ones >> 1});
};

template <class T>
class QuarterWidthShape : public ::testing::Test {};
using QuarterWidthShapeTypes =
    ::testing::Types<QuarterWidthModulus<1>, QuarterWidthModulus<0x339fffff>, QuarterWidthModulus<0x123456789>,
                     QuarterWidthModulus<0x8000000000000001>, QuarterWidthModulus<0xffffffffffffffff>>;
TYPED_TEST_SUITE(QuarterWidthShape, QuarterWidthShapeTypes);

TYPED_TEST(QuarterWidthShape, MatchesGmp) {
  using T = TypeParam;
  static_assert(detail::sparse_shape(T::modulus) == 0);
  const mpz_class m = T::modulus.to_biguint();
  const Uint<2> low_half(std::array<std::uint64_t, 2>{T::modulus.words[0], T::modulus.words[1]});
  const Uint<2> np = detail::neg_inv_wide(low_half);
  ASSERT_EQ(mpz_class((m * np.to_biguint() + 1) % (mpz_class(1) << 128)), 0);
  const std::array<std::uint64_t, 3> constants{np.words[0], np.words[1], ~T::modulus.words[0] + 1};
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), mpz_class(mpz_class(1) << 256).get_mpz_t(), m.get_mpz_t()), 0);

  for_each_checked_pair<T>(29, [&](const mpz_class& x, const mpz_class& y) {
    const auto got = detail::mont_mul_sparse_half_x86(from_mpz<4>(x), from_mpz<4>(y), T::modulus, constants);
    ASSERT_EQ(got.to_biguint(), mpz_class(x * y * r_inv % m)) << x << " * " << y << " mod " << m;
  });
}
#endif

// At two words the run-time product is written for the processor; constant evaluation takes the
// word-by-word form. Both must agree on every pair of corner residues, where the sums carry or
// borrow and the final subtraction is or is not taken.
template <class T>
class TwoWordForms : public ::testing::Test {};
using TwoWordFormsTypes = ::testing::Types<U128SafePrime, U128SophiePrime>;
TYPED_TEST_SUITE(TwoWordForms, TwoWordFormsTypes);

template <class T>
constexpr std::array<Uint<2>, 10> two_word_corners() {
  using N = Uint<2>;
  constexpr std::uint64_t ones = ~std::uint64_t{0};
  const N m = T::modulus;
  N m1, m2, mw;
  sub_borrow(m1, m, N(1));
  sub_borrow(m2, m, N(2));
  sub_borrow(mw, m, N(std::array<std::uint64_t, 2>{0, 1}));
  N half = m;
  half.words[0] = (m.words[0] >> 1) | (m.words[1] << 63);
  half.words[1] = m.words[1] >> 1;
  return {N(0), N(1), N(2), m1, m2, mw, ModOps<T>::r1, N(ones), half, N(std::array<std::uint64_t, 2>{ones, 1})};
}

template <class T>
constexpr std::array<Uint<2>, 100> two_word_products() {
  constexpr auto corners = two_word_corners<T>();
  std::array<Uint<2>, 100> out{};
  for (std::size_t i = 0; i < corners.size(); ++i)
    for (std::size_t j = 0; j < corners.size(); ++j) out[10 * i + j] = ModOps<T>::mul_mod(corners[i], corners[j]);
  return out;
}

TYPED_TEST(TwoWordForms, ConstantEvaluationAgreesOnCorners) {
  using T = TypeParam;
  constexpr auto corners = two_word_corners<T>();
  constexpr auto at_compile_time = two_word_products<T>();
  const mpz_class m = T::modulus.to_biguint();
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), mpz_class(mpz_class(1) << 128).get_mpz_t(), m.get_mpz_t()), 0);
  volatile std::uint64_t launder = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    for (std::size_t j = 0; j < corners.size(); ++j) {
      Uint<2> a = corners[i], b = corners[j];
      a.words[0] += launder;
      b.words[0] += launder;
      const mpz_class want = a.to_biguint() * b.to_biguint() * r_inv % m;
      EXPECT_EQ(at_compile_time[10 * i + j].to_biguint(), want) << i << " * " << j;
      EXPECT_EQ(ModOps<T>::mul_mod(a, b), at_compile_time[10 * i + j]) << i << " * " << j;
    }
  }
}

// One-word moduli take the general product, and the wide Sophie Germain primes, which lack the
// full-width shape, are checked here as well: the same corners, against GMP, on the run-time path
// and in constant evaluation.
template <class T>
class GeneralModulus : public ::testing::Test {};
using GeneralModulusTypes = ::testing::Types<U64SafePrime, U64SophiePrime, U128SophiePrime, U256SophiePrime>;
TYPED_TEST_SUITE(GeneralModulus, GeneralModulusTypes);

TYPED_TEST(GeneralModulus, ProductOfResiduesMatchesGmp) {
  using T = TypeParam;
  using Ops = ModOps<T>;
  constexpr std::size_t W = T::Normal::kWords;
  static_assert(!detail::is_pseudo_mersenne(T::modulus));
  const mpz_class m = T::modulus.to_biguint();
  mpz_class r_inv;
  ASSERT_NE(mpz_invert(r_inv.get_mpz_t(), mpz_class(mpz_class(1) << (64 * W)).get_mpz_t(), m.get_mpz_t()), 0);

  for_each_checked_pair<T>(13, [&](const mpz_class& x, const mpz_class& y) {
    const auto got = Ops::mul_mod(from_mpz<W>(x), from_mpz<W>(y));
    ASSERT_EQ(got.to_biguint(), mpz_class(x * y * r_inv % m)) << x << " * " << y;
  });
}

TYPED_TEST(GeneralModulus, ConstantEvaluationAgreesWithRunTime) {
  using T = TypeParam;
  using Ops = ModOps<T>;
  using N = typename T::Normal;
  constexpr N a = [] {
    N v = T::modulus;
    v.words[0] -= 1;
    return v;
  }();
  constexpr N b = Ops::r2;
  constexpr N at_compile_time = Ops::mul_mod(a, Ops::mul_mod(a, b));
  volatile std::uint64_t launder = 0;
  N ra = a, rb = b;
  ra.words[0] += launder;
  rb.words[0] += launder;
  EXPECT_EQ(Ops::mul_mod(ra, Ops::mul_mod(ra, rb)), at_compile_time);
}

TYPED_TEST(PseudoMersenne, ConstantEvaluationAgreesWithRunTime) {
  using T = TypeParam;
  using Ops = ModOps<T>;
  using N = typename T::Normal;
  constexpr N a = [] {
    N v = T::modulus;
    v.words[0] -= 1;
    return v;
  }();
  constexpr N b = Ops::r2;
  constexpr N at_compile_time = Ops::mul_mod(a, Ops::mul_mod(a, b));
  constexpr N sum_at_compile_time = add_mod(a, b, T::modulus);
  constexpr N difference_at_compile_time = sub_mod(b, a, T::modulus);
  volatile std::uint64_t launder = 0;
  N ra = a, rb = b;
  ra.words[0] += launder;
  rb.words[0] += launder;
  EXPECT_EQ(Ops::mul_mod(ra, Ops::mul_mod(ra, rb)), at_compile_time);
  EXPECT_EQ(add_mod(ra, rb, T::modulus), sum_at_compile_time);
  EXPECT_EQ(sub_mod(rb, ra, T::modulus), difference_at_compile_time);
}

// The shape decides the product a modulus gets: only 2^(64W) - c and 2^(64W-1) - c with c one word
// take the shortened reduction.
TEST(ModulusShape, ClassifiesTheWideForms) {
  constexpr std::uint64_t ones = ~std::uint64_t{0};
  EXPECT_EQ(detail::sparse_shape(U128SafePrime::modulus), 1);
  EXPECT_EQ(detail::sparse_shape(U256SafePrime::modulus), 1);
  EXPECT_EQ(detail::sparse_shape(U128SophiePrime::modulus), 0);
  EXPECT_EQ(detail::sparse_shape(U256SophiePrime::modulus), 0);
  EXPECT_EQ(detail::sparse_shape(U64SafePrime::modulus), -1);
  EXPECT_EQ(detail::sparse_shape(U64SophiePrime::modulus), -1);
  EXPECT_EQ(detail::sparse_shape(Uint<2>(std::array<std::uint64_t, 2>{5, ones >> 2})), -1);
  EXPECT_EQ(detail::sparse_shape(Uint<4>(std::array<std::uint64_t, 4>{5, ones, ones - 1, ones})), -1);
  EXPECT_EQ(detail::sparse_shape(Uint<4>(std::array<std::uint64_t, 4>{5, ones - 1, ones, ones >> 1})), -1);
}

// Word-level addition and subtraction at the corners where the sum carries out of the top word
// or the difference borrows, for a modulus whose top word is all ones.
TEST(ModularWords, AddAndSubtractAtCarryCorners) {
  using N = U256SafePrime::Normal;
  const mpz_class m = U256SafePrime::modulus.to_biguint();
  const std::vector<mpz_class> values{0, 1, m - 1, m - 2, m / 2, m / 2 + 1, mpz_class(1) << 255, (mpz_class(1) << 192) - 1};
  for (const auto& x : values) {
    for (const auto& y : values) {
      const N a = from_mpz<4>(x), b = from_mpz<4>(y);
      ASSERT_EQ(add_mod(a, b, U256SafePrime::modulus).to_biguint(), mpz_class((x + y) % m)) << x << " + " << y;
      mpz_class d = (x - y) % m;
      if (d < 0) d += m;
      ASSERT_EQ(sub_mod(a, b, U256SafePrime::modulus).to_biguint(), d) << x << " - " << y;
    }
  }
}

}  // namespace montgomery_test
}  // namespace math
