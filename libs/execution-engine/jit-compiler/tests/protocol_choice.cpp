/*
 * Lowers a built program to bytecode, creates the input memory scheme and only then feeds the
 * operations to the protocol pass in order. The first failure ends the run with just the error
 * text set.
 */
#include "protocol_choice.h"

#include "jit_compiler/mir2bytecode.h"

namespace jit_compiler::test {

Choice choose(const ProgramBuilder& program) {
  Choice choice;
  auto bytecode = MIR2Bytecode::transform(program.program);
  if (!bytecode) {
    choice.error = "bytecode: " + bytecode.error().to_string();
    return choice;
  }
  Bytecode2ProtocolContext context(*bytecode);
  auto fail = [&](const Bytecode2ProtocolError& e) {
    choice.error = e.to_string();
    return choice;
  };
  if (auto ok = Bytecode2Protocol::create_input_memory_scheme(context); !ok) return fail(ok.error());
  for (const auto& operation : bytecode->operations()) {
    if (auto ok = Bytecode2Protocol::transform_operation(context, operation); !ok) return fail(ok.error());
  }
  // Adapters are only counted. Any other protocol overwrites the previous one, so the last visited
  // stays as the choice.
  for (const auto& [address, protocol] : context.model().protocols) {
    if (protocol.kind() == protocols::ProtocolKind::ParticleToShare) {
      ++choice.adapters;
    } else {
      choice.record = std::string(protocol.name());
      choice.type = protocol.ty().to_string();
    }
  }
  return choice;
}

std::string not_supported(const std::string& text) { return "operation " + text + " is not supported"; }

}  // namespace jit_compiler::test
