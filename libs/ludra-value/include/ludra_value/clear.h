#pragma once

#include <cstdint>
#include <vector>

#include "ludra_value/ludra_int.h"
#include "ludra_value/ludra_value.h"

namespace ludra_value {

// The user's clear values: numbers of any magnitude, booleans and byte strings.
struct Clear {
  using Integer = LudraInt;
  using UnsignedInteger = LudraUint;
  using Boolean = bool;
  using SecretInteger = LudraInt;
  using SecretUnsignedInteger = LudraUint;
  using SecretNonZeroInteger = LudraInt;
  using SecretNonZeroUnsignedInteger = LudraUint;
  using SecretBoolean = bool;
  using SecretBlob = std::vector<std::uint8_t>;
  using ShamirShareInteger = NeverPrimitiveType;
  using ShamirShareUnsignedInteger = NeverPrimitiveType;
  using ShamirShareBoolean = NeverPrimitiveType;
  using ShamirParticleInteger = NeverPrimitiveType;
  using ShamirParticleUnsignedInteger = NeverPrimitiveType;
  // Clear values are only measured, never read.
  static constexpr bool kReadable = false;
};

using ClearValue = LudraValue<Clear>;
extern template class LudraValue<Clear>;

// Refuse zero with `ZeroValue`.
platform::Result<ClearValue, TypeError> new_secret_non_zero_integer(LudraInt value);
platform::Result<ClearValue, TypeError> new_secret_non_zero_unsigned_integer(LudraUint value);

// An array typed after its first element: `NonEmptyVecOnly` without elements, then the checks of
// `new_array`.
platform::Result<ClearValue, TypeError> new_array_non_empty(std::vector<ClearValue> values);

}  // namespace ludra_value
