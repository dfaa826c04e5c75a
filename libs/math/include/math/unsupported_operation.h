#pragma once

#include <string_view>

namespace math {

// The even moduli 2q only add, subtract and negate; every other operation is refused with this.
enum class UnsupportedOperation { Multiplication, Exponentiation, Inversion, Division };

constexpr std::string_view to_string(UnsupportedOperation op) {
  switch (op) {
    case UnsupportedOperation::Multiplication: return "multiplication unimplemented for even modulos";
    case UnsupportedOperation::Exponentiation: return "exp_mod unimplemented for even modulos";
    case UnsupportedOperation::Inversion: return "inv_mod unimplemented for even modulos";
    case UnsupportedOperation::Division: return "division unimplemented for even modulos";
  }
  return "unimplemented for even modulos";
}

}  // namespace math
