#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "basic_types/unimplemented_error.h"
#include "ludra_value/literal.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

namespace compiler_backend {

// Why a literal's text could not become a value.
struct LiteralValueError {
  // The text as the caller passed it, and the expected kind: "integer", "unsigned integer" or "boolean".
  struct ParsingFailed {
    std::string text;
    std::string kind;
    friend bool operator==(const ParsingFailed&, const ParsingFailed&) = default;
  };

  std::variant<ParsingFailed, basic_types::UnimplementedError> error;

  LiteralValueError(ParsingFailed e) : error(std::move(e)) {}                  // NOLINT: conversion
  LiteralValueError(basic_types::UnimplementedError e) : error(std::move(e)) {}  // NOLINT: conversion

  friend bool operator==(const LiteralValueError&, const LiteralValueError&) = default;
};

// "failed to parse {} as a {} literal value" or "not implemented: {}".
std::string to_string(const LiteralValueError& e);
// ParsingFailed("12a", "integer") or Unimplemented(UnimplementedError("...")).
std::string debug_string(const LiteralValueError& e);

// Literal values from program texts.
struct LiteralValueExt {
  // Turns a literal's text into a value of its type. Integer, UnsignedInteger and Boolean have
  // literal forms; every other type fails as not implemented.
  static platform::Result<ludra_value::LiteralValue, LiteralValueError> from_str(std::string_view text,
                                                                                 const ludra_value::LudraType& type);
};

}  // namespace compiler_backend
