/*
 * Turns a program file into the figures that the audit compares with its limits. The road is
 * decoding, validation, compilation, preprocessing requirements, memory and instruction counts,
 * and the first step to fail ends it. Compiler failures keep their own error type, while the other
 * steps report theirs as unexpected errors with a text that names the step.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "compiler_backend/validation_context.h"
#include "program_auditor/program_auditor_request.h"

namespace program_auditor {

using Result = platform::Result<ProgramAuditorRequest, ProgramAuditorError>;

Result ProgramAuditorRequest::from_raw_mir(std::span<const std::uint8_t> bytes) {
  auto mir = compiler_backend::ProgramMIR::from_bytes(bytes);
  if (!mir)
    return platform::fail(ProgramAuditorError::unexpected("error while deserializing MIR " + mir.error().to_string()));
  return from_mir(*mir);
}

Result ProgramAuditorRequest::from_mir(const compiler_backend::ProgramMIR& mir) {
  // Two different failures follow: the validation itself could not be carried out, or it ran and
  // found faults in the program.
  auto validation = mir.validate();
  if (!validation)
    return platform::fail(
        ProgramAuditorError::unexpected("error during MIR validation: " + validation.error().to_string()));
  // The compiler expects a checked program: an invalid one would be quoted and then refused at store time.
  if (!validation->is_successful()) {
    // All findings go into one message, separated by "; ".
    auto texts = std::move(*validation).into_texts();
    return platform::fail(
        ProgramAuditorError::unexpected(fmt::format("error during MIR validation: {}", fmt::join(texts, "; "))));
  }
  auto program = jit_compiler::JitCompiler::compile(mir);
  if (!program) return platform::fail(ProgramAuditorError(std::move(program.error())));
  // Computed before the memory check, so a program with a blob input and no protocol is refused
  // for the blob.
  auto requirements = program->requirements();
  if (!requirements)
    return platform::fail(ProgramAuditorError::unexpected("error calculating pre-processing elements " +
                                                          requirements.error().to_string()));
  auto memory = calculate_program_memory(*program);
  if (!memory) return platform::fail(std::move(memory.error()));
  ProgramAuditorRequest request;
  request.memory_size = *memory;
  // Each protocol counts once here and once under its name below, so the counts by name add up to
  // this total.
  request.total_instructions = program->body.protocols.size();
  request.instructions = calculate_instructions_map(*program);
  request.preprocessing_requirements = std::move(*requirements);
  return request;
}

platform::Result<std::uint64_t, ProgramAuditorError> ProgramAuditorRequest::calculate_program_memory(
    const jit_compiler::Program& program) {
  if (program.body.protocols.empty())
    return platform::fail(ProgramAuditorError::unexpected(
        "This program is insecure because it has 0 operations and therefore leaks the input"));
  return program.body.memory_size();
}

std::unordered_map<std::string, std::uint64_t> ProgramAuditorRequest::calculate_instructions_map(
    const jit_compiler::Program& program) {
  std::unordered_map<std::string, std::uint64_t> counts;
  // A new name starts at 0 through operator[]. Two multiplications and one comparison give
  // MultiplicationShares 2 and LessThanShares 1.
  for (const auto& [address, protocol] : program.body.protocols) ++counts[std::string(protocol.name())];
  return counts;
}

}  // namespace program_auditor
