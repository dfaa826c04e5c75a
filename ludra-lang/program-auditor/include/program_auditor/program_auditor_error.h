#pragma once

#include <string>
#include <variant>

namespace program_auditor {

// A limit of the auditor that a program exceeds.
struct PolicyViolation {
  std::string policy;
  std::string message;

  friend bool operator==(const PolicyViolation&, const PolicyViolation&) = default;
};

// "failure in policy {policy}: {message}".
std::string to_string(const PolicyViolation& v);
// "PolicyViolation { policy: "...", message: "..." }".
std::string debug_string(const PolicyViolation& v);

// The error of a program audit.
class ProgramAuditorError {
 public:
  struct Unexpected {
    std::string text;
    friend bool operator==(const Unexpected&, const Unexpected&) = default;
  };

  static ProgramAuditorError invalid_program(PolicyViolation violation) {
    return ProgramAuditorError(std::move(violation));
  }
  static ProgramAuditorError unexpected(std::string text) { return ProgramAuditorError(Unexpected{std::move(text)}); }

  [[nodiscard]] const PolicyViolation* invalid_program() const { return std::get_if<PolicyViolation>(&value_); }
  [[nodiscard]] const Unexpected* unexpected() const { return std::get_if<Unexpected>(&value_); }

  friend bool operator==(const ProgramAuditorError&, const ProgramAuditorError&) = default;

 private:
  using Value = std::variant<PolicyViolation, Unexpected>;
  explicit ProgramAuditorError(Value value) : value_(std::move(value)) {}
  Value value_;
};

// "invalid program: failure in policy ...", "unexpected: ...".
std::string to_string(const ProgramAuditorError& e);
// The case name with the carried value's debug form in parentheses.
std::string debug_string(const ProgramAuditorError& e);

}  // namespace program_auditor
