/*
 * Answers questions about a program held in memory: finding operations, source references and
 * functions by identifier, counting how often inputs are read, and checking the call graph for
 * cycles. Lookups hand back pointers into the program's own containers, so they hold just as long
 * as the program is neither changed nor destroyed. The recursion check starts a depth-first walk
 * from each function in turn and shares its finished set between the walks.
 */
#include "compiler_backend/program_mir.h"

#include <fmt/format.h>

#include "compiler_backend/debug_text.h"

namespace compiler_backend {

std::string to_string(const MIRProgramMalformed& e) {
  switch (e.kind) {
    case MIRProgramMalformed::Kind::FunctionRecursion: return "program malformed: recursion is not allowed";
    case MIRProgramMalformed::Kind::MissingFunction: return "program malformed: missing called function";
  }
  // Reached when kind matches neither case; without it control would run off the end of a function
  // that returns a value.
  return "program malformed: missing called function";
}

std::string debug_string(const MIRProgramMalformed& e) {
  switch (e.kind) {
    case MIRProgramMalformed::Kind::FunctionRecursion:
      return fmt::format("FunctionRecursion({})", quoted_debug_text(e.function));
    case MIRProgramMalformed::Kind::MissingFunction: return "MissingFunction";
  }
  return "MissingFunction";
}

platform::Result<const Operation*> ProgramMIR::operation(OperationId id) const {
  const auto it = operations.find(id);
  if (it == operations.end()) return platform::fail(platform::Error::format("operation {} not found in program MIR", id));
  return &it->second;
}

platform::Result<const SourceRef*> ProgramMIR::source_ref(SourceRefIndex index) const {
  if (index.value() >= source_refs.size()) {
    return platform::fail(platform::Error::format("source ref with index {} not found", index.value()));
  }
  return &source_refs[static_cast<std::size_t>(index.value())];
}

// Linear search: with duplicate ids the first function wins, and null means that none matches.
const LudraFunction* ProgramMIR::function(OperationId id) const {
  for (const auto& f : functions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// The generator is set to the greatest key and that id is then drawn and dropped. With keys 2 and
// 7 it starts at 7, the call discards 7, and the caller's first id is 8.
OperationIdGenerator ProgramMIR::operation_id_generator() const {
  if (operations.empty()) return OperationIdGenerator::with_next(OperationId(0));
  OperationId greatest = operations.begin()->first;
  for (const auto& [key, op] : operations) greatest = std::max(greatest, key);
  auto generator = OperationIdGenerator::with_next(greatest);
  generator.next_id();  // the greatest plus one, wrapping like every later step
  return generator;
}

void ProgramMIR::count_readings(std::unordered_map<std::string, std::size_t>& counts, const OperationMap& ops) {
  for (const auto& [key, op] : ops) {
    if (const auto* reference = op.get_if<InputReference>()) ++counts[reference->refers_to];
  }
}

// A name that is not read has no entry, so a missing key means zero readings.
std::unordered_map<std::string, std::size_t> ProgramMIR::count_inputs_readings() const {
  std::unordered_map<std::string, std::size_t> counts;
  count_readings(counts, operations);
  for (const auto& f : functions) count_readings(counts, f.operations);
  return counts;
}

// path holds the functions on the current call chain, done those whose calls are fully explored.
// If A calls B and B calls A, A is still in path when B's call is reached, so the error names A.
// If B and C both call D, the second visit finds D in done and skips it.
platform::Result<void, MIRProgramMalformed> LudraFunction::detect_recursion(const ProgramMIR& program,
                                                                             std::unordered_set<OperationId>& path,
                                                                             std::unordered_set<OperationId>& done) const {
  // Depth-first over the call graph with an explicit stack: a program file may chain calls far
  // deeper than the call stack allows. Each frame walks the operations of one function.
  struct Frame {
    const LudraFunction* function;
    OperationMap::const_iterator next;
  };
  if (done.contains(id)) return {};
  path.insert(id);
  std::vector<Frame> stack{{this, operations.begin()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.function->operations.end()) {
      done.insert(frame.function->id);
      path.erase(frame.function->id);
      stack.pop_back();
      continue;
    }
    // The iterator steps forward before any push: push_back below may reallocate the stack and
    // leave frame dangling, and the parent must resume after this call.
    const Operation& op = (frame.next++)->second;
    OperationId callee_id;
    if (const auto* r = op.get_if<Reduce>()) {
      callee_id = r->function_id;
    } else if (const auto* m = op.get_if<Map>()) {
      callee_id = m->function_id;
    } else if (const auto* c = op.get_if<LudraFunctionCall>()) {
      callee_id = c->function_id;
    } else {
      continue;
    }
    const LudraFunction* callee = program.function(callee_id);
    if (callee == nullptr) return platform::fail(MIRProgramMalformed::missing_function());
    if (path.contains(callee->id)) return platform::fail(MIRProgramMalformed::function_recursion(callee->function));
    if (done.contains(callee->id)) continue;
    path.insert(callee->id);
    stack.push_back({callee, callee->operations.begin()});
  }
  return {};
}

platform::Result<void, MIRProgramMalformed> ProgramMIR::check_function_recursion() const {
  std::unordered_set<OperationId> done;
  for (const auto& f : functions) {
    std::unordered_set<OperationId> path;
    if (auto checked = f.detect_recursion(*this, path, done); !checked) return checked;
  }
  return {};
}

}  // namespace compiler_backend
