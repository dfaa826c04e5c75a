#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "compiler_backend/mir_preprocessor_error.h"
#include "compiler_backend/program_contract.h"
#include "compiler_backend/program_mir.h"
#include "jit_compiler/bytecode2protocol.h"
#include "jit_compiler/bytecode_memory.h"
#include "jit_compiler/mir2bytecode.h"
#include "jit_compiler/program_requirements.h"
#include "jit_compiler/protocols_model.h"
#include "platform/error.h"
#include "platform/result.h"

namespace jit_compiler {

// The failure of one compiler stage, carrying that stage's error.
class JitCompilerError {
 public:
  enum class Kind : std::uint8_t { ProgramContractBuild, MIRPreprocessorFailed, BytecodeTransformationFailed, Bytecode2Protocol };

  JitCompilerError(compiler_backend::ProgramContractError e) : payload_(std::move(e)) {}  // NOLINT
  JitCompilerError(MIR2BytecodeError e) : payload_(std::move(e)) {}                       // NOLINT
  JitCompilerError(Bytecode2ProtocolError e) : payload_(std::move(e)) {}                  // NOLINT
  // The lowering passes do not run on the compile road; their failure is only carried.
  JitCompilerError(compiler_backend::MIRPreprocessorError e) : payload_(std::move(e)) {}  // NOLINT

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // "bytecode compilation failed: ..." and the like.
  [[nodiscard]] std::string to_string() const;
  // The case name with the carried error's debug form in parentheses.
  [[nodiscard]] std::string debug_string() const;
  // The carried error's own message.
  [[nodiscard]] std::string cause() const;

 private:
  std::variant<compiler_backend::ProgramContractError, compiler_backend::MIRPreprocessorError, MIR2BytecodeError,
               Bytecode2ProtocolError>
      payload_;
};

inline std::string to_string(const JitCompilerError& e) { return e.to_string(); }

// A compiled program: its contract and the protocols the nodes run.
struct Program {
  compiler_backend::ProgramContract contract;
  ProtocolsModel body;

  // Alpha elements of the inputs and runtime elements of every protocol.
  [[nodiscard]] platform::Result<ProgramRequirements> requirements() const;
};

struct JitCompiler {
  static platform::Result<Program, JitCompilerError> compile(compiler_backend::ProgramMIR mir);
  static platform::Result<std::pair<Program, ProgramBytecode>, JitCompilerError> compile_with_bytecode(
      compiler_backend::ProgramMIR mir);
};

}  // namespace jit_compiler
