/*
 * Builds the protocol that opens a shared value. The operand's own type, taken from bytecode
 * memory, is converted to its share type and used to fetch the operand, while the type of the
 * result comes from the operation. Any failed lookup or conversion is returned before the record
 * exists.
 */
#include "jit_compiler/bytecode2protocol.h"
#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler::bytecode2protocol {

Bytecode2ProtocolResult<protocols::Protocol> Reveal::transform(Bytecode2ProtocolContext& context,
                                                               const bytecode::Reveal& op) {
  auto operand_type = context.bytecode().memory_element_type(op.operand);
  if (!operand_type) return platform::fail(Bytecode2ProtocolError(operand_type.error()));
  auto share = ludra_value::as_shamir_share(*operand_type);
  if (!share) return platform::fail(Bytecode2ProtocolError(std::move(share.error())));
  // A public operand serves under its share link; a particle gets an adapter.
  auto operand = Bytecode2Protocol::adapted_protocol(context, op.operand, *share);
  if (!operand) return platform::fail(std::move(operand.error()));
  // The result type is the public form of the type declared on the operation, not one computed
  // from the operand.
  auto revealed = ludra_value::as_public(op.ty);
  if (!revealed) return platform::fail(Bytecode2ProtocolError(std::move(revealed.error())));
  protocols::Reveal record;
  record.ty = std::move(*revealed);
  record.source_ref_index = op.source_ref_index;
  record.operand = *operand;
  return protocols::Protocol(std::move(record));
}

}  // namespace jit_compiler::bytecode2protocol
