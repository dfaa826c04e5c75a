/*
 * Checks which issues program validation reports for operations, inputs and outputs, in what order
 * and at what place. Two outcomes are kept apart: a program that breaks a rule still yields a
 * context, which holds the issues, while one that cannot be examined, say because an operand is
 * missing, yields an error naming the phase and the cause. Programs are mostly built by
 * program_of, whose source positions are spaced so that an offset tells which element an issue
 * belongs to. Tables of cases cover the rules, and separate tests cover placement, order and the
 * sample program after a trip through its bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "compiler_backend/program_file.h"
#include "compiler_backend/validation_report.h"
#include "test_programs.h"

namespace compiler_backend {
namespace program_validation_test {

using namespace test;

// Shorthand that keeps the rows of the tables short: a leading S marks the secret form of the
// type.
const LudraType I = LudraType::new_integer();
const LudraType U = LudraType::new_unsigned_integer();
const LudraType B = LudraType::new_boolean();
const LudraType SI = LudraType::new_secret_integer();
const LudraType SU = LudraType::new_secret_unsigned_integer();
const LudraType SB = LudraType::new_secret_boolean();

// An operand of the given type that validation accepts without checks; placed at source position id.
Operation val(std::int64_t id, LudraType type) { return Random{op(id), std::move(type), at(static_cast<std::uint64_t>(id))}; }

// Builds a main body from a list of operations, each stored under its own id, so a repeated id
// would replace the earlier operation. The source table has 20 entries, and entry i has offset 10
// * i: at(3) is found at offset 30, at(19) is the last valid position and at(20) fails.
ProgramMIR program_of(std::vector<Operation> ops) {
  ProgramMIR p;
  for (std::uint32_t i = 0; i < 20; ++i) p.source_refs.push_back(SourceRef{"main.py", i + 1, i * 10, 3});
  for (auto& o : ops) {
    const OperationId key = o.id();
    p.operations.insert_or_assign(key, std::move(o));
  }
  return p;
}

// For programs that validation is expected to get through. If it ends with an error instead, the
// test is marked as failed and a text is returned that no case expects, so the caller's comparison
// fails too instead of reading a missing context.
std::vector<std::string> issue_texts(const ProgramMIR& p) {
  auto ctx = p.validate();
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error().to_string_chain());
  if (!ctx) return {"<error>"};
  return std::move(*ctx).into_texts();
}

using Texts = std::vector<std::string>;

// In each row with operations, id 1 is the operation under test and the others are its operands.
// An id that is named but not built, such as 8 and 9 in the truncations, shows that validation
// does not look that operand up on this path; if it did, the row would end in an error and not in
// the listed texts. In the same way, operand 99 shows that a third tuple element is ignored, and
// that an if-else with a secret branch and a public result is reported before its condition is
// looked up.
TEST(ProgramValidationTest, OperationRules) {
  struct Case {
    const char* label;
    std::vector<Operation> ops;
    // Compared element by element, so the order of the issues matters as well as their wording. An
    // empty list means that the program is accepted.
    Texts expected;
  };
  // Three elements make index 2 the last valid one, and an accessor with index 3 is out of bounds.
  // A New of this type with three operands passes the size check, so its odd element is reported
  // by its index from zero, 2.
  const LudraType arr3 = array_of(I, 3);
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"addition: right operand of another underlying type",
       {Addition{op(1), op(2), op(3), SI, at(1)}, val(2, I), val(3, U)},
       {"expected `SecretInteger`, found `UnsignedInteger`"}},
      {"addition: shapes do not matter",
       {Addition{op(1), op(2), op(3), SI, at(1)}, val(2, LudraType::new_shamir_share_integer()),
        val(3, LudraType::new_secret_non_zero_integer())},
       {}},
      {"multiplication: both operands differ",
       {Multiplication{op(1), op(2), op(3), I, at(1)}, val(2, B), val(3, arr3)},
       {"expected `Integer`, found `Boolean`", "expected `Integer`, found `Array { inner_type: Integer, size: 3 }`"}},
      {"less-than of public operands must be public",
       {LessThan{op(1), op(2), op(3), SB, at(1)}, val(2, I), val(3, I)}, {"expected `Boolean`, found `SecretBoolean`"}},
      {"greater-than with a secret operand must be secret",
       {GreaterThan{op(1), op(2), op(3), B, at(1)}, val(2, I), val(3, SI)},
       {"expected `SecretBoolean`, found `Boolean`"}},
      {"comparison operands of different underlying types",
       {LessThan{op(1), op(2), op(3), B, at(1)}, val(2, I), val(3, B)}, {"expected `Integer`, found `Boolean`"}},
      {"public output equality is always public",
       {PublicOutputEquality{op(1), op(2), op(3), B, at(1)}, val(2, SI), val(3, SI)}, {}},
      {"equals across families", {Equals{op(1), op(2), op(3), SB, at(1)}, val(2, I), val(3, SU)},
       {"equals operation is not supported for the given types"}},
      {"equals with a secret input and public output", {Equals{op(1), op(2), op(3), B, at(1)}, val(2, I), val(3, SI)},
       {"private output equality output type is not secret with private inputs"}},
      {"equals of public inputs with secret output", {Equals{op(1), op(2), op(3), SB, at(1)}, val(2, B), val(3, B)},
       {"private output equality output type is not public with both public inputs"}},
      {"equals fine", {Equals{op(1), op(2), op(3), SB, at(1)}, val(2, U), val(3, SU)}, {}},
      {"shift by a secret amount", {LeftShift{op(1), op(2), op(3), I, at(1)}, val(2, I), val(3, SU)},
       {"random's right operand is forbidden: random operations cannot be used as left-shift operands "
        "(Allowed operands are: left-shifts and input)"}},
      {"shift by a signed amount", {RightShift{op(1), op(2), op(3), I, at(1)}, val(2, I), val(3, I)},
       {"random's right operand is forbidden: random operations cannot be used as right-shift operands "
        "(Allowed operands are: right-shifts and input)"}},
      {"shift by an unsigned amount", {LeftShift{op(1), op(2), op(3), I, at(1)}, val(2, I), val(3, U)}, {}},
      {"shift of another underlying type", {LeftShift{op(1), op(2), op(3), I, at(1)}, val(2, B), val(3, U)},
       {"expected `Integer`, found `Boolean`"}},
      {"power of a computed secret",
       {Power{op(1), op(2), op(3), SI, at(1)}, Multiplication{op(2), op(4), op(4), SI, at(2)}, val(3, I), val(4, SI)},
       {"Multiplication's left operand is forbidden: Multiplication operations cannot be used as Power operands "
        "(Allowed operands are: Powers and input)"}},
      {"power of a secret literal reference",
       {Power{op(1), op(2), op(3), SI, at(1)}, LiteralReference{op(2), "l", SI, at(2)}, val(3, I)}, {}},
      {"truncation to a public type", {TruncPr{op(1), op(8), op(9), I, at(1)}},
       {"probabilistic truncation output type is not secret (use >> instead)"}},
      {"truncation with missing operands", {TruncPr{op(1), op(8), op(9), SI, at(1)}}, {}},
      {"not of equal types", {Not{op(1), op(2), I, at(1)}, val(2, I)}, {}},
      {"not of another type", {Not{op(1), op(2), I, at(1)}, val(2, SI)},
       {"not operation is not supported for the given type"}},
      {"not of a boolean, whatever the result", {Not{op(1), op(2), SI, at(1)}, val(2, B)}, {}},
      {"reveal of a public value", {Reveal{op(1), op(2), SI, at(1)}, val(2, I)}, {"reveal input type is public: Integer"}},
      {"reveal to a secret type", {Reveal{op(1), op(2), SI, at(1)}, val(2, SI)},
       {"reveal output type is not public: SecretInteger"}},
      {"inner product of non-arrays", {InnerProduct{op(1), op(2), op(3), I, at(1)}, val(2, arr3), val(3, I)},
       {"inner product is not applied to array types"}},
      {"inner product of mismatched arrays",
       {InnerProduct{op(1), op(2), op(3), I, at(1)}, val(2, array_of(tuple_of(I, I), 2)), val(3, array_of(B, 3))},
       {"inner product of mismatched array sizes", "inner product of invalid array inner types",
        "inner product of mismatched array inner types"}},
      {"inner product fine", {InnerProduct{op(1), op(2), op(3), SI, at(1)}, val(2, array_of(SI, 3)), val(3, arr3)}, {}},
      {"array accessor out of bounds and mistyped", {ArrayAccessor{op(1), 3, op(2), B, at(1)}, val(2, arr3)},
       {"array accessor out of bounds", "invalid array accessor type"}},
      {"array accessor of a non-array", {ArrayAccessor{op(1), 0, op(2), I, at(1)}, val(2, I)},
       {"array accessor does not refer to an array type"}},
      {"array accessor fine", {ArrayAccessor{op(1), 2, op(2), I, at(1)}, val(2, arr3)}, {}},
      {"tuple accessor of a non-tuple", {TupleAccessor{op(1), TupleIndex::Left, op(2), I, at(1)}, val(2, arr3)},
       {"tuple accessor does not refer to an tuple type"}},
      {"tuple accessor of the wrong member",
       {TupleAccessor{op(1), TupleIndex::Right, op(2), I, at(1)}, val(2, tuple_of(I, B))},
       {"invalid tuple accessor type"}},
      {"tuple accessor fine", {TupleAccessor{op(1), TupleIndex::Right, op(2), B, at(1)}, val(2, tuple_of(I, B))}, {}},
      {"new array without elements", {New{op(1), arr3, {}, at(1)}},
       {"malformed array new operation: expected at least one element"}},
      {"new array of mixed elements", {New{op(1), arr3, {op(2), op(3), op(4)}, at(1)}, val(2, I), val(3, I), val(4, SI)},
       {"malformed array new operation: expected all elements to have type Integer, but element 2 has type "
        "SecretInteger"}},
      {"new array whose own type differs from its elements", {New{op(1), array_of(B, 9), {op(2)}, at(1)}, val(2, I)},
       {"malformed array new operation: expected 9 elements, got 1"}},
      {"new array of as many elements as its size", {New{op(1), array_of(I, 2), {op(2), op(3)}, at(1)}, val(2, I),
       val(3, I)}, {}},
      {"new tuple of one element", {New{op(1), tuple_of(I, B), {op(2)}, at(1)}, val(2, I)},
       {"malformed tuple new operation: expected two elements, got 1"}},
      {"new tuple of three elements", {New{op(1), tuple_of(I, B), {op(2), op(3), op(99)}, at(1)}, val(2, I), val(3, B)},
       {}},
      {"new tuple compares kinds only",
       {New{op(1), tuple_of(array_of(I, 5), B), {op(2), op(3)}, at(1)}, val(2, array_of(I, 2)), val(3, B)}, {}},
      {"new tuple of other kinds", {New{op(1), tuple_of(I, B), {op(2), op(3)}, at(1)}, val(2, SI), val(3, B)},
       {"malformed tuple new operation: expected tuple input types (Integer, Boolean), got (SecretInteger, Boolean)"}},
      {"new of a primitive type", {New{op(1), I, {op(2)}, at(1)}, val(2, I)},
       {"malformed new operation: not a compound type"}},
      {"if-else: public result of a secret branch", {IfElse{op(1), op(99), op(2), op(3), I, at(1)}, val(2, SI), val(3, I)},
       {"if-else: output type is not secret while at least one of its branches is"}},
      {"if-else: condition not boolean", {IfElse{op(1), op(4), op(2), op(3), SI, at(1)}, val(2, B), val(3, B), val(4, I)},
       {"if-else: condition type has to be a boolean"}},
      {"if-else: branches of another type",
       {IfElse{op(1), op(4), op(2), op(3), SI, at(1)}, val(2, B), val(3, SI), val(4, SB)},
       {"expected `SecretInteger`, found `Boolean`"}},
  };
  // The label tells which row failed, and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(issue_texts(program_of(c.ops)), c.expected) << c.label;
}

TEST(ProgramValidationTest, IssuesArePlacedAtTheirElements) {
  // The incompatible-type issue sits at the operand; the others at the record itself.
  auto ctx = program_of({Addition{op(1), op(2), op(3), SI, at(1)}, val(2, SI), val(3, B)}).validate();
  ASSERT_TRUE(ctx);
  // Guards the indexing below, which would read past the end of an empty list.
  ASSERT_EQ(ctx->issues().size(), 1U);
  EXPECT_EQ(ctx->issues()[0].source_ref.offset, 30U);

  // The amount is operation 5 at position 5, so the shift has offset 10 and the amount 50. The
  // issue as a whole sits at the shift, with one label for each of the two places and a note
  // listing the allowed operands.
  auto shift = program_of({RightShift{op(1), op(2), op(5), I, at(1)}, val(2, I),
                           Multiplication{op(5), op(2), op(2), I, at(5)}})
                   .validate();
  ASSERT_TRUE(shift);
  ASSERT_EQ(shift->issues().size(), 1U);
  const Issue& issue = shift->issues()[0];
  EXPECT_EQ(issue.source_ref.offset, 10U);
  ASSERT_EQ(issue.messages.size(), 3U);
  EXPECT_EQ(std::get<IssueLabel>(issue.messages[0]).source_ref.offset, 10U);
  EXPECT_EQ(std::get<IssueLabel>(issue.messages[1]).source_ref.offset, 50U);
  EXPECT_EQ(issue_text(issue),
            "Multiplication's right operand is forbidden: Multiplication operations cannot be used as right-shift "
            "operands (Allowed operands are: right-shifts and input)");
}

// One program breaks several rules, to fix the order of the issues: repeated inputs first, then
// undefined reads, unused inputs and last the output. Input y is read twice and reported twice,
// once for each reference, while a is declared twice and reported once with its count.
TEST(ProgramValidationTest, InputsAndOutputs) {
  ProgramMIR p = program_of({input_ref(1, "a", SI, 1), input_ref(2, "y", SI, 2), input_ref(3, "y", SI, 3)});
  p.inputs = {Input{SI, "p", "a", "", at(4)}, Input{SI, "p", "b", "", at(5)}, Input{SI, "p", "a", "", at(6)},
              Input{SI, "p", "x", "", at(7)}};
  LudraFunction f;
  // The only read of b is in a function body, and b is not reported as unused, so reads in
  // functions count.
  add(f.operations, input_ref(1, "b", SI, 8));
  p.functions.push_back(f);
  // The output is at position 9 and the operation it names at position 10, so that offset 100 can
  // only come from the operation.
  p.outputs = {Output{"o", op(4), "p", SI, at(9)}};
  add(p.operations, Random{op(4), B, at(10)});

  auto ctx = p.validate();
  ASSERT_TRUE(ctx) << ctx.error().to_string_chain();
  ASSERT_EQ(ctx->issues().size(), 5U);
  EXPECT_EQ(ctx->issues()[0].source_ref.offset, 60U);  // the second declaration of a
  const Texts expected = {"input a is repeated 2 times", "input y is used, but it is not defined",
                          "input y is used, but it is not defined", "input x is not used",
                          "expected `SecretInteger`, found `Boolean`"};
  EXPECT_EQ(ctx->issues()[4].source_ref.offset, 100U);  // the output's issue sits at its operation
  // Comes last because it takes the texts out of the context by moving it; the offsets have to be
  // read before.
  EXPECT_EQ(std::move(*ctx).into_texts(), expected);
}

// Each of these programs must yield an error instead of a context. The chain holds the phase first
// and the cause second, so a case fails if the right cause comes up in the wrong phase.
TEST(ProgramValidationTest, ConditionsThatEndValidation) {
  struct Case {
    const char* label;
    ProgramMIR program;
    const char* phase;
    std::string cause;
  };
  ProgramMIR missing_output_op = program_of({});
  missing_output_op.outputs = {Output{"o", op(4), "p", SI, at(0)}};
  // Not with a secret operand and a public result breaks a rule, so an issue has to be placed at
  // index 7. Cutting the table to 7 entries leaves 0 to 6, and the failed lookup ends validation
  // in place of the issue.
  ProgramMIR bad_source_ref = program_of({Not{op(1), op(2), I, at(7)}, val(2, SI)});
  bad_source_ref.source_refs.resize(7);
  ProgramMIR bad_input_ref = program_of({});
  // Nothing reads x, so it would be reported as unused, but its position 20 is one past the last
  // entry of the table.
  bad_input_ref.inputs = {Input{SI, "p", "x", "", at(20)}};
  // Operation 2 is defined, but in a function body, and operands of the main body are looked up in
  // the main body alone.
  ProgramMIR function_only = program_of({Reveal{op(1), op(2), I, at(1)}});
  LudraFunction f;
  add(f.operations, val(2, SI));
  function_only.functions.push_back(f);

  // Operands 2 and 3 do not exist, yet the expected cause is the unsupported kind, so the kind has
  // to be judged before operands are looked up.
  const Map map{op(1), op(2), op(3), SI, at(0)};
  const std::vector<Case> cases = {
      {"unsupported kind", program_of({map}), "operations validation",
       "operation " + Operation(map).debug_string() + " is not supported"},
      {"missing operand", program_of({Addition{op(1), op(2), op(9), SI, at(1)}, val(2, SI)}), "operations validation",
       "operation OperationId(9) not found in program MIR"},
      {"operand only in a function body", function_only, "operations validation",
       "operation OperationId(2) not found in program MIR"},
      {"missing output operation", missing_output_op, "outputs validation",
       "operation OperationId(4) not found in program MIR"},
      {"source position past the end", bad_source_ref, "operations validation", "source ref with index 7 not found"},
      {"input position past the end", bad_input_ref, "inputs validation", "source ref with index 20 not found"},
  };
  for (const auto& c : cases) {
    auto ctx = c.program.validate();
    // Has to stop the test on failure, since error() is read next.
    ASSERT_FALSE(ctx) << c.label;
    EXPECT_EQ(ctx.error().chain(), (std::vector<std::string>{c.phase, c.cause})) << c.label;
  }
  // The other kinds that validation refuses, with default field values. Only the failure is
  // checked here; the wording of the cause is covered by the Map case above.
  for (const Operation& unsupported :
       {Operation(Reduce{}), Operation(Unzip{}), Operation(Zip{}), Operation(LessOrEqualThan{}),
        Operation(GreaterOrEqualThan{}), Operation(Cast{}), Operation(LudraFunctionArgRef{}),
        Operation(LudraFunctionCall{})}) {
    // The listed operations are const, so a copy is needed to set the id that program_of uses as
    // the key.
    Operation o = unsupported;
    o.set_id(op(1));
    EXPECT_FALSE(program_of({o}).validate()) << o.kind_name();
  }
}

// The program is encoded and decoded again before it is validated, so this also fails if the trip
// through bytes loses something validation needs. The size is checked first, to tie the program
// built in memory to the 238 bytes of the sample file.
TEST(ProgramValidationTest, TheSampleFileValidates) {
  const ProgramMIR program = sample_program();
  const auto bytes = program.to_bytes();
  ASSERT_EQ(bytes.size(), 238U);
  auto from_file = ProgramMIR::from_bytes(bytes);
  ASSERT_TRUE(from_file);
  auto ctx = from_file->validate();
  ASSERT_TRUE(ctx) << ctx.error().to_string_chain();
  EXPECT_TRUE(ctx->is_successful());
}

}  // namespace program_validation_test
}  // namespace compiler_backend
