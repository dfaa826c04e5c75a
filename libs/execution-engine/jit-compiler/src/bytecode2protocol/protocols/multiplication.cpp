/*
 * Picks one of five multiplication protocols from the visibility of the operands and from the
 * protocols that already exist for them. Secret products use particles when no conversion to
 * particles is needed, and shares otherwise.
 */
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

Bytecode2ProtocolResult<p::Protocol> Multiplication::transform(Bytecode2ProtocolContext& context,
                                                               const bytecode::Multiplication& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  // Turns away arrays, tuples and booleans as well as mixed kinds.
  if (!detail::same_numeric_kind(*left, *right)) return platform::fail(detail::refuse("*", *left, *right));
  if (left->is_public() && right->is_public()) return detail::build<p::MultiplicationPublic>(context, op, Form::Public);
  auto particle = detail::in_form(op.ty, Form::Particle);
  if (!particle) return platform::fail(std::move(particle.error()));
  // Particles multiply locally, so they are preferred whenever both operands are at hand as particles.
  const bool left_ready = context.exist_protocol_of_type(op.left, *particle) || left->is_public();
  // A public operand counts as ready, so a public value times a secret one depends on the secret
  // side alone.
  const bool right_ready = context.exist_protocol_of_type(op.right, *particle) || right->is_public();
  const bool one_public = left->is_public() || right->is_public();
  // With a particle on the left and just a share on the right, this fails and both are requested
  // as shares.
  if (left_ready && right_ready) {
    if (one_public) return detail::build<p::MultiplicationParticlePublic>(context, op, Form::Particle);
    return detail::build<p::MultiplicationParticles>(context, op, Form::Particle);
  }
  if (one_public) return detail::build<p::MultiplicationSharePublic>(context, op, Form::Share);
  return detail::build<p::MultiplicationShares>(context, op, Form::Share);
}

}  // namespace jit_compiler::bytecode2protocol
