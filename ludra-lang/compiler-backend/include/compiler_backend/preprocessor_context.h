#pragma once

#include <string>
#include <unordered_map>

#include "compiler_backend/mir_preprocessor_error.h"
#include "compiler_backend/operation_id_generator.h"
#include "compiler_backend/program_mir.h"
#include "platform/result.h"

namespace compiler_backend {

// The state that the lowering passes over one program share.
struct PreprocessorContext {
  // The program being lowered; the accessor builders look operations up in its main body.
  ProgramMIR program;
  // For a literal (input) name, the operation that stands for it in the lowered program; inlined
  // function bodies read it through that operation.
  std::unordered_map<std::string, OperationId> literal_references;
  std::unordered_map<std::string, OperationId> input_references;
  std::unordered_map<OperationId, LudraFunction> functions;
  // Every new identifier comes from here.
  OperationIdGenerator id_generator = OperationIdGenerator::with_next(OperationId(0));

  // `MissingFunction` when no function has this identifier.
  [[nodiscard]] platform::Result<const LudraFunction*, MIRPreprocessorError> function(OperationId id) const;
};

}  // namespace compiler_backend
