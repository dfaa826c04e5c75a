/*
 * Checks how composite operations are lowered into simpler ones. Each case builds a context with a
 * main body and an id generator, lowers one operation and compares the returned list exactly. That
 * makes three things part of the contract: the order in which ids are drawn, the order of the
 * output, which may put a reader before what it reads, and the rule that the final result keeps
 * the id of the operation it replaces. Error cases compare the message text.
 */
#include <gtest/gtest.h>

#include "compiler_backend/operation_preprocessors.h"
#include "test_programs.h"

namespace compiler_backend {
namespace operation_preprocessors_test {

using namespace test;

const LudraType I = LudraType::new_integer();
const LudraType B = LudraType::new_boolean();
const LudraType SI = LudraType::new_secret_integer();

// A context over a main body of the given operations, its generator at `next`.
PreprocessorContext context_of(std::vector<Operation> ops, std::int64_t next) {
  PreprocessorContext ctx;
  for (auto& o : ops) {
    // Read before the move, so that the key cannot come from a moved-from operation.
    const OperationId key = o.id();
    ctx.program.operations.insert_or_assign(key, std::move(o));
  }
  ctx.id_generator = OperationIdGenerator::with_next(op(next));
  return ctx;
}

// Random takes no operands, so it serves as a stand-alone source of a given type; the lowering
// looks up its type and source index.
Operation value(std::int64_t id, LudraType type, std::uint64_t src = 0) { return Random{op(id), std::move(type), at(src)}; }

// Reports failure without a fatal check, which a function returning a value cannot use, and hands
// back an empty list.
std::vector<Operation> lowered(Operation operation, PreprocessorContext& ctx) {
  auto out = preprocess(std::move(operation), ctx);
  EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
  return out ? std::move(*out) : std::vector<Operation>{};
}

// An unexpected success returns a marker, so the caller's text comparison fails too.
std::string failure(Operation operation, PreprocessorContext& ctx) {
  auto out = preprocess(std::move(operation), ctx);
  EXPECT_FALSE(out);
  return out ? "<lowered>" : out.error().to_string();
}

// a > b is the same as b < a, so one operation is enough: it keeps id 7 and the generator still
// stands at 100.
TEST(OperationPreprocessorsTest, GreaterThanSwapsOperandsWithoutDrawing) {
  auto ctx = context_of({}, 100);
  const auto out = lowered(GreaterThan{op(7), op(1), op(2), SI, at(4)}, ctx);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0], Operation(LessThan{op(7), op(2), op(1), SI, at(4)}));
  EXPECT_EQ(ctx.id_generator.next_id(), op(100));
}

// a <= b becomes not (b < a). The negation takes the original id 7, so existing readers see the
// final result, and the inner comparison draws 100. The negation comes first in the output
// although it reads the second entry.
TEST(OperationPreprocessorsTest, NonStrictComparisonsBecomeNegatedLessThan) {
  const LudraType SB = LudraType::new_secret_boolean();
  struct Case {
    const char* label;
    Operation comparison;
    OperationId less_left;
    OperationId less_right;
  };
  const std::vector<Case> cases = {
      {"less or equal: not (b < a)", LessOrEqualThan{op(7), op(1), op(2), SB, at(3)}, op(2), op(1)},
      {"greater or equal: not (a < b)", GreaterOrEqualThan{op(7), op(1), op(2), SB, at(3)}, op(1), op(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ctx = context_of({}, 100);
    const auto out = lowered(c.comparison, ctx);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0], Operation(Not{op(7), op(100), SB, at(3)}));
    EXPECT_EQ(out[1], Operation(LessThan{op(100), c.less_left, c.less_right, SB, at(3)}));
    EXPECT_EQ(ctx.id_generator.next_id(), op(101));
  }
}

// Three elements draw accessors 10 to 12 first and calls 13 to 15 afterwards, so call 13 reads
// accessor 10. The New that collects the results keeps id 2. Accessors carry source index 6 from
// the array, the rest index 8 from the map.
TEST(OperationPreprocessorsTest, MapUnrollsIntoAccessorsCallsAndNew) {
  const LudraType arr = array_of(SI, 3);
  auto ctx = context_of({value(1, arr, 6)}, 10);
  const auto out = lowered(Map{op(2), op(40), op(1), arr, at(8)}, ctx);
  const std::vector<Operation> expected = {
      New{op(2), arr, {op(13), op(14), op(15)}, at(8)},
      ArrayAccessor{op(10), 0, op(1), SI, at(6)},
      ArrayAccessor{op(11), 1, op(1), SI, at(6)},
      ArrayAccessor{op(12), 2, op(1), SI, at(6)},
      LudraFunctionCall{op(13), op(40), arr, at(8), {op(10)}},
      LudraFunctionCall{op(14), op(40), arr, at(8), {op(11)}},
      LudraFunctionCall{op(15), op(40), arr, at(8), {op(12)}},
  };
  EXPECT_EQ(out, expected);
}

