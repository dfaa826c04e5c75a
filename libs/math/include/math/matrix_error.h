/*
 * Describes a matrix failure as a kind and two counts whose meaning depends on that kind. The
 * factories for Build and Vandermonde fill the counts; the other kinds leave them at zero, so
 * comparing and reading them stays well defined.
 */
#pragma once

#include <cstddef>
#include <string>

#include "math/div_by_zero.h"

namespace math {

// Failures of building a matrix.
class MatrixError {
 public:
  enum class Kind { OperationError, IndexNotFound, Arithmetic, Build, Vandermonde, Singular };

  MatrixError(DivByZero) : kind_(Kind::OperationError) {}  // NOLINT: a plain wrap
  static MatrixError index_not_found() { return MatrixError(Kind::IndexNotFound); }
  static MatrixError arithmetic() { return MatrixError(Kind::Arithmetic); }
  // Element count given, product of the dimensions.
  static MatrixError build(std::size_t given, std::size_t expected) { return MatrixError(Kind::Build, given, expected); }
  // Requested count, number of abscissas.
  static MatrixError vandermonde(std::size_t requested, std::size_t abscissas) {
    return MatrixError(Kind::Vandermonde, requested, abscissas);
  }
  static MatrixError singular() { return MatrixError(Kind::Singular); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Five elements offered for a 2 by 3 matrix give first() 5 and second() 6; four powers requested
  // from three abscissas give 4 and 3.
  [[nodiscard]] std::size_t first() const { return first_; }
  [[nodiscard]] std::size_t second() const { return second_; }

  // Counts take part, so two Build errors with different sizes are unequal; compare kind() to test
  // the category.
  friend bool operator==(const MatrixError&, const MatrixError&) = default;

 private:
  explicit MatrixError(Kind kind, std::size_t first = 0, std::size_t second = 0)
      : kind_(kind), first_(first), second_(second) {}
  Kind kind_;
  std::size_t first_;
  std::size_t second_;
};

std::string to_string(const MatrixError& e);
std::string debug_string(const MatrixError& e);

}  // namespace math
