#pragma once

// Helpers shared by the arithmetic tests: GMP as the oracle, and the edge values of a modulus.

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "math/modular_number.h"
#include "math/uint.h"

namespace math::test {

template <std::size_t W>
Uint<W> from_mpz(const mpz_class& v) {
  Uint<W> r;
  std::size_t count = 0;
  mpz_export(r.words.data(), &count, -1, sizeof(std::uint64_t), 0, 0, v.get_mpz_t());
  return r;
}

template <Modulus T>
mpz_class modulus_mpz() {
  return T::modulus.to_biguint();
}

// 0, 1, 2, M-1, M-2 and the values at and around (M-1)/2 and (M+1)/2.
template <Modulus T>
std::vector<mpz_class> edge_values() {
  const mpz_class m = modulus_mpz<T>();
  const mpz_class half = m / 2;
  std::vector<mpz_class> out{0, 1, 2, m - 1, m - 2, half - 1, half, half + 1, half + 2};
  return out;
}

}  // namespace math::test
