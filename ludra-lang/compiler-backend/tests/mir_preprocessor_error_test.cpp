/*
 * Fixes the display text, debug text and kind of the errors raised while preprocessing a program.
 * Errors are made by factory functions and compared through their accessors; the second case
 * covers the one kind that wraps another error and checks that the wrapped error stays reachable
 * and converts to the platform error type.
 */
#include <gtest/gtest.h>

#include "compiler_backend/mir_preprocessor_error.h"
#include "platform/error.h"

namespace compiler_backend {
namespace mir_preprocessor_error_test {

using E = MIRPreprocessorError;

// Display and debug texts are separate contracts. For an unsupported operation the display leaves
// out the name and only the debug form keeps cast, while kinds without a payload print just their
// name in debug form. Id -1 also differs: the display says invalid operation ID, the debug form
// OperationId(-1).
TEST(MIRPreprocessorErrorTest, Texts) {
  struct Case {
    E error;
    E::Kind kind;
    const char* display;
    const char* debug;
  };
  const std::vector<Case> cases = {
      {E::unexpected_type("expected Array, found Integer"), E::Kind::UnexpectedType,
       "unexpected type: expected Array, found Integer", "UnexpectedType(\"expected Array, found Integer\")"},
      {E::invalid_output_type("Integer"), E::Kind::InvalidOutputType, "invalid output type: Integer",
       "InvalidOutputType(\"Integer\")"},
      {E::operation_not_supported("cast"), E::Kind::OperationNotSupported, "operation is not supported",
       "OperationNotSupported(\"cast\")"},
      {E::operation_not_found(), E::Kind::OperationNotFound, "operation was not found", "OperationNotFound"},
      {E::invalid_function_argument("z"), E::Kind::InvalidFunctionArgument, "invalid function argument: z",
       "InvalidFunctionArgument(\"z\")"},
      {E::invalid_function_call_argument(-4), E::Kind::InvalidFunctionCallArgument,
       "function call argument -4 does not reference a valid operation", "InvalidFunctionCallArgument(-4)"},
      {E::missing_function_call_argument("x"), E::Kind::MissingFunctionCallArgument,
       "missing function call argument: x", "MissingFunctionCallArgument(\"x\")"},
      {E::cannot_set_children("map"), E::Kind::CannotSetChildren, "cannot set children to operation map",
       "CannotSetChildren(\"map\")"},
      {E::missing_children("new"), E::Kind::MissingChildren, "expecting operation new to have children",
       "MissingChildren(\"new\")"},
      {E::unexpected_children_count(2, 3), E::Kind::UnexpectedChildrenCount,
       "unexpected number of children found, expecting 2, got 3", "UnexpectedChildrenCount(2, 3)"},
      {E::unexpected(), E::Kind::Unexpected, "unexpected error", "Unexpected"},
      {E::missing_function(OperationId(12)), E::Kind::MissingFunction, "missing function with id OperationId(12)",
       "MissingFunction(OperationId(12))"},
      {E::missing_function(OperationId::invalid()), E::Kind::MissingFunction,
       "missing function with id invalid operation ID", "MissingFunction(OperationId(-1))"},
      {E::malformed_model("reduce over an empty array"), E::Kind::MalformedModel,
       "program mir is malformed: reduce over an empty array", "MalformedModel(\"reduce over an empty array\")"},
      {E::not_preprocessable(), E::Kind::NotPreprocessable, "operation can not be preprocessed", "NotPreprocessable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // MalformedModel carries a plain text, not a wrapped program error, so it yields a null
    // pointer here like the other kinds in the table.
    EXPECT_EQ(c.error.malformed(), nullptr);
  }
}

// The conversion from the program error is implicit and sets the kind to Malformed. The display is
// exactly that of the cause, with no prefix added, whereas the debug form nests the cause inside
// Malformed.
TEST(MIRPreprocessorErrorTest, MalformedShowsTheWrappedErrorUnchanged) {
  const MIRProgramMalformed cause = MIRProgramMalformed::function_recursion("f");
  const E error = cause;
  EXPECT_EQ(error.kind(), E::Kind::Malformed);
  EXPECT_EQ(error.to_string(), to_string(cause));
  EXPECT_EQ(error.debug_string(), "Malformed(FunctionRecursion(\"f\"))");
  // This has to be a fatal check, because the next line dereferences the pointer.
  ASSERT_NE(error.malformed(), nullptr);
  EXPECT_EQ(*error.malformed(), cause);
  // The platform error brings its own wording, which does not name the function f.
  EXPECT_EQ(platform::Error::from(error).to_string(), "program malformed: recursion is not allowed");
}

}  // namespace mir_preprocessor_error_test
}  // namespace compiler_backend
