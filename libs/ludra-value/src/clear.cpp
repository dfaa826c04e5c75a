/*
 * Instantiates the clear value class and builds the clear values that carry a rule of their own:
 * integers that must not be zero and arrays that must hold an element.
 */
#include "ludra_value/clear.h"

namespace ludra_value {

template class LudraValue<Clear>;

platform::Result<ClearValue, TypeError> new_secret_non_zero_integer(LudraInt value) {
  if (value.is_zero()) return platform::fail(TypeError::ZeroValue);
  return detail::ValueAccess::leaf<Clear, LudraTypeKind::SecretNonZeroInteger>(std::move(value));
}

platform::Result<ClearValue, TypeError> new_secret_non_zero_unsigned_integer(LudraUint value) {
  if (value.is_zero()) return platform::fail(TypeError::ZeroValue);
  return detail::ValueAccess::leaf<Clear, LudraTypeKind::SecretNonZeroUnsignedInteger>(std::move(value));
}

platform::Result<ClearValue, TypeError> new_array_non_empty(std::vector<ClearValue> values) {
  if (values.empty()) return platform::fail(TypeError::NonEmptyVecOnly);
  // The first element supplies the array's inner type, so it is read before the vector is moved
  // away.
  LudraType inner_type = values.front().to_type();
  return ClearValue::new_array(std::move(inner_type), std::move(values));
}

}  // namespace ludra_value
