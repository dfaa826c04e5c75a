#pragma once

#include <cstddef>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "math/errors.h"
#include "math/field.h"
#include "math/gf256.h"
#include "math/point_sequence.h"
#include "math/prime_field.h"
#include "platform/result.h"

namespace math {

// Lagrange coefficients at zero for a fixed set of abscissas, computed once (barycentric form);
// each later recovery is a weighted sum.
template <Field F>
class Lagrange {
 public:
  using Element = typename F::Element;
  using Inner = typename F::Inner;

  // Fails with DivByZero for a zero abscissa or two equal abscissas.
  static platform::Result<Lagrange, InterpolationError> create(std::vector<Element> abscissas);

  [[nodiscard]] const std::vector<Element>& abscissas() const { return abscissas_; }
  [[nodiscard]] const std::unordered_map<Inner, Element>& coefficients() const { return coefficients_; }

  // Sum of coefficient(x) * y over the points; the points must sit at the abscissas.
  [[nodiscard]] platform::Result<Element, InterpolationError> interpolate(const PointSequence<F>& sequence) const;

  // The same sum for ordinates given in the order of the abscissas: no lookups, no allocation.
  [[nodiscard]] platform::Result<Element, InterpolationError> interpolate_in_order(std::span<const Element> ys) const {
    if (ys.size() != ordered_.size()) return platform::fail(InterpolationError::mismatched_abscissas());
    Element acc = F::zero();
    for (std::size_t i = 0; i < ys.size(); ++i) acc = acc + ordered_[i] * ys[i];
    return acc;
  }

  // One party's weighted share.
  [[nodiscard]] platform::Result<Element, InterpolationError> partial(const Inner& x, const Element& y) const;

  // Out of line, so that the instances compiled once in the library are the only ones.
  Lagrange(const Lagrange&);
  Lagrange(Lagrange&&) noexcept;
  Lagrange& operator=(const Lagrange&);
  Lagrange& operator=(Lagrange&&) noexcept;
  ~Lagrange();

 private:
  Lagrange() = default;
  std::vector<Element> abscissas_;
  std::unordered_map<Inner, Element> coefficients_;
  std::vector<Element> ordered_;  // the coefficients in abscissa order
};

template <Field F>
platform::Result<Lagrange<F>, InterpolationError> Lagrange<F>::create(std::vector<Element> abscissas) {
  const std::size_t n = abscissas.size();
  std::vector<Element> v;
  v.reserve(n);
  Element sum = F::zero();
  for (std::size_t i = 0; i < n; ++i) {
    auto u = abscissas[i].inv();
    if (!u) return platform::fail(InterpolationError(u.error()));
    Element product = F::one();
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) product = product * (abscissas[i] - abscissas[j]);
    }
    auto w = product.inv();
    if (!w) return platform::fail(InterpolationError(w.error()));
    const Element vi = (-*u) * *w;
    sum = sum + vi;
    v.push_back(vi);
  }
  Lagrange out;
  if (n > 0) {
    auto s = sum.inv();
    if (!s) return platform::fail(InterpolationError(s.error()));
    out.ordered_.reserve(n);
    out.coefficients_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Element c = v[i] * *s;
      out.ordered_.push_back(c);
      out.coefficients_.emplace(F::as_inner(abscissas[i]), c);
    }
  }
  out.abscissas_ = std::move(abscissas);
  return out;
}

template <Field F>
platform::Result<typename F::Element, InterpolationError> Lagrange<F>::interpolate(
    const PointSequence<F>& sequence) const {
  const auto& points = sequence.points();
  if (points.size() != abscissas_.size()) return platform::fail(InterpolationError::mismatched_abscissas());
  Element acc = F::zero();
  for (const auto& point : points) {
    const auto it = coefficients_.find(point.x);
    if (it == coefficients_.end()) return platform::fail(InterpolationError::mismatched_abscissas());
    acc = acc + it->second * point.y;
  }
  return acc;
}

template <Field F>
platform::Result<typename F::Element, InterpolationError> Lagrange<F>::partial(const Inner& x, const Element& y) const {
  const auto it = coefficients_.find(x);
  if (it == coefficients_.end()) return platform::fail(InterpolationError::mismatched_abscissas());
  return it->second * y;
}

template <Field F>
Lagrange<F>::Lagrange(const Lagrange&) = default;
template <Field F>
Lagrange<F>::Lagrange(Lagrange&&) noexcept = default;
template <Field F>
Lagrange<F>& Lagrange<F>::operator=(const Lagrange&) = default;
template <Field F>
Lagrange<F>& Lagrange<F>::operator=(Lagrange&&) noexcept = default;
template <Field F>
Lagrange<F>::~Lagrange() = default;

extern template class Lagrange<PrimeField<U64SafePrime>>;
extern template class Lagrange<PrimeField<U128SafePrime>>;
extern template class Lagrange<PrimeField<U256SafePrime>>;
extern template class Lagrange<PrimeField<U64SophiePrime>>;
extern template class Lagrange<PrimeField<U128SophiePrime>>;
extern template class Lagrange<PrimeField<U256SophiePrime>>;
extern template class Lagrange<BinaryExtField>;

}  // namespace math
