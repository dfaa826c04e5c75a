#pragma once

#include <vector>

#include "compiler_backend/mir_preprocessor_error.h"
#include "compiler_backend/preprocessor_context.h"
#include "platform/result.h"

namespace compiler_backend {

// Lowers the main body of a program until no operation with a lowering pass is left. Operations
// created by a pass are visited right after it, in the order the pass returned them, so that calls
// produced by a Map or Reduce are inlined and whatever the inlined bodies hold is lowered in turn.
class PreprocessingVisitor {
 public:
  // Checks that the functions do not call each other in a cycle (`Malformed` otherwise) and prepares
  // the context from the program: its functions, and the first main-body reference (by identifier)
  // of each input and literal name.
  static platform::Result<PreprocessingVisitor, MIRPreprocessorError> create(ProgramMIR program);

  // Lowers main-body operation `id` if its kind has a pass, putting the replacements in its place
  // and queuing them to be visited next. Other kinds and identifiers no longer present are left alone.
  platform::Result<void, MIRPreprocessorError> visit(OperationId id);

  // Visits every queued operation, the main body in identifier order first.
  platform::Result<void, MIRPreprocessorError> run();

  [[nodiscard]] const PreprocessorContext& context() const { return ctx_; }
  [[nodiscard]] ProgramMIR into_program() && { return std::move(ctx_.program); }

 private:
  explicit PreprocessingVisitor(PreprocessorContext ctx);

  PreprocessorContext ctx_;
  std::vector<OperationId> stack_;
};

// The program with every Map, Reduce, Zip, Unzip, function call and comparison other than LessThan in
// its main body lowered. Functions are kept as they were.
platform::Result<ProgramMIR, MIRPreprocessorError> preprocess_program(ProgramMIR program);

}  // namespace compiler_backend
