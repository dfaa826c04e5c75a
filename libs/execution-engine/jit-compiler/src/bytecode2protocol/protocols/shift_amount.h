#pragma once

#include "builders.h"

namespace jit_compiler::bytecode2protocol::detail {

// The amount of a shift must be public; reads its type.
Bytecode2ProtocolResult<void> check_shift_amount(const Bytecode2ProtocolContext& context, BytecodeAddress amount);

}  // namespace jit_compiler::bytecode2protocol::detail
