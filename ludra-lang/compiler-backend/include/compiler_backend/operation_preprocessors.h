#pragma once

// The lowering passes: each consumes one operation and returns the operations that replace it. A
// replacement that takes over the identifier of the operation it replaces keeps that operation's
// users wired to it; every other new operation gets a fresh identifier from the context.

#include <vector>

#include "compiler_backend/mir_preprocessor_error.h"
#include "compiler_backend/operation.h"
#include "compiler_backend/preprocessor_context.h"
#include "platform/result.h"

namespace compiler_backend {

using PreprocessResult = platform::Result<std::vector<Operation>, MIRPreprocessorError>;

// Hands the record to the pass of its kind; `NotPreprocessable` for a kind without one.
PreprocessResult preprocess(Operation operation, PreprocessorContext& ctx);

// b < a.
PreprocessResult preprocess(GreaterThan operation, PreprocessorContext& ctx);
// not (b < a): the Not first, then the LessThan.
PreprocessResult preprocess(LessOrEqualThan operation, PreprocessorContext& ctx);
// not (a < b): the Not first, then the LessThan.
PreprocessResult preprocess(GreaterOrEqualThan operation, PreprocessorContext& ctx);
// [New of the results, accessors, one call per element].
PreprocessResult preprocess(Map operation, PreprocessorContext& ctx);
// [calls, accessors]; the last call takes over the Reduce's identifier. An empty array fails, since
// nothing would then stand for the reduction's result.
PreprocessResult preprocess(Reduce operation, PreprocessorContext& ctx);
// [outer New, pair constructors, left accessors, right accessors]; surplus accessors of the longer
// array are kept.
PreprocessResult preprocess(Zip operation, PreprocessorContext& ctx);
// [outer New, left New, right New, left tuple accessors, right tuple accessors, array accessors].
PreprocessResult preprocess(Unzip operation, PreprocessorContext& ctx);
// Inlines the called function's body.
PreprocessResult preprocess(LudraFunctionCall operation, PreprocessorContext& ctx);

// One ArrayAccessor per element of the array that main-body operation `source` produces.
platform::Result<std::vector<ArrayAccessor>, MIRPreprocessorError> create_array_accessors(PreprocessorContext& ctx,
                                                                                          OperationId source);
// The left and right TupleAccessor of the pair that main-body operation `source` produces.
platform::Result<std::vector<TupleAccessor>, MIRPreprocessorError> create_tuple_accessors(PreprocessorContext& ctx,
                                                                                          OperationId source);

}  // namespace compiler_backend
