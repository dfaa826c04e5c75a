/*
 * Exercises the inlining of a function call into the operations of the called body. Helpers build
 * a small function and a context holding a function map, a main body and an id generator; a call
 * is then preprocessed and the returned operations are compared in order. The cases share one
 * numbering rule: the body's return operation takes the call's id, other kept operations draw
 * fresh ids, and argument references give way to the caller's operations. The final case checks
 * operand rewriting on its own.
 */
#include <gtest/gtest.h>

#include "compiler_backend/function_preprocessor.h"
#include "compiler_backend/operation_preprocessors.h"
#include "test_programs.h"

namespace compiler_backend {
namespace function_preprocessor_test {

using namespace test;

const LudraType SI = LudraType::new_secret_integer();

// The function id defaults to 1, the id that the functions built here give themselves.
LudraFunctionArgRef arg_ref(std::int64_t id, std::string name, std::int64_t function = 1) {
  return LudraFunctionArgRef{op(id), op(function), std::move(name), SI, at(3)};
}

// Function 1 with parameters x and y; body 1 = x, 2 = y, 3 = Addition(1, 2), returning 3.
LudraFunction add_function() {
  LudraFunction f;
  f.id = op(1);
  f.function = "add";
  f.args = {{"x", SI, at(1)}, {"y", SI, at(2)}};
  // The body refers to parameters by name; the position of that name in args picks the call
  // argument, so x takes the first and y the second.
  add(f.operations, arg_ref(1, "x"));
  add(f.operations, arg_ref(2, "y"));
  add(f.operations, Addition{op(3), op(1), op(2), SI, at(3)});
  f.return_operation_id = op(3);
  f.return_type = SI;
  return f;
}

// Functions and operations are stored under their own ids, and a later duplicate replaces an
// earlier one. The generator starts at 100 by default, above the handwritten ids, so a drawn id
// stands out in the expected lists.
PreprocessorContext context_with(std::vector<LudraFunction> functions, std::vector<Operation> main_body,
                                 std::int64_t next = 100) {
  PreprocessorContext ctx;
  for (auto& f : functions) ctx.functions.insert_or_assign(f.id, std::move(f));
  for (auto& o : main_body) {
    // The id is copied out first, so the map key does not depend on an object that is being moved
    // from.
    const OperationId key = o.id();
    ctx.program.operations.insert_or_assign(key, std::move(o));
  }
  ctx.id_generator = OperationIdGenerator::with_next(op(next));
  return ctx;
}

LudraFunctionCall call(std::int64_t id, std::int64_t function, std::vector<OperationId> args) {
  return LudraFunctionCall{op(id), op(function), SI, at(9), std::move(args)};
}

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// list goes back, which makes the caller's comparison fail as well.
std::vector<Operation> inlined(LudraFunctionCall c, PreprocessorContext& ctx) {
  auto out = preprocess(std::move(c), ctx);
  EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
  return out ? std::move(*out) : std::vector<Operation>{};
}

// Operand 1 becomes 7, operand 2 becomes 8 and the addition moves from 3 to 50. The two argument
// references leave no output.
TEST(FunctionPreprocessorTest, ReturnOperationTakesTheCallIdAndArgumentsAreWired) {
  auto ctx = context_with({add_function()}, {Random{op(7), SI, at(0)}, Random{op(8), SI, at(0)}});
  const auto out = inlined(call(50, 1, {op(7), op(8)}), ctx);
  const std::vector<Operation> expected = {Addition{op(50), op(7), op(8), SI, at(3)}};
  EXPECT_EQ(out, expected);
  // Still 100: a body made of argument references and its return operation draws no id.
  EXPECT_EQ(ctx.id_generator.next_id(), op(100));
}

// With the return moved to 4, the addition at 3 is an inner operation and draws 100, and both
// operands of the multiplication must follow it there. The main body is empty, so the arguments 7
// and 8 are wired in without being found by a lookup.
TEST(FunctionPreprocessorTest, BodyOperationsOtherThanTheReturnAreRenumbered) {
  LudraFunction f = add_function();
  add(f.operations, Multiplication{op(4), op(3), op(3), SI, at(4)});
  f.return_operation_id = op(4);
  auto ctx = context_with({f}, {});
  const auto out = inlined(call(50, 1, {op(7), op(8)}), ctx);
  const std::vector<Operation> expected = {Addition{op(100), op(7), op(8), SI, at(3)},
                                           Multiplication{op(50), op(100), op(100), SI, at(4)}};
  EXPECT_EQ(out, expected);
}

// A tuple as first argument supplies both parameters: its left member feeds x and its right member
// feeds y. The accessors draw 100 and 101, come before the body that reads them, and carry source
// index 6 from the tuple operation, not 9 from the call.
TEST(FunctionPreprocessorTest, PairFirstArgumentIsSplitIntoItsMembers) {
  const LudraType pair = tuple_of(SI, SI);
  auto ctx = context_with({add_function()}, {Random{op(9), pair, at(6)}});
  // The second argument is ignored once the first is a pair.
  const auto out = inlined(call(50, 1, {op(9), op(77)}), ctx);
  const std::vector<Operation> expected = {
      TupleAccessor{op(100), TupleIndex::Left, op(9), SI, at(6)},
      TupleAccessor{op(101), TupleIndex::Right, op(9), SI, at(6)},
      Addition{op(50), op(100), op(101), SI, at(3)},
  };
  EXPECT_EQ(out, expected);
}

// An empty result means that there is nothing to expand, which lets the caller fall back to the
// arguments as given. A missing operation is therefore no error here.
TEST(FunctionPreprocessorTest, ExpandCallArgumentsSwallowsLookupFailures) {
  auto ctx = context_with({}, {Random{op(7), SI, at(0)}});
  EXPECT_TRUE(expand_call_arguments(ctx, {}).empty());
  EXPECT_TRUE(expand_call_arguments(ctx, {op(7)}).empty());   // not a pair
  EXPECT_TRUE(expand_call_arguments(ctx, {op(70)}).empty());  // not in the main body
}

// The error names the parameter that could not be bound. With one argument x binds to 7, and y, at
// position 1, has no counterpart.
TEST(FunctionPreprocessorTest, Failures) {
  LudraFunction misspelt = add_function();
  add(misspelt.operations, arg_ref(2, "z"));
  struct Case {
    const char* label;
    LudraFunction function;
    LudraFunctionCall call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a parameter the function does not have", misspelt, call(50, 1, {op(7), op(8)}),
       "invalid function argument: z"},
      {"fewer arguments than the body reads", add_function(), call(50, 1, {op(7)}), "invalid function argument: y"},
      {"no such function", add_function(), call(50, 12, {op(7), op(8)}), "missing function with id OperationId(12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ctx = context_with({c.function}, {});
    auto out = preprocess(c.call, ctx);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), c.expected);
  }
}

