/*
 * Renders audit errors and requests as text. Error texts are nested: each layer puts its own
 * prefix before the text of the value it carries. A compiler failure is the exception, as its
 * short message leaves out the compiler's own words and to_error() adds them as the cause.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "program_auditor/program_auditor_error.h"
#include "program_auditor/program_auditor_request.h"

namespace program_auditor {

std::string to_string(const PolicyViolation& v) { return fmt::format("failure in policy {}: {}", v.policy, v.message); }

std::string debug_string(const PolicyViolation& v) {
  return fmt::format("PolicyViolation {{ policy: {:?}, message: {:?} }}", v.policy, v.message);
}

std::string to_string(const ProgramAuditorError& e) {
  if (const auto* v = e.invalid_program()) return fmt::format("invalid program: {}", to_string(*v));
  if (e.compile() != nullptr) return "program compilation error";
  // The variant has three cases and two are ruled out above, so unexpected() is not null here.
  return fmt::format("unexpected: {}", e.unexpected()->text);
}

std::string debug_string(const ProgramAuditorError& e) {
  if (const auto* v = e.invalid_program()) return fmt::format("InvalidProgram({})", debug_string(*v));
  if (const auto* c = e.compile()) return fmt::format("Compile({})", c->debug_string());
  return fmt::format("Unexpected({:?})", e.unexpected()->text);
}

platform::Error to_error(const ProgramAuditorError& e) {
  // The compiler's message is the root cause and the general sentence is wrapped around it as
  // context.
  if (const auto* c = e.compile()) return platform::Error(c->to_string()).context(to_string(e));
  return platform::Error(to_string(e));
}

std::string ProgramAuditorRequest::debug_string() const {
  // Sorted in a copy because the map has no fixed order: {b: 1, a: 2} prints "a" first.
  std::vector<std::pair<std::string, std::uint64_t>> sorted(instructions.begin(), instructions.end());
  std::sort(sorted.begin(), sorted.end());
  std::string entries;
  for (const auto& [name, count] : sorted) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("{:?}: {}", name, count);
  }
  return fmt::format(
      "ProgramAuditorRequest {{ memory_size: {}, total_instructions: {}, instructions: {{{}}}, "
      "preprocessing_requirements: {} }}",
      memory_size, total_instructions, entries, preprocessing_requirements.debug_string());
}

}  // namespace program_auditor
