/*
 * Turns a conversion error into text in three ways: a readable sentence, a case name with its
 * payload for debugging, and the wrapped error's text as a cause. The kind selects the sentence
 * and the case name, while the cause depends on the payload's held type alone. Kind and payload
 * must agree, because the sentence reads the payload as the alternative its kind implies.
 */
#include <fmt/format.h>

#include "jit_compiler/bytecode2protocol.h"

namespace jit_compiler {

namespace {
// Indexed by the numeric value of the kind, so the names must stay in the order of the
// enumerators.
constexpr std::string_view kProtocolErrorCaseNames[] = {
    "DuplicateTransformation", "UnsupportedCompoundType", "ResultantProtocolNotFound", "AdapterNotFound",
    "OperationNotSupported",   "BytecodeMemoryOverflow",  "ProtocolMemoryOverflow",    "SizeOf",
    "NoCompoundType",          "UnimplementedError",      "Logic",                     "OperationNotFound"};
}  // namespace

std::string Bytecode2ProtocolError::to_string() const {
  switch (kind_) {
    case Kind::DuplicateTransformation:
      return "operation had transformed previously";
    case Kind::UnsupportedCompoundType:
      return "unsupported compound type";
    case Kind::ResultantProtocolNotFound:
      return "bytecode operation has not been transformed";
    case Kind::AdapterNotFound:
      return "protocol result cannot be adapted for any adapter";
    case Kind::OperationNotSupported:
      // `std::get` throws `std::bad_variant_access` if the payload holds another alternative; the
      // same goes for the other cases that read it.
      return fmt::format("operation {} is not supported", std::get<std::string>(payload_));
    case Kind::BytecodeMemoryOverflow:
      return jit_compiler::to_string(std::get<BytecodeMemoryError>(payload_));
    case Kind::ProtocolMemoryOverflow:
      return std::string(jit_compiler::to_string(std::get<ProtocolMemoryError>(payload_)));
    case Kind::SizeOf:
      return fmt::format("reading sizeof failed: {}", jit_compiler::to_string(std::get<AddressCountError>(payload_)));
    case Kind::NoCompoundType:
      return "no compound type";
    case Kind::UnimplementedError:
      return fmt::format("{} is unimplemented", basic_types::to_string(std::get<basic_types::UnimplementedError>(payload_)));
    case Kind::Logic:
      return fmt::format("logic error: {}", std::get<std::string_view>(payload_));
    case Kind::OperationNotFound:
      return fmt::format("bytecode operation not found {}", jit_compiler::to_string(std::get<BytecodeAddress>(payload_)));
  }
  // Reached only when the kind matches none of the cases above.
  return {};
}

std::string Bytecode2ProtocolError::debug_string() const {
  const std::string_view name = kProtocolErrorCaseNames[static_cast<std::size_t>(kind_)];
  // An error without payload prints as its bare name, such as NoCompoundType, without parentheses.
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(name);
  auto payload = std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::same_as<P, std::string> || std::same_as<P, std::string_view>) {
          return basic_types::quoted(p);
        } else if constexpr (std::same_as<P, std::monostate>) {
          // The early return above already handles this alternative, but the visitor must still
          // compile for it.
          return {};
        } else if constexpr (std::same_as<P, basic_types::UnimplementedError>) {
          return basic_types::debug_string(p);
        } else {
          return std::string(jit_compiler::debug_string(p));
        }
      },
      payload_);
  return fmt::format("{}({})", name, payload);
}

// Only these two payloads give a cause. A bytecode or protocol memory error returns nothing here,
// since its text is already the whole sentence in `to_string`.
std::optional<std::string> Bytecode2ProtocolError::cause() const {
  if (auto* e = std::get_if<AddressCountError>(&payload_)) return std::string(jit_compiler::to_string(*e));
  if (auto* e = std::get_if<basic_types::UnimplementedError>(&payload_)) return basic_types::to_string(*e);
  return std::nullopt;
}

}  // namespace jit_compiler
