#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "encoding/serialize.h"
#include "compiler_backend/program_mir.h"
#include "jit_compiler/jit_compiler.h"
#include "jit_compiler/program_requirements.h"
#include "program_auditor/program_auditor_error.h"
#include "platform/result.h"

namespace program_auditor {

// What running a program takes: its memory, its protocols by name and its preprocessing elements.
// Travels inside the store-program quote request.
struct ProgramAuditorRequest {
  std::uint64_t memory_size = 0;
  std::uint64_t total_instructions = 0;
  std::unordered_map<std::string, std::uint64_t> instructions;
  jit_compiler::ProgramRequirements preprocessing_requirements;

  // "ProgramAuditorRequest { memory_size: 3, total_instructions: 1, instructions: {"Addition": 1},
  // preprocessing_requirements: ... }", names sorted.
  [[nodiscard]] std::string debug_string() const;

  // Compiles the program file's MIR and measures it.
  static platform::Result<ProgramAuditorRequest, ProgramAuditorError> from_raw_mir(std::span<const std::uint8_t> bytes);
  static platform::Result<ProgramAuditorRequest, ProgramAuditorError> from_mir(const compiler_backend::ProgramMIR& mir);
  // A program with no protocol is refused: its outputs would be its inputs in clear.
  static platform::Result<std::uint64_t, ProgramAuditorError> calculate_program_memory(
      const jit_compiler::Program& program);
  static std::unordered_map<std::string, std::uint64_t> calculate_instructions_map(
      const jit_compiler::Program& program);

  friend bool operator==(const ProgramAuditorRequest&, const ProgramAuditorRequest&) = default;
};

template <encoding::WireWriter W>
void encode(W& w, const ProgramAuditorRequest& r) {
  w.put_u64(r.memory_size);
  w.put_u64(r.total_instructions);
  encode(w, r.instructions);
  encode(w, r.preprocessing_requirements);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, ProgramAuditorRequest& out) {
  if (auto ok = r.get(out.memory_size); !ok) return ok;
  if (auto ok = r.get(out.total_instructions); !ok) return ok;
  if (auto ok = r.get(out.instructions); !ok) return ok;
  return r.get(out.preprocessing_requirements);
}

}  // namespace program_auditor
