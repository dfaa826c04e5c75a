#pragma once

#include <string>

#include "ludra_value/ludra_int.h"
#include "ludra_value/ludra_value.h"

namespace ludra_value {

// The kind of program literals: public integers, unsigned integers and booleans, in arrays and
// tuples.
struct LiteralPrimitiveTypes {
  using Integer = LudraInt;
  using UnsignedInteger = LudraUint;
  using Boolean = bool;
  using SecretInteger = NeverPrimitiveType;
  using SecretUnsignedInteger = NeverPrimitiveType;
  using SecretNonZeroInteger = NeverPrimitiveType;
  using SecretNonZeroUnsignedInteger = NeverPrimitiveType;
  using SecretBoolean = NeverPrimitiveType;
  using SecretBlob = NeverPrimitiveType;
  using ShamirShareInteger = NeverPrimitiveType;
  using ShamirShareUnsignedInteger = NeverPrimitiveType;
  using ShamirShareBoolean = NeverPrimitiveType;
  using ShamirParticleInteger = NeverPrimitiveType;
  using ShamirParticleUnsignedInteger = NeverPrimitiveType;
  static constexpr bool kReadable = false;
};

using LiteralValue = LudraValue<LiteralPrimitiveTypes>;

// "Integer(5)", "Boolean(true)", "Array { inner_type: Integer, values: [Integer(1)] }",
// "Tuple { left: Integer(1), right: Boolean(true) }".
std::string debug_string(const LiteralValue& value);

}  // namespace ludra_value
