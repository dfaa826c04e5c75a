#include "jit_compiler/bytecode2protocol.h"
#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler::bytecode2protocol {

// A random value is always produced as a share, also for a public type.
Bytecode2ProtocolResult<protocols::Protocol> Random::transform(Bytecode2ProtocolContext&, const bytecode::Random& op) {
  auto share = ludra_value::as_shamir_share(op.ty);
  if (!share) return platform::fail(Bytecode2ProtocolError(std::move(share.error())));
  protocols::Random record;
  record.ty = std::move(*share);
  record.source_ref_index = op.source_ref_index;
  return protocols::Protocol(std::move(record));
}

}  // namespace jit_compiler::bytecode2protocol
