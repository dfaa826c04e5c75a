/*
 * Adapts ModularNumber to the static interface that Polynomial and PointSequence expect of a
 * field. It holds no state: elements do the arithmetic, while plain integers serve as abscissas
 * and cross over through as_element and as_inner.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/field.h"
#include "math/modular_number.h"

namespace math {

// The field of integers modulo one of the six prime moduli.
template <PrimeModulus T>
struct PrimeField {
  using Element = ModularNumber<T>;
  using Inner = typename T::Normal;

  static constexpr Element zero() { return Element::zero(); }
  static constexpr Element one() { return Element::one(); }
  static constexpr Element as_element(const Inner& inner) { return Element(inner); }
  static constexpr Inner as_inner(const Element& element) { return element.into_value(); }
  static platform::Result<std::vector<Inner>, TooManyElements> inner_elements(std::uint32_t n);
  static Element gen_random_element(RngRef rng) { return Element::gen_random_with_rng(rng); }
  // The same draws as one gen_random_element per entry, with fewer calls to the generator.
  static void gen_random_elements(RngRef rng, std::span<Element> out) { Element::gen_random_into(rng, out); }
};

// Yields 0 to n - 1, so n = 3 gives 0, 1, 2 and n = 0 an empty vector. Every 32-bit count is below
// the smallest prime modulus, so the values stay distinct in the field and the error is never
// returned here.
template <PrimeModulus T>
platform::Result<std::vector<typename T::Normal>, TooManyElements> PrimeField<T>::inner_elements(std::uint32_t n) {
  std::vector<Inner> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(i);
  return out;
}

extern template struct PrimeField<U64SafePrime>;
extern template struct PrimeField<U128SafePrime>;
extern template struct PrimeField<U256SafePrime>;
extern template struct PrimeField<U64SophiePrime>;
extern template struct PrimeField<U128SophiePrime>;
extern template struct PrimeField<U256SophiePrime>;

}  // namespace math
