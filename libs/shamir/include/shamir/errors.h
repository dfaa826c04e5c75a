/*
 * Defines the error values of the sharing code, most of them as a kind plus optional details from
 * the math library. Constructors taking a lower-level error set the kind and store the detail
 * together, while named factories make the kinds that have no stored error. The constructors that
 * take a bare kind are private, so outside code cannot create a wrapping kind with its detail
 * missing. Callers switch on kind() first and then read the matching accessor; the other optionals
 * are empty. Equality covers the kind and the details.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "math/ecc_error.h"
#include "math/errors.h"
#include "math/matrix_error.h"
#include "shamir/party_mapper.h"

namespace shamir {

using math::ECCError;
using math::InterpolationError;
using math::MatrixError;
using math::PolynomialError;

// Failures of building a Shamir instance.
class ShamirError {
 public:
  // Only Interpolation and MatrixBuild carry a detail; for the other three the kind is all there
  // is.
  enum class Kind { Interpolation, TooManyParties, TooHighDegree, MatrixBuild, Arithmetic };

  // Left implicit, so a function returning ShamirError can return an InterpolationError directly;
  // the same holds for the other public constructors here.
  ShamirError(InterpolationError e) : kind_(Kind::Interpolation), interpolation_(std::move(e)) {}  // NOLINT
  // The argument only selects the kind, and nothing from it is kept.
  ShamirError(TooManyParties) : kind_(Kind::TooManyParties) {}                                     // NOLINT
  ShamirError(MatrixError e) : kind_(Kind::MatrixBuild), matrix_(std::move(e)) {}                  // NOLINT
  static ShamirError too_high_degree() { return ShamirError(Kind::TooHighDegree); }
  static ShamirError arithmetic() { return ShamirError(Kind::Arithmetic); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<InterpolationError>& interpolation() const { return interpolation_; }
  [[nodiscard]] const std::optional<MatrixError>& matrix() const { return matrix_; }
  // Two errors of one kind are still unequal if their stored details differ; empty optionals
  // compare equal.
  friend bool operator==(const ShamirError&, const ShamirError&) = default;

 private:
  // Explicit and private, so a bare Kind never converts to an error by accident.
  explicit ShamirError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<InterpolationError> interpolation_;
  std::optional<MatrixError> matrix_;
};
std::string to_string(const ShamirError& e);
std::string debug_string(const ShamirError& e);

// Failure of share generation; the polynomial error is the source, not part of the text.
struct ShareGenerationError {
  PolynomialError polynomial;
  ShareGenerationError(PolynomialError e) : polynomial(e) {}  // NOLINT
  friend bool operator==(const ShareGenerationError&, const ShareGenerationError&) = default;
};
// The text is the same for every cause and ignores its argument; read the polynomial member to
// learn what failed.
inline std::string_view to_string(const ShareGenerationError&) { return "failed evaluating polynomial"; }
std::string debug_string(const ShareGenerationError& e);

// Failure of a dealer's share generation: the polynomial's, a party without an abscissa, or an
// operation the sharer cannot do.
class GenerateSharesError {
 public:
  enum class Kind { ShareGeneration, AbscissaMapping, InvalidOperation };

  // Takes a ShareGenerationError, so a bare PolynomialError does not convert implicitly: that
  // would need two user-defined conversions, and C++ applies only one. Wrap it first.
  GenerateSharesError(ShareGenerationError e) : kind_(Kind::ShareGeneration), generation_(e) {}  // NOLINT
  // Passes an empty message and records no party, so a caller who needs to name the party must
  // keep it separately.
  static GenerateSharesError abscissa_mapping() { return GenerateSharesError(Kind::AbscissaMapping, {}); }
  static GenerateSharesError invalid_operation(std::string msg) {
    return GenerateSharesError(Kind::InvalidOperation, std::move(msg));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<ShareGenerationError>& generation() const { return generation_; }
  // Filled only by invalid_operation; for the other kinds it is the empty string, so check kind()
  // before showing it.
  [[nodiscard]] const std::string& msg() const { return msg_; }
  friend bool operator==(const GenerateSharesError&, const GenerateSharesError&) = default;

 private:
  GenerateSharesError(Kind kind, std::string msg) : kind_(kind), msg_(std::move(msg)) {}
  Kind kind_;
  std::optional<ShareGenerationError> generation_;
  std::string msg_;
};
std::string to_string(const GenerateSharesError& e);
std::string debug_string(const GenerateSharesError& e);

// Failures of recovery and weighing; the wrapping cases show their content's text unchanged.
class RecoverSecretError {
 public:
  // The first three kinds wrap an error of the math library and have one accessor each;
  // PartyNotFound stands alone and does not say which party.
  enum class Kind { Interpolation, ECC, Polynomial, PartyNotFound };

  RecoverSecretError(InterpolationError e) : kind_(Kind::Interpolation), interpolation_(std::move(e)) {}  // NOLINT
  RecoverSecretError(ECCError e) : kind_(Kind::ECC), ecc_(std::move(e)) {}                                // NOLINT
  // Converts straight from a PolynomialError, unlike GenerateSharesError, which expects the
  // ShareGenerationError wrapper around it.
  RecoverSecretError(PolynomialError e) : kind_(Kind::Polynomial), polynomial_(e) {}                      // NOLINT
  static RecoverSecretError party_not_found() { return RecoverSecretError(Kind::PartyNotFound); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<InterpolationError>& interpolation() const { return interpolation_; }
  [[nodiscard]] const std::optional<ECCError>& ecc() const { return ecc_; }
  [[nodiscard]] const std::optional<PolynomialError>& polynomial() const { return polynomial_; }
  friend bool operator==(const RecoverSecretError&, const RecoverSecretError&) = default;

 private:
  // Reached from outside only through party_not_found, which keeps the wrapping kinds tied to
  // their details.
  explicit RecoverSecretError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<InterpolationError> interpolation_;
  std::optional<ECCError> ecc_;
  std::optional<PolynomialError> polynomial_;
};
std::string to_string(const RecoverSecretError& e);
std::string debug_string(const RecoverSecretError& e);

// Vocabulary of the sharing library for operations this system does not offer.
class HyperMapError {
 public:
  // Interpolation and MatrixBuild come with a detail, while Arithmetic and PartyNotFound are made
  // by the factories and have none.
  enum class Kind { Arithmetic, Interpolation, PartyNotFound, MatrixBuild };
  HyperMapError(InterpolationError e) : kind_(Kind::Interpolation), interpolation_(std::move(e)) {}  // NOLINT
  HyperMapError(MatrixError e) : kind_(Kind::MatrixBuild), matrix_(std::move(e)) {}                  // NOLINT
  static HyperMapError arithmetic() { return HyperMapError(Kind::Arithmetic); }
  static HyperMapError party_not_found() { return HyperMapError(Kind::PartyNotFound); }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<InterpolationError>& interpolation() const { return interpolation_; }
  [[nodiscard]] const std::optional<MatrixError>& matrix() const { return matrix_; }
  friend bool operator==(const HyperMapError&, const HyperMapError&) = default;

 private:
  explicit HyperMapError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<InterpolationError> interpolation_;
  std::optional<MatrixError> matrix_;
};
std::string to_string(const HyperMapError& e);

// Interpolation is the only kind with a detail. The rest are bare kinds, so limits or counts
// involved in the failure are not available from the error.
class EncoderError {
 public:
  enum class Kind { IntegerOverflow, LocaleDegree, TooManySecrets, Interpolation, TooManyParties, MismatchedSecretCount };
  EncoderError(InterpolationError e) : kind_(Kind::Interpolation), interpolation_(std::move(e)) {}  // NOLINT
  // Reduces the party error to its kind, as ShamirError does, so both report it without further
  // data.
  EncoderError(TooManyParties) : kind_(Kind::TooManyParties) {}                                     // NOLINT
  static EncoderError integer_overflow() { return EncoderError(Kind::IntegerOverflow); }
  static EncoderError locale_degree() { return EncoderError(Kind::LocaleDegree); }
  static EncoderError too_many_secrets() { return EncoderError(Kind::TooManySecrets); }
  static EncoderError mismatched_secret_count() { return EncoderError(Kind::MismatchedSecretCount); }
  [[nodiscard]] Kind kind() const { return kind_; }
  // Engaged exactly when kind() is Interpolation; dereferencing it for another kind is undefined
  // behaviour.
  [[nodiscard]] const std::optional<InterpolationError>& interpolation() const { return interpolation_; }
  friend bool operator==(const EncoderError&, const EncoderError&) = default;

 private:
  explicit EncoderError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<InterpolationError> interpolation_;
};
std::string to_string(const EncoderError& e);

}  // namespace shamir
