/*
 * Checks modular arithmetic on 64, 128 and 256 bit moduli against GMP integers and against
 * hand-worked values. Operand pairs come from modular_number_cases.h, with fixed seeds so that a
 * failing draw repeats. The typed suites split the moduli by what they support: addition, order,
 * conversion and random draws run on prime and even moduli alike, field identities on the primes,
 * and the even moduli must refuse to multiply, invert or divide. The untyped tests at the end pin
 * exact constants and the wrap-around at zero.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/modular_number.h"
#include "math/modulus.h"
#include "modular_number_cases.h"
#include "oracle.h"

namespace math {
namespace modular_number_test {

template <class T>
class EveryModulus : public ::testing::Test {};
using AllModuli = ::testing::Types<U64SafePrime, U64SophiePrime, U64SemiPrime, U128SafePrime, U128SophiePrime,
                                   U128SemiPrime, U256SafePrime, U256SophiePrime, U256SemiPrime>;
TYPED_TEST_SUITE(EveryModulus, AllModuli);

TYPED_TEST(EveryModulus, AdditiveOperationsMatchGmp) {
  using T = TypeParam;
  const mpz_class m = modulus_mpz<T>();
  for (const auto& [a, b] : operand_pairs<T>(1)) {
    const auto x = num<T>(a), y = num<T>(b);
    ASSERT_EQ((x + y).to_biguint(), mpz_class((a + b) % m)) << a << " + " << b;
    // GMP's % keeps the sign of the dividend, so m is added before the second reduction: for a = 0
    // and b = 1, -1 % m is -1, which becomes m - 1.
    ASSERT_EQ((x - y).to_biguint(), mpz_class(((a - b) % m + m) % m)) << a << " - " << b;
    // The outer reduction matters for a = 0, where m - a is m itself and must become 0.
    ASSERT_EQ((-x).to_biguint(), mpz_class((m - a) % m)) << "-" << a;
  }
}

TYPED_TEST(EveryModulus, ConstructionReducesAndRoundTrips) {
  using T = TypeParam;
  using Normal = typename T::Normal;
  const mpz_class m = modulus_mpz<T>();
  DeterministicRng rng(2);
  // Random words almost never reach a modulus just below the full width, so the modulus itself and
  // the largest word pattern are listed by hand to force a reduction there.
  std::vector<Normal> inputs{Normal{}, Normal(1), T::modulus, Normal::max()};
  for (int i = 0; i < kRandomCases; ++i) {
    Normal n;
    for (auto& w : n.words) w = rng.next_u64();
    inputs.push_back(n);
  }
  for (const auto& n : inputs) {
    const mpz_class expected = n.to_biguint() % m;
    const ModularNumber<T> x(n);
    ASSERT_EQ(x.to_biguint(), expected);
    ASSERT_EQ(x.into_value().to_biguint(), expected);
    // Bytes out and in again give the same number.
    const auto bytes = x.to_bytes();
    // The length is fixed by the width, not by the value, so small numbers keep their zero bytes.
    ASSERT_EQ(bytes.size(), Normal::kBytes);
    ASSERT_EQ(ModularNumber<T>::try_from_bytes(bytes).value(), x);
    // This conversion refuses values at or above the modulus, so it is given the reduced value
    // rather than n.
    ASSERT_EQ(ModularNumber<T>::try_from_biguint(expected).value(), x);
    // The signed view: the value up to floor(M/2), otherwise value - M.
    const mpz_class signed_expected = expected <= m / 2 ? expected : mpz_class(expected - m);
    ASSERT_EQ(x.to_bigint(), signed_expected);
    // Zero counts as positive. For a modulus of 7 the values 0 to 3 would be positive and 4 would
    // read as -3.
    ASSERT_EQ(x.is_positive(), expected <= m / 2);
    ASSERT_EQ(x.is_zero(), expected == 0);
  }
}

TYPED_TEST(EveryModulus, OrderIsTheOrderOfValues) {
  using T = TypeParam;
  // Comparison must follow the integers; Montgomery residues, a * R mod m, do not keep that order.
  for (const auto& [a, b] : operand_pairs<T>(3)) {
    const auto x = num<T>(a), y = num<T>(b);
    ASSERT_EQ(x < y, a < b);
    ASSERT_EQ(x == y, a == b);
  }
  EXPECT_GT(ModularNumber<T>::max_value(), ModularNumber<T>::one());
}

TYPED_TEST(EveryModulus, RandomDrawStaysBelowModulusAndCoversBothHalves) {
  using T = TypeParam;
  const mpz_class m = modulus_mpz<T>();
  DeterministicRng rng(4);
  int low = 0, high = 0;
  for (int i = 0; i < 2000; ++i) {
    const mpz_class v = ModularNumber<T>::gen_random_with_rng(rng).to_biguint();
    ASSERT_LT(v, m);
    (v < m / 2 ? low : high)++;
  }
  // An even draw puts about 1000 of the 2000 values in each half with a standard deviation near
  // 22, so 800 leaves wide room while still catching a draw that favours one half.
  EXPECT_GT(low, 800);
  EXPECT_GT(high, 800);
}

TYPED_TEST(PrimeModuli, FieldIdentities) {
  using T = TypeParam;
  using N = ModularNumber<T>;
  const mpz_class m = modulus_mpz<T>();
  const N two = N::from_u32(2);
  EXPECT_EQ(two.inv().value() * two, N::one());
  // Fermat's little theorem: a^(m-1) is 1 for a prime m that does not divide a.
  EXPECT_EQ(num<T>(123456789).exp_mod(from_mpz<T::Normal::kWords>(m - 1)), N::one());
  EXPECT_EQ((N::from_u32(6) / N::from_u32(3)).value(), two);
  // Half of one is (m + 1) / 2 because m is odd and twice that is m + 1; for m = 7 it is 4.
  EXPECT_EQ((N::one() / two).value().to_biguint(), mpz_class((m + 1) / 2));
  EXPECT_EQ(N::from_u32(7) / N::zero(), platform::fail(DivByZero{}));
  EXPECT_EQ(N::zero().inv(), platform::fail(DivByZero{}));
  EXPECT_EQ(to_string(DivByZero{}), "division by zero");
  // The unchecked inverse of zero is defined: it gives zero.
  EXPECT_EQ(N::zero().inverse(), N::zero());
  // Edge round trips through the arithmetic form.
  for (const mpz_class& v : std::vector<mpz_class>{mpz_class(0), mpz_class(1), mpz_class(m - 1)}) {
    const auto n = from_mpz<T::Normal::kWords>(v);
    EXPECT_EQ(ModOps<T>::to_normal(ModOps<T>::to_arithmetic(n)), n);
  }
}

template <class T>
class EvenModuli : public ::testing::Test {};
using EvenTypes = ::testing::Types<U64SemiPrime, U128SemiPrime, U256SemiPrime>;
TYPED_TEST_SUITE(EvenModuli, EvenTypes);

// The refusal depends on the modulus, not on the operands. With an even modulus even the product
// comes back as a result that may hold an error, whereas prime moduli give the number directly.
TYPED_TEST(EvenModuli, RefuseMultiplicativeOperationsWithTheirTexts) {
  using T = TypeParam;
  using N = ModularNumber<T>;
  const N a = N::from_u32(3), b = N::from_u32(5);
  auto text = [](const auto& result) { return std::string(to_string(result.error())); };
  EXPECT_EQ(text(a * b), "multiplication unimplemented for even modulos");
  EXPECT_EQ(text(a.exp_mod(typename T::Normal(2))), "exp_mod unimplemented for even modulos");
  EXPECT_EQ(text(a.inv()), "inv_mod unimplemented for even modulos");
  EXPECT_EQ(text(a.inverse()), "inv_mod unimplemented for even modulos");
  EXPECT_EQ(text(a / b), "division unimplemented for even modulos");
  // The word-level functions under the class must refuse with the same texts.
  EXPECT_EQ(text(ModOps<T>::mul_mod(a.into_value(), b.into_value())), "multiplication unimplemented for even modulos");
  EXPECT_EQ(text(ModOps<T>::exp_mod(a.into_value(), b.into_value())), "exp_mod unimplemented for even modulos");
  EXPECT_FALSE(ModOps<T>::inv_mod(a.into_value()).has_value());
}

TEST(ModularNumber, TableOfEdgeCases) {
  using P = ModularNumber<U64SafePrime>;
  using E = ModularNumber<U64SemiPrime>;
  const U64 p = U64SafePrime::modulus;
  // Reduction in the constructor.
  EXPECT_TRUE(P(p).is_zero());
  EXPECT_EQ(P(U64(p.words[0] + 5)).into_value(), U64(5));
  // 2^64 - 1 less the modulus 0xffffffffc0200003 leaves 0x3fdffffc.
  EXPECT_EQ(P(U64::max()).into_value(), U64(0x3fdffffcULL));
  // Signed view around the middle.
  struct SignedCase {
    std::uint64_t value;
    bool positive;
    mpz_class signed_value;
  };
  for (const auto& c : std::vector<SignedCase>{{0x7fffffffe0100001ULL, true, mpz_class("0x7fffffffe0100001")},
                                               {0x7fffffffe0100002ULL, false, mpz_class("-0x7fffffffe0100001")},
                                               {0xffffffffc0200002ULL, false, -1},
                                               {0, true, 0}}) {
    const P n{U64(c.value)};
    EXPECT_EQ(n.is_positive(), c.positive) << c.value;
    EXPECT_EQ(n.to_bigint(), c.signed_value) << c.value;
  }
  // Half of the even modulus 2q: q itself is still positive, and q + 1 reads as q + 1 - 2q = -(q -
  // 1).
  const std::uint64_t q = 0x7fffffffe0100001ULL;
  EXPECT_TRUE(E(U64(q)).is_positive());
  EXPECT_EQ(E(U64(q + 1)).to_bigint(), mpz_class(-mpz_class(q - 1)));
  EXPECT_EQ(E(U64(2 * q - 1)).to_bigint(), -1);
  // Even modulus: 2q - 1 + 1 wraps to zero.
  EXPECT_TRUE((E(U64(0xffffffffc0200001ULL)) + E::one()).is_zero());
  // Bytes.
  const std::vector<std::uint8_t> ff8(8, 0xff), ff9(9, 0xff);
  // Eight bytes fit the width and are reduced like a constructor argument; a ninth byte is an
  // overflow.
  EXPECT_EQ(P::try_from_bytes(ff8).value().into_value(), U64(0x3fdffffcULL));
  EXPECT_EQ(P::try_from_bytes(ff9), platform::fail(Overflow{}));
  std::vector<std::uint8_t> one16(16, 0);
  // Bytes are little-endian, so one sets the first byte.
  one16[0] = 1;
  EXPECT_EQ(ModularNumber<U128SafePrime>::one().to_bytes(), one16);
  // Big integers: below the modulus only, and within the width.
  const mpz_class pm = p.to_biguint();
  EXPECT_EQ(P::try_from_biguint(pm - 1).value().to_biguint(), pm - 1);
  // The modulus fits in 64 bits but is refused, not reduced to zero as the constructor does.
  EXPECT_EQ(P::try_from_biguint(pm), platform::fail(Overflow{}));
  EXPECT_EQ(P::try_from_biguint(mpz_class(1) << 64), platform::fail(Overflow{}));
  EXPECT_EQ(to_string(Overflow{}), "overflow");
}

TEST(ModularNumber, NegationOfZeroAndWrapAroundForEveryModulus) {
  // The argument serves to deduce T; its value is unused.
  auto check = []<class T>(T) {
    using N = ModularNumber<T>;
    EXPECT_TRUE((-N::zero()).is_zero()) << T::name;
    // The sum equals the modulus exactly, so reduction must also happen on equality.
    EXPECT_TRUE((N::max_value() + N::one()).is_zero()) << T::name;
    EXPECT_EQ(N::zero() - N::one(), N::max_value()) << T::name;
  };
  check(U64SafePrime{}), check(U64SophiePrime{}), check(U64SemiPrime{});
  check(U128SafePrime{}), check(U128SophiePrime{}), check(U128SemiPrime{});
  check(U256SafePrime{}), check(U256SophiePrime{}), check(U256SemiPrime{});
}

}  // namespace modular_number_test
}  // namespace math
