/*
 * Renders a preprocessing error as text in two forms: a sentence for people from to_string, and
 * the kind's name with its payload in parentheses from debug_string. Both switch on kind_ and then
 * read the alternative of the payload_ variant that belongs to that kind. Textual payloads go
 * through text_of, which tolerates a mismatch, while numbers, identifiers and structs are read
 * with std::get, which throws std::bad_variant_access when kind and payload disagree.
 */
#include "compiler_backend/mir_preprocessor_error.h"

#include <fmt/format.h>

#include "compiler_backend/debug_text.h"

namespace compiler_backend {

namespace {

// Accepts text held either as an owned string or as a view, and yields an empty view for other
// alternatives, so a mismatched payload shortens the message and does not throw. The result
// borrows from the payload and must not outlive it.
std::string_view text_of(const auto& payload) {
  if (const auto* s = std::get_if<std::string>(&payload)) return *s;
  if (const auto* v = std::get_if<std::string_view>(&payload)) return *v;
  return {};
}

}  // namespace

// A new Kind needs a case both here and in debug_string, otherwise it falls through to the generic
// text after the switch.
std::string MIRPreprocessorError::to_string() const {
  switch (kind_) {
    case Kind::UnexpectedType: return fmt::format("unexpected type: {}", text_of(payload_));
    case Kind::InvalidOutputType: return fmt::format("invalid output type: {}", text_of(payload_));
    case Kind::OperationNotSupported: return "operation is not supported";
    case Kind::OperationNotFound: return "operation was not found";
    case Kind::InvalidFunctionArgument: return fmt::format("invalid function argument: {}", text_of(payload_));
    case Kind::InvalidFunctionCallArgument:
      return fmt::format("function call argument {} does not reference a valid operation",
                         std::get<std::int64_t>(payload_));
    case Kind::MissingFunctionCallArgument: return fmt::format("missing function call argument: {}", text_of(payload_));
    case Kind::CannotSetChildren: return fmt::format("cannot set children to operation {}", text_of(payload_));
    case Kind::MissingChildren: return fmt::format("expecting operation {} to have children", text_of(payload_));
    // With expected 2 and found 3 this reads "expecting 2, got 3"; the order of the two arguments
    // carries the meaning.
    case Kind::UnexpectedChildrenCount: {
      const auto& count = std::get<ChildrenCount>(payload_);
      return fmt::format("unexpected number of children found, expecting {}, got {}", count.expected, count.found);
    }
    case Kind::Unexpected: return "unexpected error";
    case Kind::MissingFunction: return fmt::format("missing function with id {}", std::get<OperationId>(payload_));
    case Kind::MalformedModel: return fmt::format("program mir is malformed: {}", text_of(payload_));
    case Kind::NotPreprocessable: return "operation can not be preprocessed";
    // The namespace qualifier is needed: inside a member function a plain to_string would find the
    // member and hide the free function.
    case Kind::Malformed: return compiler_backend::to_string(std::get<MIRProgramMalformed>(payload_));
  }
  return "unexpected error";
}

std::string MIRPreprocessorError::debug_string() const {
  switch (kind_) {
    case Kind::UnexpectedType: return fmt::format("UnexpectedType({})", quoted_debug_text(text_of(payload_)));
    case Kind::InvalidOutputType: return fmt::format("InvalidOutputType({})", quoted_debug_text(text_of(payload_)));
    // The payload text is printed in this form, while to_string gives a fixed sentence for the
    // same kind.
    case Kind::OperationNotSupported:
      return fmt::format("OperationNotSupported({})", quoted_debug_text(text_of(payload_)));
    case Kind::OperationNotFound: return "OperationNotFound";
    case Kind::InvalidFunctionArgument:
      return fmt::format("InvalidFunctionArgument({})", quoted_debug_text(text_of(payload_)));
    case Kind::InvalidFunctionCallArgument:
      return fmt::format("InvalidFunctionCallArgument({})", std::get<std::int64_t>(payload_));
    case Kind::MissingFunctionCallArgument:
      return fmt::format("MissingFunctionCallArgument({})", quoted_debug_text(text_of(payload_)));
    case Kind::CannotSetChildren: return fmt::format("CannotSetChildren({})", quoted_debug_text(text_of(payload_)));
    case Kind::MissingChildren: return fmt::format("MissingChildren({})", quoted_debug_text(text_of(payload_)));
    case Kind::UnexpectedChildrenCount: {
      const auto& count = std::get<ChildrenCount>(payload_);
      return fmt::format("UnexpectedChildrenCount({}, {})", count.expected, count.found);
    }
    case Kind::Unexpected: return "Unexpected";
    // The identifier keeps its type name here, so id 7 gives MissingFunction(OperationId(7)).
    case Kind::MissingFunction:
      return fmt::format("MissingFunction({})", compiler_backend::debug_string(std::get<OperationId>(payload_)));
    case Kind::MalformedModel: return fmt::format("MalformedModel({})", quoted_debug_text(text_of(payload_)));
    case Kind::NotPreprocessable: return "NotPreprocessable";
    case Kind::Malformed:
      return fmt::format("Malformed({})", compiler_backend::debug_string(std::get<MIRProgramMalformed>(payload_)));
  }
  return "Unexpected";
}

}  // namespace compiler_backend
