/*
 * Turns a conditional selection into one of three records, depending on whether the condition and
 * the branches are public. The operand types settle the result type first; the condition and both
 * branches are then requested in matching forms. The result type doubles as the type requested for
 * each branch, so it must be fixed before any operand is adapted.
 */
#include "jit_compiler/bytecode2protocol.h"
#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler::bytecode2protocol {

using ludra_value::LudraType;

namespace {

// Fills any of the three records, which share these field names and differ in type only.
template <class R>
protocols::Protocol choice(LudraType ty, SourceRefIndex source_ref_index, ProtocolAddress condition,
                           ProtocolAddress arg_0, ProtocolAddress arg_1) {
  R record;
  record.ty = std::move(ty);
  record.source_ref_index = source_ref_index;
  record.condition = condition;
  record.arg_0 = arg_0;
  record.arg_1 = arg_1;
  return record;
}

}  // namespace

Bytecode2ProtocolResult<protocols::Protocol> IfElse::transform(Bytecode2ProtocolContext& context,
                                                               const bytecode::IfElse& op) {
  const auto& memory = context.bytecode();
  auto condition_type = memory.memory_element_type(op.condition);
  if (!condition_type) return platform::fail(Bytecode2ProtocolError(condition_type.error()));
  auto arg_0_type = memory.memory_element_type(op.arg_0);
  if (!arg_0_type) return platform::fail(Bytecode2ProtocolError(arg_0_type.error()));
  auto arg_1_type = memory.memory_element_type(op.arg_1);
  if (!arg_1_type) return platform::fail(Bytecode2ProtocolError(arg_1_type.error()));
  // Converted before it is known to be needed, so a result type without a share form fails even
  // when all operands are public.
  auto share = ludra_value::as_shamir_share(op.ty);
  if (!share) return platform::fail(Bytecode2ProtocolError(std::move(share.error())));

  const bool public_condition = condition_type->is_public();
  const bool public_branches = arg_0_type->is_public() && arg_1_type->is_public();
  // Public alternatives keep their own type only under a public condition.
  LudraType result = public_condition && public_branches ? op.ty : std::move(*share);
  const LudraType condition_as =
      public_condition ? LudraType::new_boolean() : LudraType::new_shamir_share_boolean();

  auto condition = Bytecode2Protocol::adapted_protocol(context, op.condition, condition_as);
  if (!condition) return platform::fail(std::move(condition.error()));
  // Under a secret condition the result is a share type, so public branches are requested as
  // shares as well.
  auto arg_0 = Bytecode2Protocol::adapted_protocol(context, op.arg_0, result);
  if (!arg_0) return platform::fail(std::move(arg_0.error()));
  auto arg_1 = Bytecode2Protocol::adapted_protocol(context, op.arg_1, result);
  if (!arg_1) return platform::fail(std::move(arg_1.error()));

  // Covers public and secret branches alike; the record's type tells them apart.
  if (public_condition)
    return choice<protocols::IfElsePublicCond>(std::move(result), op.source_ref_index, *condition, *arg_0, *arg_1);
  // The condition is secret from here on.
  if (public_branches)
    return choice<protocols::IfElsePublicBranches>(std::move(result), op.source_ref_index, *condition, *arg_0, *arg_1);
  return choice<protocols::IfElse>(std::move(result), op.source_ref_index, *condition, *arg_0, *arg_1);
}

}  // namespace jit_compiler::bytecode2protocol