// When the context maps the input name a to 30, the body's reference is dropped and its readers
// use 30. Without that entry the reference is kept as an inner operation and draws 100, so the
// addition reads 100 instead.
TEST(FunctionPreprocessorTest, InputReferencesAreRedirectedOnlyWhenTheContextKnowsThem) {
  LudraFunction f;
  f.id = op(1);
  add(f.operations, input_ref(1, "a", SI));
  add(f.operations, arg_ref(2, "x"));
  add(f.operations, Addition{op(3), op(1), op(2), SI, at(3)});
  f.args = {{"x", SI, at(1)}};
  f.return_operation_id = op(3);

  auto known = context_with({f}, {});
  known.input_references.emplace("a", op(30));
  const std::vector<Operation> rewired = {Addition{op(50), op(30), op(7), SI, at(3)}};
  EXPECT_EQ(inlined(call(50, 1, {op(7)}), known), rewired);

  auto unknown = context_with({f}, {});
  const std::vector<Operation> kept = {input_ref(100, "a", SI), Addition{op(50), op(100), op(7), SI, at(3)}};
  EXPECT_EQ(inlined(call(50, 1, {op(7)}), unknown), kept);
}

// The name k leads to operation 31, so the body's own reference disappears and both operands of
// the addition read 31.
TEST(FunctionPreprocessorTest, LiteralReferencesAreRedirected) {
  LudraFunction f;
  f.id = op(1);
  add(f.operations, LiteralReference{op(1), "k", SI, at(0)});
  add(f.operations, Addition{op(2), op(1), op(1), SI, at(3)});
  f.return_operation_id = op(2);
  auto ctx = context_with({f}, {});
  ctx.literal_references.emplace("k", op(31));
  const std::vector<Operation> expected = {Addition{op(50), op(31), op(31), SI, at(3)}};
  EXPECT_EQ(inlined(call(50, 1, {}), ctx), expected);
}

