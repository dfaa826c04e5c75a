/*
 * Turns a TypeError into text in two forms, a message sentence and the bare enumerator name.
 */
#include "ludra_value/type_error.h"

namespace ludra_value {

std::string to_string(TypeError e) {
  switch (e) {
    case TypeError::NonEmptyVecOnly:
      return "only a non-empty vector is allowed";
    case TypeError::HomogeneousVecOnly:
      return "only a vector with homogeneous types (same type variant) is allowed";
    case TypeError::MaxRecursionDepthExceeded:
      return fmt::format("maximum recursion depth of {} exceeded", kMaxRecursionDepth);
    case TypeError::ZeroValue:
      return "providing zero is not possible";
  }
  // Reached only by a value outside the listed cases; having no default lets compilers warn about
  // an enumerator left unhandled.
  return "unknown type error";
}

// The views point at string literals, which live as long as the program, so callers may keep the
// result.
std::string_view debug_name(TypeError e) {
  switch (e) {
    case TypeError::NonEmptyVecOnly:
      return "NonEmptyVecOnly";
    case TypeError::HomogeneousVecOnly:
      return "HomogeneousVecOnly";
    case TypeError::MaxRecursionDepthExceeded:
      return "MaxRecursionDepthExceeded";
    case TypeError::ZeroValue:
      return "ZeroValue";
  }
  return "Unknown";
}

}  // namespace ludra_value
