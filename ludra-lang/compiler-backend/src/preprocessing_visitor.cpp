/*
 * Drives preprocessing with an explicit stack of identifiers: run pops one, visit replaces that
 * operation and pushes its replacements, and this goes on until the stack is empty. Replacements
 * are visited in turn, so a call produced by a Map or Reduce is itself expanded. create must come
 * first, as it rejects recursive functions and fills the lookup tables in the context. After an
 * error the program is partly rewritten, and preprocess_program returns the error in its place.
 */
#include "compiler_backend/preprocessing_visitor.h"

#include <algorithm>

#include "compiler_backend/operation_preprocessors.h"

namespace compiler_backend {

namespace {

// Lists the types that preprocess accepts; the two lists must change together. Other operations
// stay in the program untouched.
bool has_pass(const Operation& operation) {
  return operation.is<Reduce>() || operation.is<Map>() || operation.is<Unzip>() || operation.is<Zip>() ||
         operation.is<LessOrEqualThan>() || operation.is<GreaterThan>() || operation.is<GreaterOrEqualThan>() ||
         operation.is<LudraFunctionCall>();
}

std::vector<OperationId> ascending_ids(const OperationMap& operations) {
  std::vector<OperationId> ids;
  ids.reserve(operations.size());
  for (const auto& [key, operation] : operations) ids.push_back(key);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

PreprocessingVisitor::PreprocessingVisitor(PreprocessorContext ctx) : ctx_(std::move(ctx)) {
  std::vector<OperationId> ids = ascending_ids(ctx_.program.operations);
  // Reversed so that the lowest identifier lies at the back and is popped first. Sorting makes the
  // order, and with it the fresh identifiers, independent of hashing.
  stack_.assign(ids.rbegin(), ids.rend());
}

platform::Result<PreprocessingVisitor, MIRPreprocessorError> PreprocessingVisitor::create(ProgramMIR program) {
  // Checked before anything is expanded, since inlining a function that calls itself would keep
  // producing new calls without end.
  if (auto checked = program.check_function_recursion(); !checked) return platform::fail(std::move(checked.error()));

  PreprocessorContext ctx;
  for (const auto& function : program.functions) ctx.functions.try_emplace(function.id, function);
  // The lowest identifier wins, so that the choice does not depend on hash order.
  for (const OperationId id : ascending_ids(program.operations)) {
    const Operation& operation = program.operations.at(id);
    if (const auto* input = operation.get_if<InputReference>()) {
      ctx.input_references.try_emplace(input->refers_to, id);
    } else if (const auto* literal = operation.get_if<LiteralReference>()) {
      ctx.literal_references.try_emplace(literal->refers_to, id);
    }
  }
  // Has to be taken before the program is moved from on the next line.
  ctx.id_generator = program.operation_id_generator();
  ctx.program = std::move(program);
  return PreprocessingVisitor(std::move(ctx));
}

platform::Result<void, MIRPreprocessorError> PreprocessingVisitor::visit(OperationId id) {
  auto& operations = ctx_.program.operations;
  const auto it = operations.find(id);
  if (it == operations.end() || !has_pass(it->second)) return {};
  // The operation is taken out of the map first because one of its replacements reuses its
  // identifier; left in place, it would make the try_emplace below fail.
  Operation operation = std::move(it->second);
  operations.erase(it);

  auto replacements = preprocess(std::move(operation), ctx_);
  if (!replacements) return platform::fail(std::move(replacements.error()));
  // Pushed in reverse, so that the first replacement is visited next.
  const std::size_t first_pushed = stack_.size();
  for (auto r = replacements->rbegin(); r != replacements->rend(); ++r) stack_.push_back(r->id());
  for (auto& replacement : *replacements) {
    const OperationId replacement_id = replacement.id();
    // Fresh identifiers never meet a kept operation; one that does would silently drop it.
    if (!operations.try_emplace(replacement_id, std::move(replacement)).second) {
      // Drops the identifiers pushed above, so the stack does not keep replacements that were not
      // stored.
      stack_.resize(first_pushed);
      return platform::fail(MIRPreprocessorError::unexpected());
    }
  }
  return {};
}

platform::Result<void, MIRPreprocessorError> PreprocessingVisitor::run() {
  while (!stack_.empty()) {
    const OperationId id = stack_.back();
    stack_.pop_back();
    if (auto visited = visit(id); !visited) return visited;
  }
  return {};
}

platform::Result<ProgramMIR, MIRPreprocessorError> preprocess_program(ProgramMIR program) {
  auto visitor = PreprocessingVisitor::create(std::move(program));
  if (!visitor) return platform::fail(std::move(visitor.error()));
  if (auto ran = visitor->run(); !ran) return platform::fail(std::move(ran.error()));
  return std::move(*visitor).into_program();
}

}  // namespace compiler_backend
