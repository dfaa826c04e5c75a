/*
 * Renders decoding errors as a message, as the cause alone or as a kind name with its payload, and
 * clear modular errors as a message. The kind decides which payload alternative is read, so both
 * must agree: std::get throws when they do not.
 */
#include "ludra_value/decoding_error.h"

namespace ludra_value {

std::string DecodingError::to_string() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "unsupported decoding";
    case Kind::FromBigIntError:
      return "bigint error decoding a biguint";
    case Kind::FromUtf8Error:
      return "utf8 error decoding a string";
    case Kind::ModularDecoding:
      return "modular number decoding failed";
    case Kind::OutOfBounds:
      return "out of bounds";
    case Kind::Unimplemented:
      return "not implemented: " + basic_types::to_string(std::get<basic_types::UnimplementedError>(payload_));
    case Kind::TransformVariableError:
      return std::get<EncodeVariableError>(payload_).to_string();
    case Kind::Type:
      return "type error: " + ludra_value::to_string(std::get<TypeError>(payload_));
  }
  // Reached only if kind_ equals none of the cases, since each of them returns.
  return "unknown decoding error";
}

// Gives the carried error's text without the prefix that to_string puts before it. A
// TransformVariableError yields nothing here, as to_string already passes its inner message
// through unprefixed.
std::optional<std::string> DecodingError::source() const {
  if (kind_ == Kind::Unimplemented) return basic_types::to_string(std::get<basic_types::UnimplementedError>(payload_));
  if (kind_ == Kind::Type) return ludra_value::to_string(std::get<TypeError>(payload_));
  return std::nullopt;
}

// Names the kind and wraps the payload's own debug form in parentheses, so the nesting of errors
// stays visible.
std::string DecodingError::debug_string() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "Unsupported";
    case Kind::FromBigIntError:
      return "FromBigIntError";
    case Kind::FromUtf8Error:
      return "FromUtf8Error";
    case Kind::ModularDecoding:
      return "ModularDecoding";
    case Kind::OutOfBounds:
      return "OutOfBounds";
    case Kind::Unimplemented:
      return fmt::format("Unimplemented({})",
                         basic_types::debug_string(std::get<basic_types::UnimplementedError>(payload_)));
    case Kind::TransformVariableError:
      return fmt::format("TransformVariableError({})", std::get<EncodeVariableError>(payload_).debug_string());
    case Kind::Type:
      return fmt::format("Type({})", debug_name(std::get<TypeError>(payload_)));
  }
  return "Unknown";
}

std::string ClearModularError::to_string() const {
  switch (kind_) {
    case Kind::NotEnoughValues:
      return "not enough values";
    case Kind::Overflow:
      // Overflow carries no data, so a temporary is made just to fetch the shared text.
      return std::string(math::to_string(math::Overflow{}));
    case Kind::Type:
      return ludra_value::to_string(std::get<TypeError>(payload_));
    case Kind::UnsupportedType:
      return "unsupported type " + std::get<std::string>(payload_);
  }
  return "unknown clear modular error";
}

}  // namespace ludra_value
