/*
 * Checks the operation records and the wrapper that holds one of them as a variant. Free functions
 * act on a concrete record, while the wrapper's methods give the same kind of answer for whichever
 * record it holds. The cases cover names, operand lists, id changes, the incoming operations used
 * to follow dependencies, and the exact debug texts.
 */
#include <gtest/gtest.h>

#include "test_programs.h"

namespace compiler_backend {
namespace operation_test {

using namespace test;

// Names are fixed strings that follow no single style, such as Addition beside less-than, so they
// cannot be derived from the type name.
TEST(OperationTest, NamesAndPublicOutputOnlyOfTheTwoOperandKinds) {
  struct Case {
    Operation operation;
    const char* name;
    bool public_only;
  };
  const LudraType t = LudraType::new_integer();
  const Case cases[] = {
      {Addition{op(1), op(2), op(3), t, at(0)}, "Addition", false},
      {Division{op(1), op(2), op(3), t, at(0)}, "Division", false},
      {LessThan{op(1), op(2), op(3), t, at(0)}, "less-than", false},
      {InnerProduct{op(1), op(2), op(3), t, at(0)}, "inner-product", false},
      {PublicOutputEquality{op(1), op(2), op(3), t, at(0)}, "public-output-equality", true},
      {Equals{op(1), op(2), op(3), t, at(0)}, "equals", false},
      {Zip{op(1), op(2), op(3), t, at(0)}, "zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.operation.name(), c.name);
    const bool public_only =
        std::visit([](const auto& r) {
          // The query is defined for some record types only. The requires test picks the branch at
          // compile time, and because the lambda is generic the call is not compiled for records
          // that lack it; those count as false.
          if constexpr (requires { public_output_only(r); }) {
            return public_output_only(r);
          } else {
            return false;
          }
        }, c.operation.record());
    EXPECT_EQ(public_only, c.public_only) << c.name;
  }
  // Every kind except PublicOutputEquality answers false.
  for (const auto& info : kBinaryKinds) EXPECT_EQ(info.public_output_only, info.type_name == "PublicOutputEquality");
  EXPECT_EQ(name(New{}), "new compound type");
  EXPECT_EQ(name(LudraFunctionArgRef{}), "ludra function argument reference");
}

// An operand used twice is listed twice, in field order, and changing the id leaves operands, type
// and source index alone.
TEST(OperationTest, OperandsAndSetId) {
  Equals same{op(4), op(9), op(9), LudraType::new_boolean(), at(1)};
  EXPECT_EQ(operands(same), (std::vector<OperationId>{op(9), op(9)}));
  set_id(same, op(40));
  EXPECT_EQ(same, (Equals{op(40), op(9), op(9), LudraType::new_boolean(), at(1)}));

  EXPECT_EQ(operands(IfElse{op(1), op(2), op(3), op(4), LudraType::new_integer(), at(0)}),
            (std::vector<OperationId>{op(2), op(3), op(4)}));
  EXPECT_EQ(operand(Reveal{op(1), op(7), LudraType::new_integer(), at(0)}), op(7));

  // A cast holds two types: Boolean is the target it names, Integer its result type.
  Operation cast = Cast{op(1), LudraType::new_boolean(), op(2), LudraType::new_integer(), at(0)};
  EXPECT_EQ(cast.ty(), LudraType::new_integer());  // the result type, not `to`
  cast.set_id(op(11));
  EXPECT_EQ(cast.id(), op(11));
}

// Function ids are never listed. A reduce reports its inner 5 but not its initial 6, and a call
// reports nothing although it holds arguments 2 and 3, so a walk along these edges does not reach
// them. Repeats are kept: New with 4, 4, 2 gives all three in that order. References and Random
// have no incoming operations.
TEST(OperationTest, IncomingOperations) {
  struct Case {
    Operation operation;
    std::vector<OperationId> expected;
  };
  const LudraType t = LudraType::new_integer();
  const std::vector<Case> cases = {
      {Reduce{op(9), op(1), op(5), op(6), t, at(0)}, {op(5)}},
      {Map{op(9), op(1), op(5), t, at(0)}, {op(5)}},
      {LudraFunctionCall{op(9), op(1), t, at(0), {op(2), op(3)}}, {}},
      {IfElse{op(9), op(1), op(2), op(3), t, at(0)}, {op(1), op(2), op(3)}},
      {New{op(9), t, {op(4), op(4), op(2)}, at(0)}, {op(4), op(4), op(2)}},
      {Cast{op(9), t, op(3), t, at(0)}, {op(3)}},
      {ArrayAccessor{op(9), 0, op(3), t, at(0)}, {op(3)}},
      {TupleAccessor{op(9), TupleIndex::Left, op(3), t, at(0)}, {op(3)}},
      {Not{op(9), op(3), t, at(0)}, {op(3)}},
      {Zip{op(9), op(1), op(2), t, at(0)}, {op(1), op(2)}},
      {TruncPr{op(9), op(1), op(2), t, at(0)}, {op(1), op(2)}},
      {Random{op(9), t, at(0)}, {}},
      {input_ref(9, "a", t), {}},
      {LiteralReference{op(9), "l", t, at(0)}, {}},
      {LudraFunctionArgRef{op(9), op(1), "x", t, at(0)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.operation.incoming_operations(), c.expected) << c.operation.kind_name();
}

// The kind's name wraps the record's own text, and the fields follow a fixed order that differs by
// record: a call prints its arguments after the source index, New prints its elements before it.
// Ids use the debug form, so -1 appears as a number, and strings are quoted and escaped. The
// accessor index is the largest unsigned 64-bit value, which a signed conversion would print as
// -1. Empty lists print as a bare pair of brackets.
TEST(OperationTest, DebugTexts) {
  struct Case {
    Operation operation;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {LessOrEqualThan{op(3), op(1), op(2), LudraType::new_secret_boolean(), at(0)},
       "LessOrEqualThan(LessOrEqualThan { id: OperationId(3), left: OperationId(1), right: OperationId(2), "
       "ty: SecretBoolean, source_ref_index: SourceRefIndex(0) })"},
      {Map{op(4), op(1), op(3), LudraType::new_secret_integer(), at(2)},
       "Map(Map { id: OperationId(4), function_id: OperationId(1), inner: OperationId(3), ty: SecretInteger, "
       "source_ref_index: SourceRefIndex(2) })"},
      {LudraFunctionCall{op(7), op(2), LudraType::new_integer(), at(0), {op(5), op(6)}},
       "LudraFunctionCall(LudraFunctionCall { id: OperationId(7), function_id: OperationId(2), return_type: Integer, "
       "source_ref_index: SourceRefIndex(0), args: [OperationId(5), OperationId(6)] })"},
      {LudraFunctionCall{op(7), op(2), LudraType::new_integer(), at(0), {}},
       "LudraFunctionCall(LudraFunctionCall { id: OperationId(7), function_id: OperationId(2), return_type: Integer, "
       "source_ref_index: SourceRefIndex(0), args: [] })"},
      {InputReference{op(-1), "a\"b\n", array_of(LudraType::new_boolean(), 2), at(1)},
       "InputReference(InputReference { id: OperationId(-1), refers_to: \"a\\\"b\\n\", "
       "ty: Array { inner_type: Boolean, size: 2 }, source_ref_index: SourceRefIndex(1) })"},
      {TupleAccessor{op(1), TupleIndex::Right, op(2), LudraType::new_integer(), at(0)},
       "TupleAccessor(TupleAccessor { id: OperationId(1), index: Right, source: OperationId(2), ty: Integer, "
       "source_ref_index: SourceRefIndex(0) })"},
      {ArrayAccessor{op(1), 18446744073709551615ULL, op(2), LudraType::new_integer(), at(0)},
       "ArrayAccessor(ArrayAccessor { id: OperationId(1), index: 18446744073709551615, source: OperationId(2), "
       "ty: Integer, source_ref_index: SourceRefIndex(0) })"},
      {IfElse{op(1), op(2), op(3), op(4), LudraType::new_integer(), at(0)},
       "IfElse(IfElse { id: OperationId(1), this: OperationId(2), arg_0: OperationId(3), arg_1: OperationId(4), "
       "ty: Integer, source_ref_index: SourceRefIndex(0) })"},
      {New{op(1), LudraType::new_integer(), {}, at(0)},
       "New(New { id: OperationId(1), ty: Integer, elements: [], source_ref_index: SourceRefIndex(0) })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.operation.debug_string(), c.expected);
}

}  // namespace operation_test
}  // namespace compiler_backend
