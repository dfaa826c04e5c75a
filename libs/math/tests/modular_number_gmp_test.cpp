// The GMP comparisons of the multiplicative operations of every prime modulus: tens of thousands
// of inversions and exponentiations each. This file is a unit of its own so that the sanitizer
// build can compile it optimised (see CMakeLists.txt); its tests belong to the `PrimeModuli`
// suite of modular_number_test.cpp.

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/modular_number.h"
#include "modular_number_cases.h"
#include "oracle.h"
#include "testing/deterministic_rng.h"

namespace math {
namespace modular_number_test {

TYPED_TEST(PrimeModuli, MultiplicativeOperationsMatchGmp) {
  using T = TypeParam;
  const mpz_class m = modulus_mpz<T>();
  for (const auto& [a, b] : operand_pairs<T>(5)) {
    const auto x = num<T>(a), y = num<T>(b);
    ASSERT_EQ((x * y).to_biguint(), mpz_class((a * b) % m)) << a << " * " << b;
    if (b != 0) {
      mpz_class inv;
      ASSERT_NE(mpz_invert(inv.get_mpz_t(), b.get_mpz_t(), m.get_mpz_t()), 0);
      ASSERT_EQ(y.inv().value().to_biguint(), inv) << "inv " << b;
      ASSERT_EQ(y.inverse().to_biguint(), inv);
      ASSERT_EQ((x / y).value().to_biguint(), mpz_class((a * inv) % m)) << a << " / " << b;
    }
  }
}

TYPED_TEST(PrimeModuli, ExponentiationMatchesGmp) {
  using T = TypeParam;
  constexpr std::size_t W = T::Normal::kWords;
  const mpz_class m = modulus_mpz<T>();
  DeterministicRng rng(6);
  std::vector<std::pair<mpz_class, mpz_class>> cases;
  for (const auto& a : edge_values<T>())
    for (const mpz_class& e : std::vector<mpz_class>{mpz_class(0), mpz_class(1), mpz_class(2), mpz_class(m - 1), mpz_class(m - 2),
                               mpz_class(mpz_class(1) << (64 * W)) - 1})
      cases.emplace_back(a, e);
  for (int i = 0; i < kRandomCases; ++i) {
    typename T::Normal e;
    for (auto& w : e.words) w = rng.next_u64();
    cases.emplace_back(ModularNumber<T>::gen_random_with_rng(rng).to_biguint(), e.to_biguint());
  }
  for (const auto& [a, e] : cases) {
    mpz_class expected;
    mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
    ASSERT_EQ(num<T>(a).exp_mod(from_mpz<W>(e)).to_biguint(), expected) << a << " ^ " << e;
  }
}

}  // namespace modular_number_test
}  // namespace math
