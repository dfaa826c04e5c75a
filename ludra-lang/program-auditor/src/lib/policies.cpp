/*
 * Compares a measured program with the configured limits and reports the first one it exceeds.
 * ProgramAuditor::audit takes the policies in the order of the array from Policy::policies(), and
 * each policy reads its limits back through the auditor it is handed. A figure equal to its limit
 * passes. Nothing is stored between runs, so the outcome depends on the configuration and the
 * request alone.
 */
#include <fmt/format.h>

#include "program_auditor/program_auditor.h"

namespace program_auditor {

namespace {
using Outcome = platform::Result<void, ProgramAuditorError>;

Outcome violation(std::string policy, std::string message) {
  return platform::fail(ProgramAuditorError::invalid_program(PolicyViolation{std::move(policy), std::move(message)}));
}
}  // namespace

Outcome MaxMemoryPolicy::run(const ProgramAuditor& auditor, const ProgramAuditorRequest& request) const {
  const auto limit = auditor.config().max_memory;
  if (request.memory_size > limit)
    return violation(std::string(name()),
                     fmt::format("maximum memory limit exceeded for program, program memory is {}, maximum: {}",
                                 request.memory_size, limit));
  return {};
}

Outcome MaxInstructionsPolicy::run(const ProgramAuditor& auditor, const ProgramAuditorRequest& request) const {
  const auto& config = auditor.config();
  // The total is checked before the limits by name, so a program over both is reported under the
  // plain policy name, without a bracketed instruction.
  if (request.total_instructions > config.max_instructions)
    return violation(std::string(name()),
                     fmt::format("maximum total amount of instructions exceeded for program, instructions: {}, "
                                 "maximum: {}",
                                 request.total_instructions, config.max_instructions));
  // The map is unordered: when several names are over their limits, which of them is reported is
  // unspecified.
  for (const auto& [instruction, count] : request.instructions) {
    auto limit = config.max_instructions_by_name.find(instruction);
    // A name without a configured limit is unlimited. The end() test must come first, since there
    // is no limit to read for a missing name.
    if (limit == config.max_instructions_by_name.end() || count <= limit->second) continue;
    return violation(fmt::format("{}[{}]", name(), instruction),
                     fmt::format("maximum amount exceeded for instruction: {}, actual: {}, maximum: {}", instruction,
                                 count, limit->second));
  }
  return {};
}

Outcome MaxPreprocessingPolicy::run(const ProgramAuditor& auditor, const ProgramAuditorRequest& request) const {
  const auto& limits = auditor.config().max_preprocessing_elements;
  const auto& needed = request.preprocessing_requirements;
  // Alphas have no unlimited setting: with a limit of 0, a program that needs 1 is refused.
  if (needed.alpha_elements() > limits.alpha_elements())
    return violation(fmt::format("{}[alphas]", name()),
                     fmt::format("preprocessing requirements exceeded for alphas, max: {}, actual: {}",
                                 limits.alpha_elements(), needed.alpha_elements()));
  // Walks the limits and not the needs, so a kind missing from the configuration is unlimited,
  // while a kind listed with 0 may not be used.
  for (const auto& [kind, limit] : limits.runtime_elements()) {
    const auto count = needed.get(kind);
    if (count <= limit) continue;
    const auto kind_name = jit_compiler::debug_string(kind);
    return violation(fmt::format("{}[{}]", name(), kind_name),
                     fmt::format("preprocessing requirements exceeded for {}, max: {}, actual: {}", kind_name, limit,
                                 count));
  }
  return {};
}

// The order here decides which violation is reported when a program breaks several limits.
std::array<Policy, 3> Policy::policies() {
  return {Policy(MaxMemoryPolicy{}), Policy(MaxInstructionsPolicy{}), Policy(MaxPreprocessingPolicy{})};
}

std::string_view Policy::name() const {
  return std::visit([](const auto& p) { return p.name(); }, policy_);
}

Outcome Policy::run(const ProgramAuditor& auditor, const ProgramAuditorRequest& request) const {
  return std::visit([&](const auto& p) { return p.run(auditor, request); }, policy_);
}

Outcome ProgramAuditor::audit(const ProgramAuditorRequest& request) const {
  for (const auto& policy : Policy::policies()) {
    if (auto ok = policy.run(*this, request); !ok) return ok;
  }
  return {};
}

}  // namespace program_auditor
