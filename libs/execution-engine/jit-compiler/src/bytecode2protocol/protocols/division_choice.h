#pragma once

#include "jit_compiler/bytecode2protocol.h"

namespace jit_compiler::bytecode2protocol::detail {

enum class DivisionChoice { Public, SecretDividendPublicDivisor, SecretDivisor, Refused };

// Division and modulo choose alike, by the exact program types of dividend and divisor.
DivisionChoice division_choice(const ludra_value::LudraType& dividend, const ludra_value::LudraType& divisor);

}  // namespace jit_compiler::bytecode2protocol::detail
