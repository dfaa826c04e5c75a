/*
 * Turns the sharing code's error values into text in two forms: to_string gives a readable
 * message, and debug_string names the kind with its cause nested in parentheses. Both switch on
 * kind() and, where the error wraps a lower one, pass the wrapped value to that type's own
 * overload, so a text is built from the inside out. Accessors such as interpolation() are
 * dereferenced only under their own kind, and new cases must keep to that. The tests compare many
 * of these texts word for word.
 */
#include "shamir/errors.h"

#include <fmt/format.h>

namespace shamir {

std::string to_string(const ShamirError& e) {
  using K = ShamirError::Kind;
  switch (e.kind()) {
    // Passed on without a prefix: a wrapped division by zero reads just "division by zero", the
    // same text the other wrappers of an interpolation error give.
    case K::Interpolation: return to_string(*e.interpolation());
    case K::TooManyParties: return std::string(to_string(TooManyParties{}));
    case K::TooHighDegree: return "polynomial degree too high for provided parties";
    case K::MatrixBuild: return fmt::format("failed constructing matrix: {}", to_string(*e.matrix()));
    case K::Arithmetic: return "interger overflow/underflow";
  }
  // The switch has no default, so this text is what a kind value outside the cases above would
  // get.
  return "shamir error";
}

std::string debug_string(const ShamirError& e) {
  using K = ShamirError::Kind;
  switch (e.kind()) {
    case K::Interpolation: return fmt::format("Interpolation({})", debug_string(*e.interpolation()));
    case K::TooManyParties: return "TooManyParties(TooManyParties)";
    case K::TooHighDegree: return "TooHighDegree";
    case K::MatrixBuild: return fmt::format("MatrixBuild({})", debug_string(*e.matrix()));
    case K::Arithmetic: return "Arithmetic";
  }
  return "ShamirError";
}

std::string debug_string(const ShareGenerationError& e) {
  // There is no kind to switch on here: the label is fixed and the cause comes from the polynomial
  // field alone.
  return fmt::format("PolynomialEvaluation({})", math::debug_string(e.polynomial));
}

std::string to_string(const RecoverSecretError& e) {
  using K = RecoverSecretError::Kind;
  switch (e.kind()) {
    case K::Interpolation: return to_string(*e.interpolation());
    case K::ECC: return to_string(*e.ecc());
    case K::Polynomial: return std::string(to_string(*e.polynomial()));
    case K::PartyNotFound: return "party not found";
  }
  return "recover secret error";
}

std::string debug_string(const RecoverSecretError& e) {
  using K = RecoverSecretError::Kind;
  switch (e.kind()) {
    case K::Interpolation: return fmt::format("Interpolation({})", debug_string(*e.interpolation()));
    case K::ECC: return fmt::format("ECC({})", debug_string(*e.ecc()));
    case K::Polynomial: return fmt::format("Polynomial({})", math::debug_string(*e.polynomial()));
    case K::PartyNotFound: return "PartyNotFound";
  }
  return "RecoverSecretError";
}

std::string to_string(const HyperMapError& e) {
  using K = HyperMapError::Kind;
  switch (e.kind()) {
    case K::Arithmetic: return "interger overflow/underflow";
    case K::Interpolation: return to_string(*e.interpolation());
    case K::PartyNotFound: return "party not found";
    // The prefix is joined to the matrix's own text: for MatrixError::build(5, 6) it is followed
    // by "error building matrix, given data has 5 entries ...".
    case K::MatrixBuild: return fmt::format("failed constructing matrix: {}", to_string(*e.matrix()));
  }
  return "hyper map error";
}

std::string to_string(const EncoderError& e) {
  using K = EncoderError::Kind;
  switch (e.kind()) {
    case K::IntegerOverflow: return "integer overflow";
    case K::LocaleDegree: return "locale degree has to be polynomial degree + 1";
    case K::TooManySecrets: return "too many secrets";
    case K::Interpolation: return to_string(*e.interpolation());
    case K::TooManyParties: return std::string(to_string(TooManyParties{}));
    case K::MismatchedSecretCount: return "mismatched secret count";
  }
  return "encoder error";
}

}  // namespace shamir

#include "shamir/shamir_secret_sharer.h"

namespace shamir {

std::string to_string(const GenerateSharesError& e) {
  using K = GenerateSharesError::Kind;
  switch (e.kind()) {
    // The generation text does not say which polynomial error occurred: DivByZero and
    // IntegerOverflow both read "failed evaluating polynomial". Use debug_string to tell them
    // apart.
    case K::ShareGeneration: return fmt::format("share generation failed: {}", to_string(*e.generation()));
    case K::AbscissaMapping: return "abscissa mapping failed";
    case K::InvalidOperation: return fmt::format("invalid operation: {}", e.msg());
  }
  return "generate shares error";
}

std::string debug_string(const GenerateSharesError& e) {
  using K = GenerateSharesError::Kind;
  switch (e.kind()) {
    case K::ShareGeneration: return fmt::format("ShareGeneration({})", debug_string(*e.generation()));
    case K::AbscissaMapping: return "AbscissaMapping";
    // Doubled braces are fmt's escape for literal ones, so the message x prints as
    // InvalidOperation { msg: "x" }.
    case K::InvalidOperation: return fmt::format("InvalidOperation {{ msg: \"{}\" }}", e.msg());
  }
  return "GenerateSharesError";
}

}  // namespace shamir
