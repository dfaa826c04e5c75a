/*
 * Turns the math error values into text in two forms: to_string gives a phrase for people,
 * debug_string gives the name of the kind with its payload in brackets. An error that wraps
 * another one is formatted by calling the overload for the inner type, so an ECCError can pass
 * through InterpolationError down to a polynomial or matrix error. The kind decides which accessor
 * is read, and the payload belonging to that kind must be present because it is dereferenced
 * without a test.
 */
#include <fmt/format.h>

#include "math/ecc_error.h"
#include "math/errors.h"
#include "math/matrix_error.h"

namespace math {

std::string to_string(const MatrixError& e) {
  switch (e.kind()) {
    // This kind has no stored payload to read: a fresh DivByZero supplies the inner text, giving
    // "operation error: division by zero".
    case MatrixError::Kind::OperationError: return fmt::format("operation error: {}", to_string(DivByZero{}));
    case MatrixError::Kind::IndexNotFound: return "index not found";
    case MatrixError::Kind::Arithmetic: return "interger overflow/underflow";
    case MatrixError::Kind::Build:
      // For this kind first() is the number of entries given and second() is the product already
      // worked out, so build(5, 6) reads "5 entries" and "= 6".
      return fmt::format("error building matrix, given data has {} entries which does not match nrows x ncols = {}",
                         e.first(), e.second());
    case MatrixError::Kind::Vandermonde:
      // Here the same two accessors mean the requested nrows and the number of abscissas, in that
      // order.
      return fmt::format("error building vandermonde matrix, given nrows {} larger than number of abscissas {}",
                         e.first(), e.second());
    case MatrixError::Kind::Singular: return "singular matrix can't be inverted";
  }
  // Without a default label, a compiler that checks enum switches can point out a new kind; a
  // value outside the enumerators ends here.
  return "matrix error";
}

std::string debug_string(const MatrixError& e) {
  switch (e.kind()) {
    case MatrixError::Kind::OperationError: return "OperationError(DivByZero)";
    case MatrixError::Kind::IndexNotFound: return "IndexNotFound";
    case MatrixError::Kind::Arithmetic: return "Arithmetic";
    case MatrixError::Kind::Build: return fmt::format("Build({}, {})", e.first(), e.second());
    case MatrixError::Kind::Vandermonde: return fmt::format("Vandermonde({}, {})", e.first(), e.second());
    case MatrixError::Kind::Singular: return "Singular";
  }
  return "MatrixError";
}

std::string_view to_string(PolynomialError e) {
  switch (e) {
    case PolynomialError::DivByZero: return "division by zero";
    case PolynomialError::CoefficientNotFound: return "polynomial coefficient not found";
    case PolynomialError::IntegerOverflow: return "integer overflow";
  }
  return "polynomial error";
}

std::string debug_string(PolynomialError e) {
  switch (e) {
    case PolynomialError::DivByZero: return "DivByZero";
    case PolynomialError::CoefficientNotFound: return "CoefficientNotFound";
    case PolynomialError::IntegerOverflow: return "IntegerOverflow";
  }
  return "PolynomialError";
}

std::string to_string(const InterpolationError& e) {
  using K = InterpolationError::Kind;
  switch (e.kind()) {
    case K::DivByZero: return "division by zero";
    case K::Polynomial: return fmt::format("polynomial error: {}", to_string(*e.polynomial()));
    case K::EmptySequence: return "empty point sequence";
    case K::CoefficientNotFound: return "lagrange polynomial coefficient not found";
    case K::DuplicateAbscissas: return "point sequence has duplicate abscissas";
    case K::MismatchedAbscissas: return "point sequence has mismatched abscissas";
    // The matrix detail is left out of this text; callers who need it use source_text or
    // debug_string.
    case K::MatrixError: return "error constructing matrix";
  }
  return "interpolation error";
}

std::string debug_string(const InterpolationError& e) {
  using K = InterpolationError::Kind;
  switch (e.kind()) {
    case K::DivByZero: return "DivByZero";
    case K::Polynomial: return fmt::format("Polynomial({})", debug_string(*e.polynomial()));
    case K::EmptySequence: return "EmptySequence";
    case K::CoefficientNotFound: return "CoefficientNotFound";
    case K::DuplicateAbscissas: return "DuplicateAbscissas";
    case K::MismatchedAbscissas: return "MismatchedAbscissas";
    case K::MatrixError: return fmt::format("MatrixError({})", debug_string(*e.matrix()));
  }
  return "InterpolationError";
}

// Gives the text of the wrapped error, or nullopt for kinds such as EmptySequence that wrap
// nothing. Both accessors are tested before they are dereferenced, so this can be called for an
// error of whichever kind.
std::optional<std::string> source_text(const InterpolationError& e) {
  // The polynomial overload returns a view, so it is copied into an owning string; the matrix
  // overload returns a string already.
  if (e.polynomial()) return std::string(to_string(*e.polynomial()));
  if (e.matrix()) return to_string(*e.matrix());
  return std::nullopt;
}

std::string to_string(const ECCError& e) {
  using K = ECCError::Kind;
  switch (e.kind()) {
    case K::Unrecoverable: return "unrecoverable: too many errors to recover";
    case K::EmptySequence: return "empty sequence";
    case K::HasDuplicates: return "has duplicate abscissas";
    case K::IntegerOverflow: return "integer overflow";
    case K::FailedInterpolation: return fmt::format("interpolation failed: {}", to_string(*e.interpolation()));
    case K::PolyError: return fmt::format("polynomial operation error: {}", to_string(*e.polynomial()));
  }
  return "ecc error";
}

std::string debug_string(const ECCError& e) {
  using K = ECCError::Kind;
  switch (e.kind()) {
    case K::Unrecoverable: return "Unrecoverable";
    case K::EmptySequence: return "EmptySequence";
    case K::HasDuplicates: return "HasDuplicates";
    case K::IntegerOverflow: return "IntegerOverflow";
    // Nesting shows in the brackets: a polynomial DivByZero inside an interpolation error prints
    // as "FailedInterpolation(Polynomial(DivByZero))".
    case K::FailedInterpolation: return fmt::format("FailedInterpolation({})", debug_string(*e.interpolation()));
    case K::PolyError: return fmt::format("PolyError({})", debug_string(*e.polynomial()));
  }
  return "ECCError";
}

}  // namespace math
