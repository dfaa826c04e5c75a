/*
 * Renders the errors of the MIR to bytecode stage in three ways. `to_string` gives a sentence
 * chosen by the error's kind, `debug_string` gives the kind's name with its payload, and `cause`
 * gives the text of a nested error where there is one. Kind and payload are separate fields, so
 * each rendering relies on the error having been created with a payload that suits its kind.
 */
#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "jit_compiler/mir2bytecode.h"

namespace jit_compiler {

namespace {

// Indexed by the numeric value of `kind_`, so the order must equal that of the `Kind` enum. A kind
// inserted in the middle without a name here would shift the names of those after it.
constexpr std::string_view kMirErrorCaseNames[] = {
    "PartyNotFound",        "LiteralNotFound",       "InputNotFound",       "InputsNotExist",
    "InputNotReferenced",   "OperationNotFound",     "MemoryAllocation",    "LiteralValueParsingFailed",
    "AddressNotAvailable",  "BytecodeElementNotCreated", "OperationNotSupported", "AddressCount",
    "ArrayAccessorOffset",  "TupleAccessorOffset",   "TupleAccessorIncompatibleType", "RedundantLoad",
    "UnsupportedInputType", "OperationCycle"};

// Separators go before each name but the first, so an empty list gives `[]` and a single name gets
// no comma.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += basic_types::quoted(names[i]);
  }
  return text + "]";
}

}  // namespace

std::string MIR2BytecodeError::to_string() const {
  // Covers the payloads that name one thing. Any other payload gives an empty string rather than
  // an exception, unlike the `std::get` calls below, which throw if the payload does not match the
  // kind.
  auto text = [this]() -> std::string {
    if (auto* s = std::get_if<std::string>(&payload_)) return *s;
    if (auto* v = std::get_if<std::string_view>(&payload_)) return std::string(*v);
    if (auto* id = std::get_if<compiler_backend::OperationId>(&payload_)) return compiler_backend::to_string(*id);
    return {};
  };
  switch (kind_) {
    case Kind::PartyNotFound:
      return fmt::format("party {} was not found", text());
    case Kind::LiteralNotFound:
      return fmt::format("literal {} was not found", text());
    case Kind::InputNotFound:
      return fmt::format("input {} was not found", text());
    case Kind::InputsNotExist:
      return "inputs do not exist: " + quoted_list(std::get<std::vector<std::string>>(payload_));
    case Kind::InputNotReferenced:
      return fmt::format("inputs is not used: {}", text());
    case Kind::OperationNotFound:
      return fmt::format("operation {} was not found", text());
    // This sentence and the one for literal parsing stay general; the detail of the nested error
    // comes from `cause`.
    case Kind::MemoryAllocation:
      return "allocation in memory fail";
    case Kind::LiteralValueParsingFailed:
      return "failed parsing literal";
    case Kind::AddressNotAvailable:
      return fmt::format("address is not available for {}", text());
    case Kind::BytecodeElementNotCreated: {
      const auto& e = std::get<ElementNotCreated>(payload_);
      return fmt::format("construction of {} failed: {}", e.kind, e.cause);
    }
    // The payload is left out of this sentence, so `debug_string` is the place to see what the
    // error holds.
    case Kind::OperationNotSupported:
      return "operation is not supported";
    case Kind::AddressCount:
      return std::string(jit_compiler::to_string(std::get<AddressCountError>(payload_)));
    case Kind::ArrayAccessorOffset:
      return "offset calculation for an array accessor failed";
    case Kind::TupleAccessorOffset:
      return "offset calculation for a tuple accessor failed";
    case Kind::TupleAccessorIncompatibleType:
      return "incompatible sopurce type with a tuple accessor";
    case Kind::RedundantLoad:
      return fmt::format("input {} is loaded multiple times", text());
    case Kind::UnsupportedInputType:
      return fmt::format("input type is not supported: {}", text());
    case Kind::OperationCycle:
      return fmt::format("operation {} is part of a cycle", text());
  }
  return {};
}

// Chooses the format by payload type, not by kind. An error without a payload prints as the bare
// name, such as `TupleAccessorOffset`; with a payload it prints as the name followed by the
// payload in parentheses.
std::string MIR2BytecodeError::debug_string() const {
  const std::string_view name = kMirErrorCaseNames[static_cast<std::size_t>(kind_)];
  auto payload = std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::same_as<P, std::monostate>) {
          return {};
        } else if constexpr (std::same_as<P, std::string> || std::same_as<P, std::string_view>) {
          return basic_types::quoted(p);
        } else if constexpr (std::same_as<P, std::vector<std::string>>) {
          return quoted_list(p);
        } else if constexpr (std::same_as<P, ElementNotCreated>) {
          return basic_types::quoted(p.kind) + ", " + basic_types::quoted(p.cause);
        } else if constexpr (std::same_as<P, compiler_backend::OperationId>) {
          return compiler_backend::debug_string(p);
        } else if constexpr (std::same_as<P, BytecodeMemoryError>) {
          return jit_compiler::debug_string(p);
        } else if constexpr (std::same_as<P, compiler_backend::LiteralValueError>) {
          return compiler_backend::debug_string(p);
        } else {
          // Takes the payload types without a branch of their own, `AddressCountError` among them.
          // A new payload type lands here too and compiles only if a fitting `debug_string`
          // exists.
          return std::string(jit_compiler::debug_string(p));
        }
      },
      payload_);
  // Tests for the missing payload, not for empty text, so an empty string payload still prints its
  // parentheses.
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(name);
  return fmt::format("{}({})", name, payload);
}

// Returns a value only for the two payloads that wrap another error. `ElementNotCreated` also has
// a cause, but `to_string` already prints it, so it gives `nullopt` here.
std::optional<std::string> MIR2BytecodeError::cause() const {
  if (auto* e = std::get_if<BytecodeMemoryError>(&payload_)) return jit_compiler::to_string(*e);
  if (auto* e = std::get_if<compiler_backend::LiteralValueError>(&payload_)) return compiler_backend::to_string(*e);
  return std::nullopt;
}

}  // namespace jit_compiler
