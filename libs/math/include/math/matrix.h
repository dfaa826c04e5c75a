#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "math/field.h"
#include "math/matrix_error.h"
#include "platform/result.h"

namespace math {

// A dense matrix of field elements (construction only). Dimensions are kept in the order given.
template <Field F>
class Matrix {
 public:
  using Element = typename F::Element;

  static platform::Result<Matrix, MatrixError> create(std::vector<Element> elements, std::uint16_t first,
                                                     std::uint16_t second) {
    // 16-bit dimensions cannot overflow 32 bits; the product is checked all the same.
    const std::uint64_t product = static_cast<std::uint64_t>(first) * second;
    if (product > std::numeric_limits<std::uint32_t>::max()) return platform::fail(MatrixError::arithmetic());
    if (elements.size() != product) return platform::fail(MatrixError::build(elements.size(), product));
    return Matrix(std::move(elements), first, second);
  }

  // Each abscissa contributes its powers x^0 ... x^(r-1), one abscissa after the other;
  // dimensions (number of abscissas, r).
  static platform::Result<Matrix, MatrixError> vandermonde(std::span<const Element> abscissas, std::uint16_t r) {
    if (abscissas.size() < r) return platform::fail(MatrixError::vandermonde(r, abscissas.size()));
    std::vector<Element> elements;
    elements.reserve(abscissas.size() * r);
    for (const auto& x : abscissas) {
      Element p = F::one();
      for (std::uint16_t k = 0; k < r; ++k) {
        elements.push_back(p);
        p = p * x;
      }
    }
    if (abscissas.size() > std::numeric_limits<std::uint16_t>::max()) return platform::fail(MatrixError::arithmetic());
    return create(std::move(elements), static_cast<std::uint16_t>(abscissas.size()), r);
  }

  [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }
  [[nodiscard]] std::pair<std::uint16_t, std::uint16_t> dimensions() const { return {first_, second_}; }

  friend bool operator==(const Matrix&, const Matrix&) = default;

 private:
  Matrix(std::vector<Element> elements, std::uint16_t first, std::uint16_t second)
      : elements_(std::move(elements)), first_(first), second_(second) {}
  std::vector<Element> elements_;
  std::uint16_t first_;
  std::uint16_t second_;
};

}  // namespace math
