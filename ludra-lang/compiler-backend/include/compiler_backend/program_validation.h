#pragma once

// The rules that decide whether a program read from a file may be used. `ProgramMIR::validate`
// records every violation as an issue and goes on; an operand that does not exist, an operation kind
// that validation does not support, or a source position that cannot be looked up end it with an
// error wrapped in the phase text ("inputs validation", "outputs validation", "operations
// validation").

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "compiler_backend/program_mir.h"
#include "compiler_backend/validation_context.h"

namespace compiler_backend {

enum class ValidationResult { NoIssue, IssueRecorded };

platform::Result<void> validate_inputs(const ProgramMIR& program, ValidationContext& ctx);
platform::Result<void> validate_outputs(const ProgramMIR& program, ValidationContext& ctx);
platform::Result<void> validate_operations(const ProgramMIR& program, ValidationContext& ctx);

// Reports every InputReference among `operations` whose name is not a defined input; returns the
// names that are.
platform::Result<std::unordered_set<std::string>> check_referenced_inputs(
    const ProgramMIR& program, const OperationMap& operations,
    const std::unordered_map<std::string, const Input*>& defined, ValidationContext& ctx);

// The rule of one operation of the main body.
platform::Result<void> validate_operation(const Operation& operation, ValidationContext& ctx,
                                          const ProgramMIR& program);

}  // namespace compiler_backend
