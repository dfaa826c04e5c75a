/*
 * Collects shares and recovers the value their polynomial takes at zero, working over whichever
 * field F supplies the arithmetic. Points are pushed first and interpolated afterwards;
 * interpolation leaves them untouched, so more can be added and the result computed again.
 */
#pragma once

#include <utility>
#include <vector>

#include "math/errors.h"
#include "math/field.h"
#include "math/gf256.h"
#include "math/point.h"
#include "math/prime_field.h"
#include "platform/result.h"

namespace math {

// The points gathered for one secret, in insertion order.
template <Field F>
class PointSequence {
 public:
  using Element = typename F::Element;

  PointSequence() = default;
  explicit PointSequence(std::vector<Point<F>> points) : points_(std::move(points)) {}

  void reserve(std::size_t n) { points_.reserve(n); }
  // No check for duplicate abscissas: equal abscissas surface as division by zero on interpolation.
  void push(Point<F> point) { points_.push_back(std::move(point)); }
  // The reference follows later pushes, but iterators and element references taken from it may
  // dangle once a push reallocates.
  [[nodiscard]] const std::vector<Point<F>>& points() const { return points_; }
  [[nodiscard]] std::vector<Point<F>> into_points() && { return std::move(points_); }

  // The value at zero of the least-degree polynomial through the points (Lagrange form).
  [[nodiscard]] platform::Result<Element, InterpolationError> lagrange_interpolate() const;

  // Order counts here, although reordering the points does not change the interpolated value.
  friend bool operator==(const PointSequence&, const PointSequence&) = default;

 private:
  std::vector<Point<F>> points_;
};

// For (1, 5) and (2, 7) the terms are (-2 / -1) * 5 = 10 and (-1 / 1) * 7 = -7; their sum 3 is the
// value of 2x + 3 at zero.
template <Field F>
platform::Result<typename F::Element, InterpolationError> PointSequence<F>::lagrange_interpolate() const {
  if (points_.empty()) return platform::fail(InterpolationError::empty_sequence());
  Element acc = F::zero();
  for (std::size_t i = 0; i < points_.size(); ++i) {
    Element num = F::one();
    Element den = F::one();
    const Element xi = F::as_element(points_[i].x);
    for (std::size_t j = 0; j < points_.size(); ++j) {
      // The point's own factor xi - xi would make the whole denominator zero.
      if (j == i) continue;
      const Element xj = F::as_element(points_[j].x);
      den = den * (xi - xj);
      num = num * (-xj);
    }
    // Collecting the denominator first costs one inversion per point instead of one per pair. A
    // single point keeps num and den at one, so its ordinate is the result.
    auto inv = den.inv();
    if (!inv) return platform::fail(InterpolationError(inv.error()));
    acc = acc + (num * *inv) * points_[i].y;
  }
  return acc;
}

extern template class PointSequence<PrimeField<U64SafePrime>>;
extern template class PointSequence<PrimeField<U128SafePrime>>;
extern template class PointSequence<PrimeField<U256SafePrime>>;
extern template class PointSequence<PrimeField<U64SophiePrime>>;
extern template class PointSequence<PrimeField<U128SophiePrime>>;
extern template class PointSequence<PrimeField<U256SophiePrime>>;
extern template class PointSequence<BinaryExtField>;

}  // namespace math