// Each call takes the running result on the left and the next element on the right: 13 reads the
// initial 5 and element 10, 14 reads 13 and 11, and the last reads 14 and 12. That last call keeps
// the id 2, so it draws nothing.
TEST(OperationPreprocessorsTest, ReduceChainsCallsFromInitialAndEndsOnItsOwnId) {
  const LudraType arr3 = array_of(SI, 3);
  auto ctx = context_of({value(1, arr3, 6), value(5, SI)}, 10);
  const auto out = lowered(Reduce{op(2), op(40), op(1), op(5), SI, at(8)}, ctx);
  const std::vector<Operation> expected = {
      LudraFunctionCall{op(13), op(40), SI, at(8), {op(5), op(10)}},
      LudraFunctionCall{op(14), op(40), SI, at(8), {op(13), op(11)}},
      LudraFunctionCall{op(2), op(40), SI, at(8), {op(14), op(12)}},
      ArrayAccessor{op(10), 0, op(1), SI, at(6)},
      ArrayAccessor{op(11), 1, op(1), SI, at(6)},
      ArrayAccessor{op(12), 2, op(1), SI, at(6)},
  };
  EXPECT_EQ(out, expected);

  // With one element the first call is also the last: it reads the initial value and takes id 2,
  // so only the accessor draws an id.
  auto single = context_of({value(1, array_of(SI, 1), 6), value(5, SI)}, 10);
  const std::vector<Operation> one = {
      LudraFunctionCall{op(2), op(40), SI, at(8), {op(5), op(10)}},
      ArrayAccessor{op(10), 0, op(1), SI, at(6)},
  };
  EXPECT_EQ(lowered(Reduce{op(2), op(40), op(1), op(5), SI, at(8)}, single), one);
  EXPECT_EQ(single.id_generator.next_id(), op(11));
}

// No element means no call that could carry the reduce's id. Both operands are present in the main
// body, so the error comes from the size and not from a failed lookup.
TEST(OperationPreprocessorsTest, ReduceOverAnEmptyArrayFails) {
  auto ctx = context_of({value(1, array_of(SI, 0)), value(5, SI)}, 10);
  auto out = preprocess(Reduce{op(2), op(40), op(1), op(5), SI, at(0)}, ctx);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), MIRPreprocessorError::Kind::MalformedModel);
  EXPECT_EQ(out.error().to_string(), "program mir is malformed: reduce over an empty array");
}

// Sizes 2 and 3 give two pairs, 10 with 12 and 11 with 13. Accessor 14 belongs to no pair but
// stays in the output, and its draw is why the pairs start at 15.
TEST(OperationPreprocessorsTest, ZipPairsUpToTheShorterArrayAndKeepsEveryAccessor) {
  const LudraType zipped = array_of(tuple_of(SI, B), 2);
  auto ctx = context_of({value(1, array_of(SI, 2), 1), value(2, array_of(B, 3), 2)}, 10);
  const auto out = lowered(Zip{op(3), op(1), op(2), zipped, at(9)}, ctx);
  // Accessors 10, 11 (left) and 12, 13, 14 (right) are drawn before the pairs.
  const std::vector<Operation> expected = {
      New{op(3), zipped, {op(15), op(16)}, at(9)},
      New{op(15), tuple_of(SI, B), {op(10), op(12)}, at(9)},
      New{op(16), tuple_of(SI, B), {op(11), op(13)}, at(9)},
      ArrayAccessor{op(10), 0, op(1), SI, at(1)},
      ArrayAccessor{op(11), 1, op(1), SI, at(1)},
      ArrayAccessor{op(12), 0, op(2), B, at(2)},
      ArrayAccessor{op(13), 1, op(2), B, at(2)},
      ArrayAccessor{op(14), 2, op(2), B, at(2)},
  };
  EXPECT_EQ(out, expected);
}

