#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> Subtraction::transform(Bytecode2ProtocolContext& context, const bytecode::Subtraction& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  if (!detail::same_numeric_kind(*left, *right)) return platform::fail(detail::refuse("-", *left, *right));
  // A public operand beside a secret one is read through its share link; a particle is adapted.
  if (left->is_public() && right->is_public()) return detail::build<p::Subtraction>(context, op, Form::Public);
  return detail::build<p::Subtraction>(context, op, Form::Share);
}

}  // namespace jit_compiler::bytecode2protocol
