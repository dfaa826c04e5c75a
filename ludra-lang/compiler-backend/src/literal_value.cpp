/*
 * Reads literal text as a value of a requested type and words the errors this can give. The type
 * alone selects the parser; a type other than the three handled ones gives an unimplemented error
 * that names it.
 */
#include "compiler_backend/literal_value.h"

#include <fmt/format.h>

#include "compiler_backend/debug_text.h"
#include "compiler_backend/integer_literal.h"

namespace compiler_backend {

std::string to_string(const LiteralValueError& e) {
  if (const auto* failed = std::get_if<LiteralValueError::ParsingFailed>(&e.error)) {
    return fmt::format("failed to parse {} as a {} literal value", failed->text, failed->kind);
  }
  // Relies on the error holding one of two alternatives; `std::get` would throw on a third.
  return "not implemented: " + basic_types::to_string(std::get<basic_types::UnimplementedError>(e.error));
}

std::string debug_string(const LiteralValueError& e) {
  if (const auto* failed = std::get_if<LiteralValueError::ParsingFailed>(&e.error)) {
    return fmt::format("ParsingFailed({}, {})", quoted_debug_text(failed->text), quoted_debug_text(failed->kind));
  }
  return fmt::format("Unimplemented({})", basic_types::debug_string(std::get<basic_types::UnimplementedError>(e.error)));
}

platform::Result<ludra_value::LiteralValue, LiteralValueError> LiteralValueExt::from_str(
    std::string_view text, const ludra_value::LudraType& type) {
  using ludra_value::LiteralValue;
  using ludra_value::LudraTypeKind;
  // The error keeps the entire input text, not just the part that was refused.
  const auto failed = [&](const char* kind) {
    return platform::fail(LiteralValueError(LiteralValueError::ParsingFailed{std::string(text), kind}));
  };
  switch (type.kind()) {
    case LudraTypeKind::Integer: {
      // Underscores may separate digits, so "-1_000" gives -1000.
      auto v = parse_signed_integer_literal(text);
      if (!v) return failed("integer");
      return LiteralValue::new_integer(ludra_value::LudraInt(std::move(*v)));
    }
    case LudraTypeKind::UnsignedInteger: {
      auto v = parse_unsigned_integer_literal(text);
      if (!v) return failed("unsigned integer");
      // The parser accepts no minus sign, so the number is zero or more here; "-5" has already
      // failed above.
      return LiteralValue::new_unsigned_integer(*ludra_value::LudraUint::from_mpz(std::move(*v)));
    }
    case LudraTypeKind::Boolean: {
      // Case is ignored, so "TRUE" is accepted, but "1" is not.
      auto v = parse_boolean_literal(text);
      if (!v) return failed("boolean");
      return LiteralValue::new_boolean(*v);
    }
    default:
      return platform::fail(
          LiteralValueError(basic_types::UnimplementedError("literal of type " + type.debug_string())));
  }
}

}  // namespace compiler_backend
