#pragma once

#include <span>
#include <utility>
#include <vector>

#include "math/errors.h"
#include "math/field.h"
#include "platform/result.h"

namespace math {

// A polynomial by its coefficients; index k holds the coefficient of x^k. May be empty (zero).
template <Field F>
class Polynomial {
 public:
  using Element = typename F::Element;
  using Inner = typename F::Inner;

  Polynomial() = default;
  explicit Polynomial(std::vector<Element> coefficients) : coefficients_(std::move(coefficients)) {}

  // Appends the coefficient of the next higher power.
  void add_coefficient(Element c) { coefficients_.push_back(std::move(c)); }

  [[nodiscard]] const std::vector<Element>& coefficients() const { return coefficients_; }

  // p(x) by Horner's rule; x is reduced into the field first.
  [[nodiscard]] platform::Result<Element, PolynomialError> eval_at(const Inner& x) const {
    return evaluate(std::span<const Element>(coefficients_), x);
  }

  // Horner's rule over any coefficient list, without owning it.
  static Element evaluate(std::span<const Element> coefficients, const Inner& x) {
    const Element X = F::as_element(x);
    Element acc = F::zero();
    for (std::size_t k = coefficients.size(); k-- > 0;) acc = acc * X + coefficients[k];
    return acc;
  }

  friend bool operator==(const Polynomial&, const Polynomial&) = default;

 private:
  std::vector<Element> coefficients_;
};

}  // namespace math
