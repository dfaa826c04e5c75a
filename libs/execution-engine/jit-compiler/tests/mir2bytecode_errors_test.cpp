/*
 * Checks which programs the lowering to bytecode refuses, with which error kind and exact text,
 * and which unusual programs it must still accept. Programs are put together with the shared
 * builder, which does no validation, and are then passed to the transformation. Refusals cover
 * declarations, operands, literals, memory size and cycles; the accepted ones cover unreached
 * operations, shared operands and a very long chain.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace mir2bytecode_errors_test {

using namespace test;
using Texts = std::vector<std::string>;

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kInt = LudraType::new_integer();

// One refused program with the kind and the full text expected; the label only identifies the case
// when a check fails.
struct ErrorCase {
  const char* label;
  ProgramBuilder program;
  MIR2BytecodeError::Kind kind;
  std::string text;
};

TEST(MIR2BytecodeTest, Refuses) {
  using K = MIR2BytecodeError::Kind;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The output reads operation 1 only, so the undeclared x has to be noticed although no output
  // reaches its reference.
  auto undeclared = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  undeclared.add(cb::InputReference{op(2), "x", kInt, cb::SourceRefIndex(0)});
  // The input is declared directly in the program because the builder's own input call would also
  // add a reference to it.
  auto unused = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  unused.program.inputs.push_back(cb::Input{kInt, "p", "b", "", cb::SourceRefIndex(0)});
  // The output reads operation 2 here and in the next two programs, so the lowering really meets
  // the unsupported kind. Left unreached, it would be ignored.
  auto cast = ProgramBuilder().input(1, "a", kInt).output("o", 2, LudraType::new_unsigned_integer());
  cast.add(cb::Cast{op(2), LudraType::new_unsigned_integer(), op(1), LudraType::new_unsigned_integer(), {}});
  auto greater = ProgramBuilder().input(1, "a", kInt).output("o", 2, LudraType::new_boolean());
  greater.add(cb::GreaterThan{op(2), op(1), op(1), LudraType::new_boolean(), {}});
  // Operation 50 does not exist, yet the expected error is about the kind: the call is refused
  // before its callee could matter.
  auto call = ProgramBuilder().input(1, "a", kInt).output("o", 2, kInt);
  call.add(cb::LudraFunctionCall{op(2), op(50), kInt, {}, {op(1)}});

  // Several cases use an array of 2 with an index beyond it. Index 5 still gives a computable
  // offset, so the accessor itself passes and whatever reads it fails, be it an Addition, an
  // IfElse or an Output. With the index at kMax the offset itself overflows, which is a separate
  // error. Size has two limits as well: 2^40 elements can be counted but exceed the slots allowed
  // for so small a program, while 2^40 arrays of 2^40 elements exceed 64 bits. The 222 bytes in
  // the text belong to this very program, so editing that case may change them.
  const ErrorCase cases[] = {
      {"input loaded twice", ProgramBuilder().input(1, "a", kInt).input(2, "a", kInt).output("o", 1, kInt),
       K::RedundantLoad, "input a is loaded multiple times"},
      {"input never referenced", std::move(unused), K::InputNotReferenced, "inputs is not used: b"},
      {"reference to an undeclared input", std::move(undeclared), K::InputsNotExist, R"(inputs do not exist: ["x"])"},
      {"cast", std::move(cast), K::OperationNotSupported, "operation is not supported"},
      {"greater than", std::move(greater), K::OperationNotSupported, "operation is not supported"},
      {"function call", std::move(call), K::OperationNotSupported, "operation is not supported"},
      {"undeclared output party", ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt, "q"), K::PartyNotFound,
       "party q was not found"},
      // The output's value does not exist either; the party is checked first.
      {"undeclared output party before its value",
       ProgramBuilder().input(1, "a", array_of(kInt, 2)).array_accessor(2, 1, 5, kInt).output("o", 2, kInt, "q"),
       K::PartyNotFound, "party q was not found"},
      {"output of a missing operation", ProgramBuilder().input(1, "a", kInt).output("o", 7, kInt), K::OperationNotFound,
       "operation OperationId(7) was not found"},
      {"operand missing from the program", ProgramBuilder().input(1, "a", kInt).not_(2, 9).output("o", 2, kInt),
       K::OperationNotFound, "operation OperationId(9) was not found"},
      {"accessor index at the top of the range",
       ProgramBuilder().input(1, "a", array_of(kInt, 2)).array_accessor(2, 1, kMax, kInt).output("o", 2, kInt),
       K::ArrayAccessorOffset, "offset calculation for an array accessor failed"},
      {"literal that does not parse", ProgramBuilder().input(1, "a", kInt).literal("c", "12a").output("o", 1, kInt),
       K::LiteralValueParsingFailed, "failed parsing literal"},
      {"reference to an undeclared literal",
       ProgramBuilder().input(1, "a", kInt).literal_ref(2, "c").output("o", 2, kInt), K::LiteralNotFound,
       "literal c was not found"},
      // An accessor past the end of its array points at nothing; the reader reports it.
      {"operand that has no value",
       ProgramBuilder().input(1, "a", array_of(kInt, 2)).array_accessor(2, 1, 5, kInt).addition(3, 2, 2).output("o", 3, kInt),
       K::BytecodeElementNotCreated, "construction of Addition failed: operation OperationId(2) was not found"},
      {"if-else whose second alternative has no value",
       ProgramBuilder()
           .input(1, "a", array_of(kInt, 2))
           .array_accessor(2, 1, 0, kInt)
           .array_accessor(3, 1, 8, kInt)
           .if_else(4, 2, 2, 3)
           .output("o", 4, kInt),
       K::BytecodeElementNotCreated, "construction of IfElse failed: operation OperationId(3) was not found"},
      {"output of a value that is not there",
       ProgramBuilder().input(1, "a", array_of(kInt, 2)).array_accessor(2, 1, 5, kInt).output("o", 2, kInt),
       K::BytecodeElementNotCreated, "construction of Output failed: operation OperationId(2) was not found"},
      {"reference typed far larger than any input",
       ProgramBuilder().input(1, "a", array_of(kInt, std::uint64_t{1} << 40)).output("o", 1, kInt),
       K::BytecodeElementNotCreated,
       "construction of Program failed: it declares more than 65536 memory slots, the most for a program file of "
       "222 bytes"},
      {"type whose slots pass any count",
       ProgramBuilder()
           .input(1, "a", array_of(array_of(kInt, std::uint64_t{1} << 40), std::uint64_t{1} << 40))
           .output("o", 1, kInt),
       K::MemoryAllocation, "allocation in memory fail"},
  };
  for (const auto& c : cases) {
    auto program = MIR2Bytecode::transform(c.program.program);
    ASSERT_FALSE(program) << c.label;
    // The debug form is added to the message because a wrong kind alone would not tell which check
    // fired first.
    EXPECT_EQ(program.error().kind(), c.kind) << c.label << ": " << program.error().debug_string();
    EXPECT_EQ(program.error().to_string(), c.text) << c.label;
  }
}

// Lowering starts from the outputs, so kinds it cannot translate do no harm while no output
// depends on them. Of the three operations only the input's load remains.
TEST(MIR2BytecodeTest, UnsupportedKindsUnreachedAreIgnored) {
  auto b = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  b.add(cb::Cast{op(2), LudraType::new_unsigned_integer(), op(1), LudraType::new_unsigned_integer(), {}});
  b.add(cb::GreaterThan{op(3), op(1), op(1), LudraType::new_boolean(), {}});
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program) << program.error().to_string();
  EXPECT_EQ(program->operations_count(), 1u);
}

TEST(MIR2BytecodeTest, ErrorCausesAndDebugForms) {
  auto parse = MIR2Bytecode::transform(ProgramBuilder().input(1, "a", kInt).literal("c", "12a").output("o", 1, kInt).program);
  ASSERT_FALSE(parse);
  // The main text names no value; the cause is where the rejected literal can be found.
  EXPECT_EQ(parse.error().cause(), "failed to parse 12a as a integer literal value");
  // Counting the slots of the nested arrays overflows, and the count's own error has to survive as
  // the cause of the allocation failure.
  auto pool = MIR2Bytecode::transform(ProgramBuilder()
                                          .input(1, "a", array_of(array_of(kInt, std::uint64_t{1} << 40),
                                                                  std::uint64_t{1} << 40))
                                          .output("o", 1, kInt)
                                          .program);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().cause(), "memory overflow");
  EXPECT_EQ(MIR2BytecodeError::inputs_not_exist({"x", "y"}).debug_string(), R"(InputsNotExist(["x", "y"]))");
  EXPECT_EQ(MIR2BytecodeError::operation_cycle(op(3)).debug_string(), "OperationCycle(OperationId(3))");
  EXPECT_EQ(MIR2BytecodeError::tuple_accessor_incompatible_type().to_string(),
            "incompatible sopurce type with a tuple accessor");
  EXPECT_EQ(MIR2BytecodeError::unsupported_input_type("new compound type").to_string(),
            "input type is not supported: new compound type");
  // An error that wraps no other one reports an absent cause, not an empty text.
  EXPECT_EQ(MIR2BytecodeError::array_accessor_offset().cause(), std::nullopt);
}

// Each program's output reads operation 2, where the search enters the cycle, and that operation
// is the one reported. In the last case the path runs 2, 3, 4 and back to 2, while the shared
// operand 1 must not be blamed.
TEST(MIR2BytecodeTest, RefusesCycles) {
  const struct {
    const char* label;
    ProgramBuilder program;
    const char* text;
  } cases[] = {
      {"two operations", ProgramBuilder().input(1, "a", kSecret).not_(2, 3).not_(3, 2).output("o", 2, kSecret),
       "operation OperationId(2) is part of a cycle"},
      {"an operation reading itself", ProgramBuilder().input(1, "a", kSecret).addition(2, 1, 2).output("o", 2, kSecret),
       "operation OperationId(2) is part of a cycle"},
      {"a cycle below shared operands",
       ProgramBuilder().input(1, "a", kSecret).addition(2, 1, 3).addition(3, 1, 4).addition(4, 1, 2).output("o", 2, kSecret),
       "operation OperationId(2) is part of a cycle"},
  };
  for (const auto& c : cases) {
    auto program = MIR2Bytecode::transform(c.program.program);
    ASSERT_FALSE(program) << c.label;
    EXPECT_EQ(program.error().kind(), MIR2BytecodeError::Kind::OperationCycle) << c.label;
    EXPECT_EQ(program.error().to_string(), c.text) << c.label;
  }
}

// Meeting an operation again is an error only while its own operands are still being followed.
// Here 2 is read by both 3 and 4, and 3 by both 4 and 5, after they are done. Each is lowered
// once, giving one load and four additions.
TEST(MIR2BytecodeTest, SharedOperandsAreNoCycle) {
  // Diamonds: one operand read along several paths, and by several outputs.
  auto b = ProgramBuilder().input(1, "a", kSecret).addition(2, 1, 1).addition(3, 2, 1).addition(4, 3, 2).addition(5, 4, 3);
  b.output("o", 5, kSecret).output("p", 3, kSecret).output("q", 2, kSecret);
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program) << program.error().to_string();
  EXPECT_EQ(program->operations_count(), 5u);
}

// Every Not reads the one before it, so following operands by recursion would nest 100,000 calls.
// The search must keep its pending work off the call stack.
TEST(MIR2BytecodeTest, LongChainNeedsNoDeepStack) {
  constexpr std::int64_t kLength = 100'000;
  auto b = ProgramBuilder().input(0, "a", LudraType::new_secret_boolean());
  for (std::int64_t i = 1; i <= kLength; ++i) b.not_(i, i - 1);
  b.output("o", kLength, LudraType::new_secret_boolean());
  auto plan = MIR2Bytecode::create_plan(b.program);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), static_cast<std::size_t>(kLength + 1));
  // Operands precede their readers in the plan, so the operation the output reads comes last.
  EXPECT_EQ(plan->back()->id(), op(kLength));
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->operations_count(), static_cast<std::size_t>(kLength + 1));
  // Each operation takes one slot and ids start at 0, so id and heap address coincide along the
  // whole chain.
  EXPECT_EQ(program->operations().back().to_string(), "addr(100000) rty(SecretBoolean) = Not addr(99999)");
}

}  // namespace mir2bytecode_errors_test
}  // namespace jit_compiler
