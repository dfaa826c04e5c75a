/*
 * Picks the protocol for a left shift by the form in which the shifted value is available. The
 * shift amount is checked first; then a public value takes the public record, and a secret one
 * takes particles or shares.
 */
#include "shift_amount.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> LeftShift::transform(Bytecode2ProtocolContext& context,
                                                          const bytecode::LeftShift& op) {
  if (auto ok = detail::check_shift_amount(context, op.right); !ok) return platform::fail(std::move(ok.error()));
  auto value = detail::operand_type(context, op.left);
  if (!value) return platform::fail(std::move(value.error()));
  // Passed as the right type; otherwise `build` would request the amount in the value's form.
  const LudraType amount = LudraType::new_unsigned_integer();
  if (value->is_public()) return detail::build<p::LeftShiftPublic>(context, op, Form::Public, amount);
  auto particle = detail::in_form(op.ty, Form::Particle);
  if (!particle) return platform::fail(std::move(particle.error()));
  // Uses a particle that already exists, without creating one.
  if (context.exist_protocol_of_type(op.left, *particle))
    return detail::build<p::LeftShiftParticles>(context, op, Form::Particle, amount);
  return detail::build<p::LeftShiftShares>(context, op, Form::Share, amount);
}

}  // namespace jit_compiler::bytecode2protocol
