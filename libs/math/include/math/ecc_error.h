/*
 * Models a decoder failure as a kind plus, for two of the kinds, the lower-level error that caused
 * it. Implicit constructors take that cause and set the matching kind, while named factories build
 * the kinds that have none. Read the kind first, then the matching optional.
 */
#pragma once

#include <optional>
#include <string>

#include "math/errors.h"

namespace math {

// The error vocabulary of an error-correcting decoder; carried by the recovery errors of sharing.
class ECCError {
 public:
  enum class Kind { Unrecoverable, EmptySequence, HasDuplicates, IntegerOverflow, FailedInterpolation, PolyError };

  // A polynomial error already wrapped in an InterpolationError stays nested here: the kind is
  // FailedInterpolation and polynomial() is empty.
  ECCError(InterpolationError e) : kind_(Kind::FailedInterpolation), interpolation_(std::move(e)) {}  // NOLINT
  ECCError(PolynomialError e) : kind_(Kind::PolyError), polynomial_(e) {}                            // NOLINT
  static ECCError unrecoverable() { return ECCError(Kind::Unrecoverable); }
  static ECCError empty_sequence() { return ECCError(Kind::EmptySequence); }
  static ECCError has_duplicates() { return ECCError(Kind::HasDuplicates); }
  static ECCError integer_overflow() { return ECCError(Kind::IntegerOverflow); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<InterpolationError>& interpolation() const { return interpolation_; }
  [[nodiscard]] const std::optional<PolynomialError>& polynomial() const { return polynomial_; }

  friend bool operator==(const ECCError&, const ECCError&) = default;

 private:
  // Private so that FailedInterpolation and PolyError arise only through the constructors that
  // store a cause.
  explicit ECCError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<InterpolationError> interpolation_;
  std::optional<PolynomialError> polynomial_;
};

std::string to_string(const ECCError& e);
std::string debug_string(const ECCError& e);

}  // namespace math
