/*
 * Lowers a right shift to a public or a share protocol, depending on the shifted value alone,
 * since the amount has to be public either way. The check on the amount is a separate function so
 * that other code can call it through `shift_amount.h`.
 */
#include "shift_amount.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

namespace detail {

// Fails both when the type cannot be read and when it is secret; success carries no value.
Bytecode2ProtocolResult<void> check_shift_amount(const Bytecode2ProtocolContext& context, BytecodeAddress amount) {
  auto type = operand_type(context, amount);
  if (!type) return platform::fail(std::move(type.error()));
  if (type->is_secret())
    return platform::fail(Bytecode2ProtocolError::operation_not_supported(
        "The amount of shift should be public. " + type->to_string() + " not supported"));
  return {};
}

}  // namespace detail

Bytecode2ProtocolResult<p::Protocol> RightShift::transform(Bytecode2ProtocolContext& context,
                                                           const bytecode::RightShift& op) {
  if (auto ok = detail::check_shift_amount(context, op.right); !ok) return platform::fail(std::move(ok.error()));
  auto value = detail::operand_type(context, op.left);
  if (!value) return platform::fail(std::move(value.error()));
  const LudraType amount = LudraType::new_unsigned_integer();
  // `amount` is a type, not a shift count: both branches hand `build` the same unsigned integer
  // type.
  if (value->is_public()) return detail::build<p::RightShiftPublic>(context, op, Form::Public, amount);
  return detail::build<p::RightShiftShares>(context, op, Form::Share, amount);
}

}  // namespace jit_compiler::bytecode2protocol
