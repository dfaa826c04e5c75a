/*
 * Lowers probabilistic truncation, which accepts just one combination: a secret value on the left
 * and a public amount on the right. Both types are checked before `build` runs, so the share form
 * is the single form needed.
 */
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> TruncPr::transform(Bytecode2ProtocolContext& context,
                                                        const bytecode::TruncPr& op) {
  auto amount = detail::operand_type(context, op.right);
  if (!amount) return platform::fail(std::move(amount.error()));
  if (amount->is_secret())
    return platform::fail(Bytecode2ProtocolError::operation_not_supported(
        "The amount of probabilistic truncation should be public. " + amount->to_string() + " not supported"));
  // The amount is checked first, so when both operands are wrong the error names the amount.
  auto value = detail::operand_type(context, op.left);
  if (!value) return platform::fail(std::move(value.error()));
  if (value->is_public())
    return platform::fail(Bytecode2ProtocolError::operation_not_supported(
        "Public left type for probabilistic truncation detected, use '>>' instead. " + value->to_string() +
        " not supported"));
  return detail::build<p::TruncPr>(context, op, Form::Share, LudraType::new_unsigned_integer());
}

}  // namespace jit_compiler::bytecode2protocol
