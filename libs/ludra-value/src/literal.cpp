/*
 * Prints a literal value in debug form, trying each kind in turn and recursing into array elements
 * and tuple sides.
 */
#include "ludra_value/literal.h"

namespace ludra_value {

// Follows the value's nesting, which the constructors bound at 100.
std::string debug_string(const LiteralValue& value) {
  if (const auto* v = value.get_if<LudraTypeKind::Integer>()) return fmt::format("Integer({})", *v);
  if (const auto* v = value.get_if<LudraTypeKind::UnsignedInteger>()) return fmt::format("UnsignedInteger({})", *v);
  if (const auto* v = value.get_if<LudraTypeKind::Boolean>()) return fmt::format("Boolean({})", *v);
  if (const auto* a = value.as_array()) {
    // Doubled braces print as single ones, so an array of 1 and 2 gives Array { inner_type:
    // Integer, values: [Integer(1), Integer(2)] }, and an empty array ends in values: [].
    std::string out = fmt::format("Array {{ inner_type: {}, values: [", a->inner_type.debug_string());
    for (std::size_t i = 0; i < a->values.size(); ++i) {
      if (i > 0) out += ", ";
      out += debug_string(a->values[i]);
    }
    return out + "] }";
  }
  if (const auto* t = value.as_tuple()) {
    return fmt::format("Tuple {{ left: {}, right: {} }}", debug_string(*t->left), debug_string(*t->right));
  }
  return std::string(to_string(value.to_type_kind()));  // no other variant can exist in this kind
}

}  // namespace ludra_value
