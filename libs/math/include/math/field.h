#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>
#include <vector>

#include "math/div_by_zero.h"
#include "math/random_source.h"
#include "platform/result.h"

namespace math {

// A field has fewer inner values than were asked for.
struct TooManyElements {
  friend bool operator==(const TooManyElements&, const TooManyElements&) = default;
};
inline std::string_view to_string(const TooManyElements&) { return "too many elements"; }

// An element of a field: ring operators, equality and a checked inverse.
template <class E>
concept FieldElement = std::regular<E> && requires(const E& a, const E& b) {
  { a + b } -> std::convertible_to<E>;
  { a - b } -> std::convertible_to<E>;
  { a * b } -> std::convertible_to<E>;
  { -a } -> std::convertible_to<E>;
  { a.inv() } -> std::same_as<platform::Result<E, DivByZero>>;
};

// The capability through which polynomial, interpolation, matrix and sharing code is written once
// for every prime field and GF(2^8). A field type F is stateless and names:
//   F::Element  the element type;      F::Inner  the plain value naming an abscissa (ordered, hashable);
//   F::zero(), F::one();
//   F::as_element(inner)  inner value to element, reduced into the field;
//   F::as_inner(element)  element to inner value;
//   F::inner_elements(n)  the first n inner values 0, 1, ..., n-1, or TooManyElements;
//   F::gen_random_element(rng)  a uniformly drawn element.
template <class F>
concept Field = FieldElement<typename F::Element> && std::totally_ordered<typename F::Inner> &&
                requires(const typename F::Inner& inner, const typename F::Element& element, std::uint32_t n,
                         RngRef rng) {
                  { F::zero() } -> std::same_as<typename F::Element>;
                  { F::one() } -> std::same_as<typename F::Element>;
                  { F::as_element(inner) } -> std::same_as<typename F::Element>;
                  { F::as_inner(element) } -> std::same_as<typename F::Inner>;
                  {
                    F::inner_elements(n)
                  } -> std::same_as<platform::Result<std::vector<typename F::Inner>, TooManyElements>>;
                  { F::gen_random_element(rng) } -> std::same_as<typename F::Element>;
                };

}  // namespace math
