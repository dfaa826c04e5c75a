/*
 * Builds the modulo protocol, mapping each outcome of the choice shared with division to a modulo
 * record. Kinds that differ or are not numeric are refused.
 */
#include "division_choice.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> Modulo::transform(Bytecode2ProtocolContext& context, const bytecode::Modulo& op) {
  // The dividend is looked up first here, so its error wins when both lookups would fail; division
  // does the reverse.
  auto dividend = detail::operand_type(context, op.left);
  if (!dividend) return platform::fail(std::move(dividend.error()));
  auto divisor = detail::operand_type(context, op.right);
  if (!divisor) return platform::fail(std::move(divisor.error()));
  switch (detail::division_choice(*dividend, *divisor)) {
    case detail::DivisionChoice::Public:
      return detail::build<p::ModuloIntegerPublic>(context, op, Form::Public);
    case detail::DivisionChoice::SecretDividendPublicDivisor:
      // As in division, the public divisor is requested as a share too.
      return detail::build<p::ModuloIntegerSecretDividendPublicDivisor>(context, op, Form::Share);
    case detail::DivisionChoice::SecretDivisor:
      return detail::build<p::ModuloIntegerSecretDivisor>(context, op, Form::Share);
    case detail::DivisionChoice::Refused:
      break;
  }
  return platform::fail(detail::refuse("mod", *dividend, *divisor));
}

}  // namespace jit_compiler::bytecode2protocol
