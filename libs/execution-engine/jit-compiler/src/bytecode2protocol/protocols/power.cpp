#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> Power::transform(Bytecode2ProtocolContext& context, const bytecode::Power& op) {
  auto exponent = detail::operand_type(context, op.right);
  if (!exponent) return platform::fail(std::move(exponent.error()));
  if (exponent->is_secret()) return platform::fail(Bytecode2ProtocolError::operation_not_supported("secret power exponent"));
  auto base = detail::operand_type(context, op.left);
  if (!base) return platform::fail(std::move(base.error()));
  if (base->is_public()) return detail::build<p::PowerPublicBasePublicExponent>(context, op, Form::Public);
  // No adapter turns a share into a particle: a base held as a share is refused by the lookup.
  return detail::build<p::PowerParticleBasePublicExponent>(context, op, Form::Particle);
}

}  // namespace jit_compiler::bytecode2protocol
