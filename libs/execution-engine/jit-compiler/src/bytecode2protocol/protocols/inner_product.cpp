/*
 * Chooses between three inner product protocols: both operands public, one public, or both shares.
 * The program types of the operands decide the case, once arrays holding particles have been
 * refused. The chosen builder then takes each operand's type from the operation that produced it,
 * requests the operand in the form the protocol reads, and links both addresses into the record.
 * Those requests can add protocols to the context before the record itself is returned.
 */
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

namespace {

using ludra_value::LudraTypeKind;

// Whether any leaf is held as a particle; an empty array has none, and a blob anywhere rules it out.
struct ParticleCount {
  // Both flags are kept for the whole walk, because a blob found late must still override a
  // particle found earlier.
  bool blob = false;
  bool particle = false;
};
// Recurses to the leaves of the type, adding to the caller's flags without resetting them, so the
// caller must start with a fresh count.
void count_particles(const LudraType& type, ParticleCount& count) {
  if (auto array = type.as_array()) {
    // The element type is visited once whatever the size. At size 0 it is skipped, so an empty
    // array of SecretNonZeroInteger sets no flag.
    if (array->size > 0) count_particles(array->inner_type, count);
    return;
  }
  if (auto tuple = type.as_tuple()) {
    count_particles(tuple->left_type, count);
    count_particles(tuple->right_type, count);
    return;
  }
  switch (type.kind()) {
    // The non-zero secret kinds count as particles along with the explicit particle kinds. A plain
    // SecretInteger falls to the default and sets nothing.
    case LudraTypeKind::SecretNonZeroInteger:
    case LudraTypeKind::SecretNonZeroUnsignedInteger:
    case LudraTypeKind::ShamirParticleInteger:
    case LudraTypeKind::ShamirParticleUnsignedInteger:
      count.particle = true;
      break;
    case LudraTypeKind::SecretBlob:
      count.blob = true;
      break;
    default:
      break;
  }
}
// A tuple of SecretNonZeroInteger and SecretInteger gives true; put a SecretBlob in place of the
// second and it gives false.
bool is_secret_particle(const LudraType& type) {
  ParticleCount count;
  count_particles(type, count);
  return count.particle && !count.blob;
}

// A lookup that succeeds with a null pointer becomes an error here, so callers can dereference the
// result without testing it.
Bytecode2ProtocolResult<const bytecode::Operation*> producer(const Bytecode2ProtocolContext& context,
                                                             BytecodeAddress address) {
  auto found = context.bytecode().operation(address);
  if (!found) return platform::fail(Bytecode2ProtocolError(found.error()));
  if (*found == nullptr) return platform::fail(Bytecode2ProtocolError::operation_not_found(address));
  return *found;
}

// The type in which a mixed inner product reads an operand: as it is when public, else as a share.
Bytecode2ProtocolResult<LudraType> public_or_share(const LudraType& type) {
  if (type.is_public()) return type;
  return detail::in_form(type, Form::Share);
}

Bytecode2ProtocolResult<p::Protocol> inner_product_public(Bytecode2ProtocolContext& context,
                                                          const bytecode::InnerProduct& op) {
  // The result type is converted before the operands are looked up, so its error comes first; the
  // other two builders look up the operands first.
  auto record_type = detail::in_form(op.ty, Form::Public);
  if (!record_type) return platform::fail(std::move(record_type.error()));
  auto left_op = producer(context, op.left);
  if (!left_op) return platform::fail(std::move(left_op.error()));
  auto right_op = producer(context, op.right);
  if (!right_op) return platform::fail(std::move(right_op.error()));
  // The operands have types of their own, distinct from the result's. The shared `build` would
  // request them in the record's type, so each is converted and requested separately here.
  auto left = detail::in_form((*left_op)->ty(), Form::Public);
  if (!left) return platform::fail(std::move(left.error()));
  // The left operand is adapted before the right type is converted. A failure on the right can
  // therefore leave protocols for the left in the context.
  auto left_address = Bytecode2Protocol::adapted_protocol(context, op.left, *left);
  if (!left_address) return platform::fail(std::move(left_address.error()));
  auto right = detail::in_form((*right_op)->ty(), Form::Public);
  if (!right) return platform::fail(std::move(right.error()));
  auto right_address = Bytecode2Protocol::adapted_protocol(context, op.right, *right);
  if (!right_address) return platform::fail(std::move(right_address.error()));
  p::InnerProductPublic record;
  record.ty = std::move(*record_type);
  record.source_ref_index = op.source_ref_index;
  record.left = *left_address;
  record.right = *right_address;
  return p::Protocol(std::move(record));
}

Bytecode2ProtocolResult<p::Protocol> inner_product_shares(Bytecode2ProtocolContext& context,
                                                          const bytecode::InnerProduct& op) {
  auto left_op = producer(context, op.left);
  if (!left_op) return platform::fail(std::move(left_op.error()));
  auto right_op = producer(context, op.right);
  if (!right_op) return platform::fail(std::move(right_op.error()));
  auto record_type = detail::in_form(op.ty, Form::Share);
  if (!record_type) return platform::fail(std::move(record_type.error()));
  // Each operand keeps its own shape and changes only its form, as in the public case.
  auto left = detail::in_form((*left_op)->ty(), Form::Share);
  if (!left) return platform::fail(std::move(left.error()));
  auto left_address = Bytecode2Protocol::adapted_protocol(context, op.left, *left);
  if (!left_address) return platform::fail(std::move(left_address.error()));
  auto right = detail::in_form((*right_op)->ty(), Form::Share);
  if (!right) return platform::fail(std::move(right.error()));
  auto right_address = Bytecode2Protocol::adapted_protocol(context, op.right, *right);
  if (!right_address) return platform::fail(std::move(right_address.error()));
  p::InnerProductShares record;
  record.ty = std::move(*record_type);
  record.source_ref_index = op.source_ref_index;
  record.left = *left_address;
  record.right = *right_address;
  return p::Protocol(std::move(record));
}

Bytecode2ProtocolResult<p::Protocol> inner_product_share_public(Bytecode2ProtocolContext& context,
                                                                const bytecode::InnerProduct& op) {
  auto left_op = producer(context, op.left);
  if (!left_op) return platform::fail(std::move(left_op.error()));
  auto right_op = producer(context, op.right);
  if (!right_op) return platform::fail(std::move(right_op.error()));
  auto record_type = detail::in_form(op.ty, Form::Share);
  if (!record_type) return platform::fail(std::move(record_type.error()));
  // Either side may be the public one, so both go through the same rule and the record keeps the
  // operands in program order.
  auto left = public_or_share((*left_op)->ty());
  if (!left) return platform::fail(std::move(left.error()));
  auto right = public_or_share((*right_op)->ty());
  if (!right) return platform::fail(std::move(right.error()));
  return detail::build_with<p::InnerProductSharePublic>(context, op, std::move(*record_type), *left, *right);
}

}  // namespace

Bytecode2ProtocolResult<p::Protocol> InnerProduct::transform(Bytecode2ProtocolContext& context,
                                                             const bytecode::InnerProduct& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  // One operand with particles is enough to refuse, even if the other is public, so this test must
  // come before the choice by visibility.
  if (is_secret_particle(*left) || is_secret_particle(*right))
    return platform::fail(Bytecode2ProtocolError::operation_not_supported("inner product of particle arrays"));
  if (left->is_public() && right->is_public()) return inner_product_public(context, op);
  // Exactly one operand is public here, since the line above has taken the case of two.
  if (left->is_public() || right->is_public()) return inner_product_share_public(context, op);
  return inner_product_shares(context, op);
}

}  // namespace jit_compiler::bytecode2protocol
