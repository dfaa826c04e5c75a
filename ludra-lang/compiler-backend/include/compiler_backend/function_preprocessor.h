#pragma once

#include <unordered_map>
#include <vector>

#include "compiler_backend/mir_preprocessor_error.h"
#include "compiler_backend/operation.h"
#include "compiler_backend/preprocessor_context.h"
#include "platform/result.h"

namespace compiler_backend {

// From an operand identifier to the identifier that takes its place.
using OperationIdMap = std::unordered_map<OperationId, OperationId>;

// Sets every operand that equals `from` to `to`. A Reduce's `initial` is not an operand here.
void replace(Operation& operation, OperationId from, OperationId to);
template <BinaryKind K>
void replace(BinaryRecord<K>& record, OperationId from, OperationId to) {
  if (record.left == from) record.left = to;
  if (record.right == from) record.right = to;
}
void replace(New& record, OperationId from, OperationId to);
void replace(LudraFunctionCall& record, OperationId from, OperationId to);

// Rewrites every operand that `renaming` has a key for, with one lookup per operand, so that an
// identifier that is both a target and a key is never rewritten twice.
void rename_operands(Operation& operation, const OperationIdMap& renaming);

// When the first argument is pair-typed, its two accessors; otherwise (or with no arguments) none.
std::vector<Operation> expand_call_arguments(PreprocessorContext& ctx, const std::vector<OperationId>& args);

// For each body operation of `function_id` that disappears on inlining (argument references, and input
// and literal references the context redirects), the identifier that replaces it.
platform::Result<OperationIdMap, MIRPreprocessorError> function_input_index_map(const PreprocessorContext& ctx,
                                                                                OperationId function_id,
                                                                                std::vector<OperationId> args);

}  // namespace compiler_backend
