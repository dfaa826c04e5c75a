#pragma once

// The modular number tests' cases, shared by the file of the GMP comparisons of the multiplicative
// operations (compiled on its own, optimised under the sanitizers) and the file of the others.

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/modular_number.h"
#include "math/modulus.h"
#include "oracle.h"
#include "testing/deterministic_rng.h"

namespace math {
namespace modular_number_test {

using testing::support::DeterministicRng;
using test::edge_values;
using test::from_mpz;
using test::modulus_mpz;

constexpr int kRandomCases = 10'000;

template <class T>
class PrimeModuli : public ::testing::Test {};
using PrimeTypes = ::testing::Types<U64SafePrime, U64SophiePrime, U128SafePrime, U128SophiePrime, U256SafePrime,
                                    U256SophiePrime>;
TYPED_TEST_SUITE(PrimeModuli, PrimeTypes);

template <class T>
ModularNumber<T> num(const mpz_class& v) {
  return ModularNumber<T>(from_mpz<T::Normal::kWords>(v));
}

// Operand pairs: every pair of edge values, then random values below the modulus.
template <class T>
std::vector<std::pair<mpz_class, mpz_class>> operand_pairs(std::uint64_t seed) {
  std::vector<std::pair<mpz_class, mpz_class>> pairs;
  const auto edges = edge_values<T>();
  for (const auto& a : edges)
    for (const auto& b : edges) pairs.emplace_back(a, b);
  DeterministicRng rng(seed);
  for (int i = 0; i < kRandomCases; ++i) {
    pairs.emplace_back(ModularNumber<T>::gen_random_with_rng(rng).to_biguint(),
                       ModularNumber<T>::gen_random_with_rng(rng).to_biguint());
  }
  return pairs;
}

}  // namespace modular_number_test
}  // namespace math
