/*
 * Defines two value-like error types for conversions that end in failure: one for wire values, one
 * for clear numbers and field elements. Each pairs a kind tag with a variant payload, and
 * construction sets both together, so the tag tells which alternative is held. Causes from lower
 * layers convert implicitly into the matching kind, while the named factories build kinds that
 * have no such cause object.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "basic_types/unimplemented_error.h"
#include "ludra_value/encoding_error.h"
#include "ludra_value/type_error.h"
#include "math/encoded_modular_number.h"

namespace ludra_value {

// Failure of decoding wire values back into values. Never sent anywhere.
class DecodingError {
 public:
  enum class Kind : std::uint8_t {
    Unsupported = 0,
    FromBigIntError = 1,
    FromUtf8Error = 2,
    ModularDecoding = 3,
    OutOfBounds = 4,
    Unimplemented = 5,
    // Carries an `EncodeVariableError`, the same payload type that `EncodingError` holds under
    // this name.
    TransformVariableError = 6,
    Type = 7,
  };

  static DecodingError unsupported() { return DecodingError(Kind::Unsupported); }
  static DecodingError from_big_int_error() { return DecodingError(Kind::FromBigIntError); }
  // An invalid UTF-8 text; its detail is dropped.
  static DecodingError from_utf8_error() { return DecodingError(Kind::FromUtf8Error); }
  // A field-element decoding failure; its detail is dropped.
  static DecodingError modular_decoding() { return DecodingError(Kind::ModularDecoding); }
  static DecodingError out_of_bounds() { return DecodingError(Kind::OutOfBounds); }

  // A field-element decoding failure; its detail is dropped.
  DecodingError(const math::DecodeError&) : kind_(Kind::ModularDecoding) {}
  DecodingError(basic_types::UnimplementedError e) : kind_(Kind::Unimplemented), payload_(std::move(e)) {}
  DecodingError(EncodeVariableError e) : kind_(Kind::TransformVariableError), payload_(std::move(e)) {}
  DecodingError(TypeError e) : kind_(Kind::Type), payload_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::optional<std::string> source() const;
  [[nodiscard]] std::string debug_string() const;

  // Compares the kind, then the payload. An error built from any `math::DecodeError` therefore
  // equals `modular_decoding()`, since neither keeps detail.
  friend bool operator==(const DecodingError&, const DecodingError&) = default;

 private:
  // Leaves `payload_` at `std::monostate`, so it suits only kinds without a payload; the others go
  // through the converting constructors.
  explicit DecodingError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::monostate, basic_types::UnimplementedError, EncodeVariableError, TypeError> payload_;
};

inline std::string to_string(const DecodingError& e) { return e.to_string(); }

// Failure converting clear numbers to or from field elements.
class ClearModularError {
 public:
  enum class Kind : std::uint8_t { NotEnoughValues, Overflow, Type, UnsupportedType };

  static ClearModularError not_enough_values() { return ClearModularError(Kind::NotEnoughValues); }
  static ClearModularError unsupported_type(std::string type_name) {
    ClearModularError e(Kind::UnsupportedType);
    // The private constructor left the payload empty, so the name must be stored before the error
    // is returned.
    e.payload_ = std::move(type_name);
    return e;
  }
  // Keeps only the kind, so all overflows compare equal.
  ClearModularError(math::Overflow) : kind_(Kind::Overflow) {}
  ClearModularError(TypeError e) : kind_(Kind::Type), payload_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;

  // Two `UnsupportedType` errors are equal only if their type names match too.
  friend bool operator==(const ClearModularError&, const ClearModularError&) = default;

 private:
  explicit ClearModularError(Kind kind) : kind_(kind) {}
  Kind kind_;
  // `Type` holds the `TypeError`, `UnsupportedType` the type name; the other kinds stay at
  // `std::monostate`.
  std::variant<std::monostate, TypeError, std::string> payload_;
};

inline std::string to_string(const ClearModularError& e) { return e.to_string(); }

}  // namespace ludra_value
