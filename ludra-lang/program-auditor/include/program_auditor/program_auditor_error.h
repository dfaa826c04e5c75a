#pragma once

#include <string>
#include <variant>

#include "jit_compiler/jit_compiler.h"
#include "platform/error.h"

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
  ProgramAuditorError(jit_compiler::JitCompilerError e) : value_(std::move(e)) {}  // NOLINT: compile failures convert

  [[nodiscard]] const PolicyViolation* invalid_program() const { return std::get_if<PolicyViolation>(&value_); }
  [[nodiscard]] const Unexpected* unexpected() const { return std::get_if<Unexpected>(&value_); }
  [[nodiscard]] const jit_compiler::JitCompilerError* compile() const {
    return std::get_if<jit_compiler::JitCompilerError>(&value_);
  }

 private:
  using Value = std::variant<PolicyViolation, Unexpected, jit_compiler::JitCompilerError>;
  explicit ProgramAuditorError(Value value) : value_(std::move(value)) {}
  Value value_;
};

// "invalid program: failure in policy ...", "unexpected: ...".
std::string to_string(const ProgramAuditorError& e);
// The case name with the carried value's debug form in parentheses.
std::string debug_string(const ProgramAuditorError& e);
// The free-form form: the message above, with the compiler's message as its cause.
platform::Error to_error(const ProgramAuditorError& e);

}  // namespace program_auditor
