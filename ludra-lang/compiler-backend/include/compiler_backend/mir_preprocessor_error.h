#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "compiler_backend/mir_program_malformed.h"
#include "compiler_backend/operation_id.h"

namespace compiler_backend {

// Failure of a lowering pass or of the driver that runs the passes over a program.
class MIRPreprocessorError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedType = 0,
    InvalidOutputType = 1,
    OperationNotSupported = 2,
    OperationNotFound = 3,
    InvalidFunctionArgument = 4,
    InvalidFunctionCallArgument = 5,
    MissingFunctionCallArgument = 6,
    CannotSetChildren = 7,
    MissingChildren = 8,
    UnexpectedChildrenCount = 9,
    Unexpected = 10,
    MissingFunction = 11,
    MalformedModel = 12,
    NotPreprocessable = 13,
    Malformed = 14,
  };

  struct ChildrenCount {
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    friend bool operator==(const ChildrenCount&, const ChildrenCount&) = default;
  };

  static MIRPreprocessorError unexpected_type(std::string text) { return {Kind::UnexpectedType, std::move(text)}; }
  static MIRPreprocessorError invalid_output_type(std::string text) {
    return {Kind::InvalidOutputType, std::move(text)};
  }
  // `what` and the text of `malformed_model` must be static: they are kept as views. The display text
  // of this case does not show `what`; the debug form does.
  static MIRPreprocessorError operation_not_supported(std::string_view what) {
    return {Kind::OperationNotSupported, what};
  }
  static MIRPreprocessorError operation_not_found() { return {Kind::OperationNotFound, std::monostate{}}; }
  static MIRPreprocessorError invalid_function_argument(std::string name) {
    return {Kind::InvalidFunctionArgument, std::move(name)};
  }
  static MIRPreprocessorError invalid_function_call_argument(std::int64_t argument) {
    return {Kind::InvalidFunctionCallArgument, argument};
  }
  static MIRPreprocessorError missing_function_call_argument(std::string text) {
    return {Kind::MissingFunctionCallArgument, std::move(text)};
  }
  static MIRPreprocessorError cannot_set_children(std::string operation) {
    return {Kind::CannotSetChildren, std::move(operation)};
  }
  static MIRPreprocessorError missing_children(std::string operation) {
    return {Kind::MissingChildren, std::move(operation)};
  }
  static MIRPreprocessorError unexpected_children_count(std::uint64_t expected, std::uint64_t found) {
    return {Kind::UnexpectedChildrenCount, ChildrenCount{expected, found}};
  }
  static MIRPreprocessorError unexpected() { return {Kind::Unexpected, std::monostate{}}; }
  static MIRPreprocessorError missing_function(OperationId id) { return {Kind::MissingFunction, id}; }
  static MIRPreprocessorError malformed_model(std::string_view what) { return {Kind::MalformedModel, what}; }
  static MIRPreprocessorError not_preprocessable() { return {Kind::NotPreprocessable, std::monostate{}}; }

  MIRPreprocessorError(MIRProgramMalformed e)  // NOLINT: the recursion check's failure converts implicitly
      : kind_(Kind::Malformed), payload_(std::move(e)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // `Malformed`: the wrapped error, whose text this error shows unchanged.
  [[nodiscard]] const MIRProgramMalformed* malformed() const { return std::get_if<MIRProgramMalformed>(&payload_); }
  // `MissingFunction`: the identifier sought.
  [[nodiscard]] const OperationId* function_id() const { return std::get_if<OperationId>(&payload_); }

  [[nodiscard]] std::string to_string() const;
  // The case name with its payload in parentheses: `MissingFunction(OperationId(12))`.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const MIRPreprocessorError&, const MIRPreprocessorError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, std::string_view, std::int64_t, ChildrenCount,
                               OperationId, MIRProgramMalformed>;
  MIRPreprocessorError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

inline std::string to_string(const MIRPreprocessorError& e) { return e.to_string(); }
inline std::string debug_string(const MIRPreprocessorError& e) { return e.debug_string(); }

}  // namespace compiler_backend