// Ids are drawn element by element: array accessors 10 and 11, then left 12 and right 13 for the
// first pair, 14 and 15 for the second, and finally 16 and 17 for the two arrays. The output
// groups the left accessors before the right ones, so ids there do not ascend.
TEST(OperationPreprocessorsTest, UnzipSplitsPairsWithTheDeclaredElementTypes) {
  const LudraType declared = tuple_of(array_of(SI, 2), array_of(B, 2));
  // The source's element type differs from the declared one: the declared one wins.
  auto ctx = context_of({value(1, array_of(tuple_of(I, I), 2), 4)}, 10);
  const auto out = lowered(Unzip{op(2), op(1), declared, at(7)}, ctx);
  const std::vector<Operation> expected = {
      New{op(2), declared, {op(16), op(17)}, at(7)},
      New{op(16), array_of(SI, 2), {op(12), op(14)}, at(7)},
      New{op(17), array_of(B, 2), {op(13), op(15)}, at(7)},
      TupleAccessor{op(12), TupleIndex::Left, op(10), SI, at(7)},
      TupleAccessor{op(14), TupleIndex::Left, op(11), SI, at(7)},
      TupleAccessor{op(13), TupleIndex::Right, op(10), B, at(7)},
      TupleAccessor{op(15), TupleIndex::Right, op(11), B, at(7)},
      ArrayAccessor{op(10), 0, op(1), tuple_of(I, I), at(4)},
      ArrayAccessor{op(11), 1, op(1), tuple_of(I, I), at(4)},
  };
  EXPECT_EQ(out, expected);
}

// Several cases pin which check comes first. The unzip cases with a wrong type use an empty main
// body, so a lookup made first would have answered that the operation was not found. In the first
// zip case the left side is missing and the right side is no array, and the left one is reported.
TEST(OperationPreprocessorsTest, Failures) {
  struct Case {
    const char* label;
    std::vector<Operation> body;
    Operation operation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unzip of a non-tuple type, before any lookup", {}, Unzip{op(2), op(1), I, at(0)},
       "unexpected type: expected type for unzip was Tuple<Array<?>,Array<?>>, found Integer"},
      {"unzip with a side that is not an array", {}, Unzip{op(2), op(1), tuple_of(I, array_of(B, 2)), at(0)},
       "unexpected type: expected type for unzip was Tuple<Array<?>,Array<?>>, found Tuple<Integer, Array { "
       "inner_type: Boolean, size: 2 }>"},
      {"unzip of an operation outside the main body", {},
       Unzip{op(2), op(1), tuple_of(array_of(I, 1), array_of(I, 1)), at(0)}, "operation was not found"},
      {"map over a tuple", {value(1, tuple_of(I, I))}, Map{op(2), op(40), op(1), array_of(I, 2), at(0)},
       "unexpected type: expected Array, found Tuple (Integer, Integer)"},
      {"reduce over an operation outside the main body", {}, Reduce{op(2), op(40), op(1), op(5), I, at(0)},
       "operation was not found"},
      {"zip reports the left side first", {value(2, I)}, Zip{op(3), op(1), op(2), I, at(0)},
       "operation was not found"},
      {"zip with a right side that is not an array", {value(1, array_of(I, 1)), value(2, I)},
       Zip{op(3), op(1), op(2), I, at(0)}, "unexpected type: expected Array, found Integer"},
      {"a kind without a pass", {}, Addition{op(3), op(1), op(2), I, at(0)}, "operation can not be preprocessed"},
      {"less-than is already lowered", {}, LessThan{op(3), op(1), op(2), B, at(0)},
       "operation can not be preprocessed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto ctx = context_of(c.body, 10);
    EXPECT_EQ(failure(c.operation, ctx), c.expected);
  }
}

// The builders look in the main body only: operation 3 exists inside a function, and asking for it
// fails.
TEST(OperationPreprocessorsTest, AccessorBuilders) {
  auto ctx = context_of({value(1, array_of(I, 0)), value(2, tuple_of(SI, B), 5)}, 10);
  LudraFunction f;
  f.id = op(40);
  add(f.operations, Random{op(3), array_of(I, 2), at(0)});
  ctx.program.functions.push_back(f);

  // An array of size 0 is a success with an empty list, not an error.
  auto empty = create_array_accessors(ctx, op(1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto in_body = create_array_accessors(ctx, op(3));
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error().to_string(), "operation was not found");

  auto pair = create_tuple_accessors(ctx, op(2));
  ASSERT_TRUE(pair);
  // Ids still start at 10, so neither the empty array nor the failed lookup above has drawn one.
  // Member types come from the tuple, as does source index 5.
  const std::vector<TupleAccessor> expected = {{op(10), TupleIndex::Left, op(2), SI, at(5)},
                                               {op(11), TupleIndex::Right, op(2), B, at(5)}};
  EXPECT_EQ(*pair, expected);

  auto not_a_pair = create_tuple_accessors(ctx, op(1));
  ASSERT_FALSE(not_a_pair);
  EXPECT_EQ(not_a_pair.error().to_string(), "unexpected type: expected tuple, found Array [Integer:0]");
}

}  // namespace operation_preprocessors_test
}  // namespace compiler_backend
