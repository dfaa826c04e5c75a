/*
 * Picks the protocol for a division from the program types of its operands and builds its record.
 * The choice first reduces both types to a numeric kind, then looks at which side is secret; the
 * transform maps each outcome to a record and a form. Modulo relies on the same choice, so a
 * change to it affects both operations.
 */
#include "division_choice.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

namespace detail {

DivisionChoice division_choice(const LudraType& dividend, const LudraType& divisor) {
  using K = ludra_value::LudraTypeKind;
  auto kind_of = [](K k) -> int {  // 0 integer, 1 unsigned, -1 anything else
    switch (k) {
      case K::Integer:
      case K::SecretInteger:
      case K::SecretNonZeroInteger:
        return 0;
      case K::UnsignedInteger:
      case K::SecretUnsignedInteger:
      case K::SecretNonZeroUnsignedInteger:
        return 1;
      default:
        return -1;
    }
  };
  const int l = kind_of(dividend.kind());
  const int r = kind_of(divisor.kind());
  // Mixed kinds are refused: an Integer over an UnsignedInteger gives 0 and 1.
  if (l < 0 || r < 0 || l != r) return DivisionChoice::Refused;
  // Tested before the dividend, so a secret divisor decides the case even when the dividend is
  // public.
  if (divisor.is_secret()) return DivisionChoice::SecretDivisor;
  if (dividend.is_secret()) return DivisionChoice::SecretDividendPublicDivisor;
  return DivisionChoice::Public;
}

}  // namespace detail

Bytecode2ProtocolResult<p::Protocol> Division::transform(Bytecode2ProtocolContext& context,
                                                         const bytecode::Division& op) {
  // The divisor is looked up first, so its error is the one reported when both lookups would fail.
  auto divisor = detail::operand_type(context, op.right);
  if (!divisor) return platform::fail(std::move(divisor.error()));
  auto dividend = detail::operand_type(context, op.left);
  if (!dividend) return platform::fail(std::move(dividend.error()));
  switch (detail::division_choice(*dividend, *divisor)) {
    case detail::DivisionChoice::Public:
      return detail::build<p::DivisionIntegerPublic>(context, op, Form::Public);
    case detail::DivisionChoice::SecretDividendPublicDivisor:
      // No separate right type is given, so the public divisor is also requested in the share form
      // of the result type.
      return detail::build<p::DivisionIntegerSecretDividendPublicDivisor>(context, op, Form::Share);
    case detail::DivisionChoice::SecretDivisor:
      return detail::build<p::DivisionIntegerSecretDivisor>(context, op, Form::Share);
    case detail::DivisionChoice::Refused:
      break;
  }
  return platform::fail(detail::refuse("/", *dividend, *divisor));
}

}  // namespace jit_compiler::bytecode2protocol
