/*
 * Builds the less-than protocol, using the same operand choice as equality. Public operands give a
 * plain boolean and secret ones a share boolean.
 */
#include "comparison.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> LessThan::transform(Bytecode2ProtocolContext& context,
                                                         const bytecode::LessThan& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  // Two booleans pass as well, since the choice gives them a kind of their own; an integer against
  // an unsigned integer is refused.
  switch (detail::comparison_choice(*left, *right)) {
    case detail::ComparisonChoice::Public:
      return detail::comparison<p::LessThanPublic>(context, op, *left, Form::Public);
    case detail::ComparisonChoice::Secret:
      // Also taken when one side is public, which is then requested as a share.
      return detail::comparison<p::LessThanShares>(context, op, *left, Form::Share);
    case detail::ComparisonChoice::Refused:
      break;
  }
  return platform::fail(detail::refuse("<", *left, *right));
}

}  // namespace jit_compiler::bytecode2protocol
