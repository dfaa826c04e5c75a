/*
 * Gives polynomial and interpolation code failure values that keep their detail when passed up a
 * layer. A division by zero can become either a polynomial or an interpolation error, and an
 * interpolation error can hold a polynomial or matrix error beside its kind. Text functions turn
 * the values into messages.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "math/div_by_zero.h"
#include "math/matrix_error.h"

namespace math {

enum class PolynomialError { DivByZero, CoefficientNotFound, IntegerOverflow };

std::string_view to_string(PolynomialError e);
std::string debug_string(PolynomialError e);
// An enumeration has no constructors, so this conversion is a named call, not implicit as in
// InterpolationError.
inline PolynomialError to_polynomial_error(DivByZero) { return PolynomialError::DivByZero; }

// Failures of interpolation; wraps polynomial and matrix failures.
class InterpolationError {
 public:
  enum class Kind {
    DivByZero,
    Polynomial,
    EmptySequence,
    CoefficientNotFound,
    DuplicateAbscissas,
    MismatchedAbscissas,
    MatrixError,
  };

  // Only a division by zero passed in directly gets this kind. One that arrives inside a
  // PolynomialError has kind Polynomial, and one inside a MatrixError has kind MatrixError; the
  // three compare unequal, so a test for this kind alone misses the wrapped forms.
  InterpolationError(DivByZero) : kind_(Kind::DivByZero) {}                                    // NOLINT
  InterpolationError(PolynomialError e) : kind_(Kind::Polynomial), polynomial_(e) {}           // NOLINT
  InterpolationError(math::MatrixError e) : kind_(Kind::MatrixError), matrix_(std::move(e)) {}  // NOLINT
  static InterpolationError empty_sequence() { return InterpolationError(Kind::EmptySequence); }
  static InterpolationError coefficient_not_found() { return InterpolationError(Kind::CoefficientNotFound); }
  static InterpolationError duplicate_abscissas() { return InterpolationError(Kind::DuplicateAbscissas); }
  static InterpolationError mismatched_abscissas() { return InterpolationError(Kind::MismatchedAbscissas); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Holds a value exactly when kind() is Polynomial; check before dereferencing.
  [[nodiscard]] const std::optional<PolynomialError>& polynomial() const { return polynomial_; }
  [[nodiscard]] const std::optional<math::MatrixError>& matrix() const { return matrix_; }

  friend bool operator==(const InterpolationError&, const InterpolationError&) = default;

 private:
  // Leaves both causes empty, so it serves just the factories of kinds that wrap nothing.
  explicit InterpolationError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<PolynomialError> polynomial_;
  std::optional<math::MatrixError> matrix_;
};

std::string to_string(const InterpolationError& e);
std::string debug_string(const InterpolationError& e);
// The cause the error reports: the wrapped polynomial or matrix error's text.
std::optional<std::string> source_text(const InterpolationError& e);

// For callers that look shares or sequences up.
struct ShareNotFound {
  // With no members, any two values compare equal; the type alone carries the meaning.
  friend bool operator==(const ShareNotFound&, const ShareNotFound&) = default;
};
inline std::string_view to_string(const ShareNotFound&) { return "share not found"; }
struct PointSequenceNotFound {
  friend bool operator==(const PointSequenceNotFound&, const PointSequenceNotFound&) = default;
};
inline std::string_view to_string(const PointSequenceNotFound&) { return "point sequence not found"; }

}  // namespace math
