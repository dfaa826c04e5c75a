#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "jit_compiler/program_requirements.h"
#include "platform/result.h"
#include "program_auditor/program_auditor_error.h"
#include "program_auditor/program_auditor_request.h"

namespace program_auditor {

// The limits a program is held against; a value equal to its limit passes. A protocol name or a
// preprocessing kind without an entry is not limited.
struct ProgramAuditorConfig {
  std::uint64_t max_memory = 0;
  std::uint64_t max_instructions = 0;
  std::unordered_map<std::string, std::uint64_t> max_instructions_by_name;
  jit_compiler::ProgramRequirements max_preprocessing_elements;

  friend bool operator==(const ProgramAuditorConfig&, const ProgramAuditorConfig&) = default;
};

// A configuration is read and written in the compact binary form of the system's records, its
// fields in declaration order, like the request it limits.
template <encoding::WireWriter W>
void encode(W& w, const ProgramAuditorConfig& c) {
  w.put_u64(c.max_memory);
  w.put_u64(c.max_instructions);
  encode(w, c.max_instructions_by_name);
  encode(w, c.max_preprocessing_elements);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, ProgramAuditorConfig& out) {
  if (auto ok = r.get(out.max_memory); !ok) return ok;
  if (auto ok = r.get(out.max_instructions); !ok) return ok;
  if (auto ok = r.get(out.max_instructions_by_name); !ok) return ok;
  return r.get(out.max_preprocessing_elements);
}

class ProgramAuditor;

struct MaxMemoryPolicy {
  [[nodiscard]] std::string_view name() const { return "max_memory"; }
  [[nodiscard]] platform::Result<void, ProgramAuditorError> run(const ProgramAuditor& auditor,
                                                                const ProgramAuditorRequest& request) const;
};
struct MaxInstructionsPolicy {
  [[nodiscard]] std::string_view name() const { return "max_instructions"; }
  [[nodiscard]] platform::Result<void, ProgramAuditorError> run(const ProgramAuditor& auditor,
                                                                const ProgramAuditorRequest& request) const;
};
struct MaxPreprocessingPolicy {
  [[nodiscard]] std::string_view name() const { return "max_preprocessing_elements"; }
  [[nodiscard]] platform::Result<void, ProgramAuditorError> run(const ProgramAuditor& auditor,
                                                                const ProgramAuditorRequest& request) const;
};

class Policy {
 public:
  Policy(MaxMemoryPolicy p) : policy_(p) {}         // NOLINT
  Policy(MaxInstructionsPolicy p) : policy_(p) {}   // NOLINT
  Policy(MaxPreprocessingPolicy p) : policy_(p) {}  // NOLINT

  // Every policy, in the order an audit runs them.
  static std::array<Policy, 3> policies();

  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] platform::Result<void, ProgramAuditorError> run(const ProgramAuditor& auditor,
                                                                const ProgramAuditorRequest& request) const;

 private:
  std::variant<MaxMemoryPolicy, MaxInstructionsPolicy, MaxPreprocessingPolicy> policy_;
};

// Holds audit requests against fixed limits.
class ProgramAuditor {
 public:
  explicit ProgramAuditor(ProgramAuditorConfig config) : config_(std::move(config)) {}

  [[nodiscard]] const ProgramAuditorConfig& config() const { return config_; }
  // The first policy violated, if any.
  [[nodiscard]] platform::Result<void, ProgramAuditorError> audit(const ProgramAuditorRequest& request) const;

 private:
  ProgramAuditorConfig config_;
};

}  // namespace program_auditor
