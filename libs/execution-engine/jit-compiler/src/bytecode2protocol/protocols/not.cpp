/*
 * Turns a bytecode `Not` into one protocol record. The operand's type in bytecode memory selects
 * the type to request, the operand is fetched in that type through `adapted_protocol`, and the
 * same type becomes the type of the result. A failed lookup or a non-boolean operand ends the
 * transform before a record is built.
 */
#include "jit_compiler/bytecode2protocol.h"

namespace jit_compiler::bytecode2protocol {

using ludra_value::LudraType;
using ludra_value::LudraTypeKind;

// A not of a public boolean stays public; of a secret boolean it works on the share.
Bytecode2ProtocolResult<protocols::Protocol> Not::transform(Bytecode2ProtocolContext& context, const bytecode::Not& op) {
  auto operand_type = context.bytecode().memory_element_type(op.operand);
  if (!operand_type) return platform::fail(Bytecode2ProtocolError(operand_type.error()));
  LudraType requested;
  switch (operand_type->kind()) {
    case LudraTypeKind::Boolean:
      requested = LudraType::new_boolean();
      break;
    // Both secret kinds ask for the share type, so the record looks the same whichever one the
    // operand has.
    case LudraTypeKind::SecretBoolean:
    case LudraTypeKind::ShamirShareBoolean:
      requested = LudraType::new_shamir_share_boolean();
      break;
    default:
      return platform::fail(
          Bytecode2ProtocolError::operation_not_supported("not " + operand_type->to_string() + " is not supported"));
  }
  auto operand = Bytecode2Protocol::adapted_protocol(context, op.operand, requested);
  if (!operand) return platform::fail(std::move(operand.error()));
  protocols::Not record;
  // `requested` is given away only here, after `adapted_protocol` has read it.
  record.ty = std::move(requested);
  record.source_ref_index = op.source_ref_index;
  record.operand = *operand;
  return protocols::Protocol(std::move(record));
}

}  // namespace jit_compiler::bytecode2protocol
