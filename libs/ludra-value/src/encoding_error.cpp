/*
 * Renders the errors of the variable walk and of encoding as text. EncodingError may carry an
 * EncodeVariableError and then delegates to it, so a walk error reads the same in to_string
 * whether wrapped or not.
 */
#include "ludra_value/encoding_error.h"

namespace ludra_value {

std::string EncodeVariableError::to_string() const {
  // Every kind other than MissingData is reported as a containment error and uses kind_name_.
  if (kind_ == Kind::MissingData) return "the variable could not be transformed, data was missing";
  return fmt::format("{} can not contain elements", kind_name_);
}

std::string EncodeVariableError::debug_string() const {
  if (kind_ == Kind::MissingData) return "MissingData";
  // The name is quoted here but bare in to_string.
  return fmt::format("UnsupportedContainment({})", basic_types::quoted(kind_name_));
}

std::string EncodingError::to_string() const {
  switch (kind_) {
    case Kind::PrimeTooSmall:
      return "supplied integer secret is too big";
    case Kind::OutOfBounds:
      return "out of bounds";
    case Kind::SecretBranchNotFound:
      return "secret for a tuple's branch not found";
    case Kind::Unimplemented:
      // The accessor's result is dereferenced without a test, which relies on the kind and the
      // payload having been set together. The other payload cases rely on the same.
      return "not implemented: " + basic_types::to_string(*unimplemented());
    case Kind::TransformVariableError:
      return transform_variable_error()->to_string();
    case Kind::Type:
      return "type error: " + ludra_value::to_string(*type_error());
  }
  return "unknown encoding error";
}

// Returns the cause without the "not implemented: " or "type error: " prefix that to_string adds.
std::optional<std::string> EncodingError::source() const {
  switch (kind_) {
    case Kind::Unimplemented:
      return basic_types::to_string(*unimplemented());
    case Kind::Type:
      return ludra_value::to_string(*type_error());
    default:
      // The walk errors have no cause of their own, so the transparent case has none either.
      return std::nullopt;
  }
}

std::string EncodingError::debug_string() const {
  switch (kind_) {
    case Kind::PrimeTooSmall:
      return "PrimeTooSmall";
    case Kind::OutOfBounds:
      return "OutOfBounds";
    case Kind::SecretBranchNotFound:
      return "SecretBranchNotFound";
    case Kind::Unimplemented:
      return fmt::format("Unimplemented({})", basic_types::debug_string(*unimplemented()));
    case Kind::TransformVariableError:
      return fmt::format("TransformVariableError({})", transform_variable_error()->debug_string());
    case Kind::Type:
      return fmt::format("Type({})", debug_name(*type_error()));
  }
  return "Unknown";
}

}  // namespace ludra_value
