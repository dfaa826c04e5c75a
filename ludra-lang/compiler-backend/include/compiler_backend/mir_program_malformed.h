#pragma once

#include <string>

namespace compiler_backend {

// Failure of the check that a program's functions do not call each other in a cycle.
struct MIRProgramMalformed {
  enum class Kind { FunctionRecursion, MissingFunction };

  Kind kind = Kind::MissingFunction;
  std::string function;  // FunctionRecursion: the function reached again while still on the path

  static MIRProgramMalformed function_recursion(std::string name) {
    return {Kind::FunctionRecursion, std::move(name)};
  }
  static MIRProgramMalformed missing_function() { return {Kind::MissingFunction, {}}; }

  friend bool operator==(const MIRProgramMalformed&, const MIRProgramMalformed&) = default;
};

std::string to_string(const MIRProgramMalformed& e);
// FunctionRecursion("name") or MissingFunction.
std::string debug_string(const MIRProgramMalformed& e);

}  // namespace compiler_backend