TEST(FunctionPreprocessorTest, IdentifiersThatCoincideAreRewrittenOnce) {
  // The argument 5 is also the key of the body's return operation: a map applied entry by entry can
  // turn 1 into 5 and then 5 into 50, leaving an operation that reads itself.
  LudraFunction f;
  f.id = op(1);
  f.args = {{"x", SI, at(1)}};
  add(f.operations, arg_ref(1, "x"));
  add(f.operations, Addition{op(5), op(1), op(1), SI, at(3)});
  f.return_operation_id = op(5);
  auto ctx = context_with({f}, {});
  // Operand 5 is the caller's operation, not the body's return operation with the same number,
  // which has become 50.
  const std::vector<Operation> expected = {Addition{op(50), op(5), op(5), SI, at(3)}};
  EXPECT_EQ(inlined(call(50, 1, {op(5)}), ctx), expected);
}

TEST(FunctionPreprocessorTest, ReduceInsideTheBodyKeepsItsInitial) {
  const LudraType arr = array_of(SI, 2);
  LudraFunction f;
  f.id = op(1);
  f.args = {{"x", arr, at(1)}};
  add(f.operations, arg_ref(1, "x"));
  add(f.operations, Random{op(2), SI, at(0)});
  add(f.operations, Reduce{op(3), op(2), op(1), op(2), SI, at(3)});
  f.return_operation_id = op(3);
  auto ctx = context_with({f}, {});
  const std::vector<Operation> expected = {Random{op(100), SI, at(0)},
                                           Reduce{op(50), op(2), op(7), op(2), SI, at(3)}};
  EXPECT_EQ(inlined(call(50, 1, {op(7)}), ctx), expected);
}

// Each operation is built with the searched id 1 in its operand fields and, for several kinds,
// also in a field that must stay as it is, such as a function id or its own id. A rewrite that
// reached too far would show up as a 9 in the wrong place.
TEST(FunctionPreprocessorTest, ReplaceRewritesTheOperandsOfEachKind) {
  const LudraType T = SI;
  const OperationId f = op(1);
  const OperationId t = op(9);
  struct Case {
    const char* label;
    Operation before;
    Operation after;
  };
  const std::vector<Case> cases = {
      {"binary: both sides", Addition{op(3), f, f, T, at(0)}, Addition{op(3), t, t, T, at(0)}},
      {"zip", Zip{op(3), op(2), f, T, at(0)}, Zip{op(3), op(2), t, T, at(0)}},
      {"reduce: inner only", Reduce{op(3), op(4), f, f, T, at(0)}, Reduce{op(3), op(4), t, f, T, at(0)}},
      {"map: inner, not the function", Map{op(3), f, f, T, at(0)}, Map{op(3), f, t, T, at(0)}},
      {"not", Not{op(3), f, T, at(0)}, Not{op(3), t, T, at(0)}},
      {"if-else: each field", IfElse{op(3), f, op(2), f, T, at(0)}, IfElse{op(3), t, op(2), t, T, at(0)}},
      {"cast: target", Cast{op(3), T, f, T, at(0)}, Cast{op(3), T, t, T, at(0)}},
      {"tuple accessor", TupleAccessor{op(3), TupleIndex::Right, f, T, at(0)},
       TupleAccessor{op(3), TupleIndex::Right, t, T, at(0)}},
      {"new: every element", New{op(3), T, {f, op(2), f}, at(0)}, New{op(3), T, {t, op(2), t}, at(0)}},
      {"call: every argument, not the function", LudraFunctionCall{op(3), f, T, at(0), {op(2), f}},
       LudraFunctionCall{op(3), f, T, at(0), {op(2), t}}},
      {"own id is not an operand", Random{f, T, at(0)}, Random{f, T, at(0)}},
      {"argument reference: none", LudraFunctionArgRef{op(3), f, "x", T, at(0)},
       LudraFunctionArgRef{op(3), f, "x", T, at(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is const and replace edits in place, so it works on a copy.
    Operation operation = c.before;
    replace(operation, f, t);
    EXPECT_EQ(operation, c.after);
  }
}

}  // namespace function_preprocessor_test
}  // namespace compiler_backend
