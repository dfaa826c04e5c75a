#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace {

using namespace test;
using Texts = std::vector<std::string>;

BytecodeAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }

Texts heap(const ProgramBytecode& program) {
  Texts texts;
  for (const auto& op : program.operations()) texts.push_back(op.to_string());
  return texts;
}
Texts outputs(const ProgramBytecode& program) {
  Texts texts;
  for (const auto& o : program.outputs()) texts.push_back(bytecode::to_string(o));
  return texts;
}

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kInt = LudraType::new_integer();

struct LoweringCase {
  const char* label;
  ProgramBuilder program;
  Texts heap;
  Texts outputs;
};

TEST(MIR2BytecodeTest, Lowers) {
  const LudraType array3 = array_of(kInt, 3);
  const LudraType int_bool = tuple_of(kInt, LudraType::new_boolean());
  const LoweringCase cases[] = {
      {"one input", ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt),
       {"addr(0) rty(Integer) = Load iaddr(0)"},
       {"oaddr(0) rty(Integer) = Output(o) addr(0)"}},
      // The map's iteration order differs with the ids; the heap may not.
      {"inputs in declaration order", ProgramBuilder().input(1, "a", kInt).input(2, "b", array3).output("o", 2, array3),
       {"addr(0) rty(Integer) = Load iaddr(0)", "addr(1) rty(Array [Integer:3]) = New",
        "addr(2) rty(Integer) = Load iaddr(2)", "addr(3) rty(Integer) = Load iaddr(3)",
        "addr(4) rty(Integer) = Load iaddr(4)"},
       {"oaddr(0) rty(Array [Integer:3]) = Output(o) addr(1)"}},
      {"inputs with reversed ids", ProgramBuilder().input(900, "a", kInt).input(3, "b", array3).output("o", 3, array3),
       {"addr(0) rty(Integer) = Load iaddr(0)", "addr(1) rty(Array [Integer:3]) = New",
        "addr(2) rty(Integer) = Load iaddr(2)", "addr(3) rty(Integer) = Load iaddr(3)",
        "addr(4) rty(Integer) = Load iaddr(4)"},
       {"oaddr(0) rty(Array [Integer:3]) = Output(o) addr(1)"}},
      {"tuple input", ProgramBuilder().input(1, "t", int_bool).output("o", 1, int_bool),
       {"addr(0) rty(Tuple (Integer, Boolean)) = New", "addr(1) rty(Integer) = Load iaddr(1)",
        "addr(2) rty(Boolean) = Load iaddr(2)"},
       {"oaddr(0) rty(Tuple (Integer, Boolean)) = Output(o) addr(0)"}},
      {"x + x lowered once for two outputs",
       ProgramBuilder().input(1, "x", kSecret).addition(2, 1, 1).output("o1", 2, kSecret).output("o2", 2, kSecret),
       {"addr(0) rty(SecretInteger) = Load iaddr(0)", "addr(1) rty(SecretInteger) = Addition addr(0) addr(0)"},
       {"oaddr(0) rty(SecretInteger) = Output(o1) addr(1)", "oaddr(1) rty(SecretInteger) = Output(o2) addr(1)"}},
      {"unreachable operations add nothing",
       ProgramBuilder().input(1, "x", kSecret).addition(2, 1, 1).random(3, kSecret).output("o", 1, kSecret),
       {"addr(0) rty(SecretInteger) = Load iaddr(0)"},
       {"oaddr(0) rty(SecretInteger) = Output(o) addr(0)"}},
      {"operands in order",
       ProgramBuilder()
           .input(1, "c", LudraType::new_secret_boolean())
           .input(2, "x", kSecret)
           .random(3, kSecret)
           .if_else(4, 1, 3, 2)
           .reveal(5, 4)
           .output("o", 5, kInt),
       {"addr(0) rty(SecretBoolean) = Load iaddr(0)", "addr(1) rty(SecretInteger) = Load iaddr(1)",
        "addr(2) rty(SecretInteger) = Random", "addr(3) rty(SecretInteger) = IfElse addr(0) addr(2) addr(1)",
        "addr(4) rty(Integer) = Reveal addr(3)"},
       {"oaddr(0) rty(Integer) = Output(o) addr(4)"}},
      {"literals by first name",
       ProgramBuilder()
           .literal("a", "1")
           .literal("b", "2")
           .literal("b", "3")
           .literal_ref(1, "b")
           .not_(2, 1, LudraType::new_boolean())
           .output("o", 2, LudraType::new_boolean()),
       {"addr(0) rty(Integer) = LiteralRef laddr(1)", "addr(1) rty(Boolean) = Not addr(0)"},
       {"oaddr(0) rty(Boolean) = Output(o) addr(1)"}},
      {"array accessor through a New and its Gets",
       ProgramBuilder()
           .input(1, "a", kSecret)
           .input(2, "b", kSecret)
           .input(3, "c", kSecret)
           .new_(4, {1, 2, 3}, array_of(kSecret, 3))
           .array_accessor(5, 4, 1, kSecret)
           .addition(6, 5, 1)
           .output("o", 6, kSecret)
           .output("e", 5, kSecret),
       {"addr(0) rty(SecretInteger) = Load iaddr(0)", "addr(1) rty(SecretInteger) = Load iaddr(1)",
        "addr(2) rty(SecretInteger) = Load iaddr(2)", "addr(3) rty(Array [SecretInteger:3]) = New",
        "addr(4) rty(SecretInteger) = Get addr(0)", "addr(5) rty(SecretInteger) = Get addr(1)",
        "addr(6) rty(SecretInteger) = Get addr(2)", "addr(7) rty(SecretInteger) = Addition addr(1) addr(0)"},
       {"oaddr(0) rty(SecretInteger) = Output(o) addr(7)", "oaddr(1) rty(SecretInteger) = Output(e) addr(1)"}},
      {"accessor of an accessor",
       ProgramBuilder()
           .input(1, "a", kSecret)
           .input(2, "b", kSecret)
           .new_(3, {1, 2}, array_of(kSecret, 2))
           .new_(4, {1, 3}, tuple_of(kSecret, array_of(kSecret, 2)))
           .tuple_accessor(5, 4, cb::TupleIndex::Right, array_of(kSecret, 2))
           .array_accessor(6, 5, 1, kSecret)
           .output("o", 6, kSecret),
       {"addr(0) rty(SecretInteger) = Load iaddr(0)", "addr(1) rty(SecretInteger) = Load iaddr(1)",
        "addr(2) rty(Array [SecretInteger:2]) = New", "addr(3) rty(SecretInteger) = Get addr(0)",
        "addr(4) rty(SecretInteger) = Get addr(1)",
        "addr(5) rty(Tuple (SecretInteger, Array [SecretInteger:2])) = New",
        "addr(6) rty(SecretInteger) = Get addr(0)", "addr(7) rty(Array [SecretInteger:2]) = Get addr(2)"},
       {"oaddr(0) rty(SecretInteger) = Output(o) addr(1)"}},
      {"tuple accessor on a tuple input of scalars",
       ProgramBuilder()
           .input(1, "t", tuple_of(kSecret, kInt))
           .tuple_accessor(2, 1, cb::TupleIndex::Right, kInt)
           .output("o", 2, kInt),
       {"addr(0) rty(Tuple (SecretInteger, Integer)) = New", "addr(1) rty(SecretInteger) = Load iaddr(1)",
        "addr(2) rty(Integer) = Load iaddr(2)"},
       {"oaddr(0) rty(Integer) = Output(o) addr(2)"}},
      // Nested parts of an input lie in place: the right part follows all slots of the left one.
      {"right part of a nested tuple input",
       ProgramBuilder()
           .input(1, "t", tuple_of(array_of(kSecret, 2), kInt))
           .tuple_accessor(2, 1, cb::TupleIndex::Right, kInt)
           .output("o", 2, kInt),
       {"addr(0) rty(Tuple (Array [SecretInteger:2], Integer)) = New", "addr(1) rty(Array [SecretInteger:2]) = New",
        "addr(2) rty(SecretInteger) = Load iaddr(2)", "addr(3) rty(SecretInteger) = Load iaddr(3)",
        "addr(4) rty(Integer) = Load iaddr(4)"},
       {"oaddr(0) rty(Integer) = Output(o) addr(4)"}},
      {"element of a nested array input",
       ProgramBuilder()
           .input(1, "m", array_of(array_of(kSecret, 2), 3))
           .array_accessor(2, 1, 2, array_of(kSecret, 2))
           .array_accessor(3, 2, 1, kSecret)
           .output("row", 2, array_of(kSecret, 2))
           .output("cell", 3, kSecret),
       {"addr(0) rty(Array [Array [SecretInteger:2]:3]) = New", "addr(1) rty(Array [SecretInteger:2]) = New",
        "addr(2) rty(SecretInteger) = Load iaddr(2)", "addr(3) rty(SecretInteger) = Load iaddr(3)",
        "addr(4) rty(Array [SecretInteger:2]) = New", "addr(5) rty(SecretInteger) = Load iaddr(5)",
        "addr(6) rty(SecretInteger) = Load iaddr(6)", "addr(7) rty(Array [SecretInteger:2]) = New",
        "addr(8) rty(SecretInteger) = Load iaddr(8)", "addr(9) rty(SecretInteger) = Load iaddr(9)"},
       {"oaddr(0) rty(Array [SecretInteger:2]) = Output(row) addr(7)",
        "oaddr(3) rty(SecretInteger) = Output(cell) addr(9)"}},
  };
  for (const auto& c : cases) {
    auto program = MIR2Bytecode::transform(c.program.program);
    ASSERT_TRUE(program) << c.label << ": " << program.error().to_string();
    EXPECT_EQ(heap(*program), c.heap) << c.label;
    EXPECT_EQ(outputs(*program), c.outputs) << c.label;
  }
}

TEST(MIR2BytecodeTest, CopiesPartiesAndSourceReferences) {
  auto b = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  b.program.parties.push_back(cb::Party{"q", cb::SourceRefIndex(4)});
  b.program.inputs[0].party = "q";
  b.program.source_refs.resize(3);
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->parties.size(), 2u);
  EXPECT_EQ(program->parties[1], (Party{"q", SourceRefIndex{4}}));
  EXPECT_EQ(program->source_refs.size(), 3u);
  EXPECT_EQ(program->inputs().front().party, 1u);
  EXPECT_EQ(program->outputs().front().party, 0u);
}

struct ErrorCase {
  const char* label;
  ProgramBuilder program;
  MIR2BytecodeError::Kind kind;
  std::string text;
};

TEST(MIR2BytecodeTest, Refuses) {
  using K = MIR2BytecodeError::Kind;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto undeclared = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  undeclared.add(cb::InputReference{op(2), "x", kInt, cb::SourceRefIndex(0)});
  auto unused = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  unused.program.inputs.push_back(cb::Input{kInt, "p", "b", "", cb::SourceRefIndex(0)});
  auto cast = ProgramBuilder().input(1, "a", kInt).output("o", 2, LudraType::new_unsigned_integer());
  cast.add(cb::Cast{op(2), LudraType::new_unsigned_integer(), op(1), LudraType::new_unsigned_integer(), {}});
  auto greater = ProgramBuilder().input(1, "a", kInt).output("o", 2, LudraType::new_boolean());
  greater.add(cb::GreaterThan{op(2), op(1), op(1), LudraType::new_boolean(), {}});
  auto call = ProgramBuilder().input(1, "a", kInt).output("o", 2, kInt);
  call.add(cb::LudraFunctionCall{op(2), op(50), kInt, {}, {op(1)}});

  const ErrorCase cases[] = {
      {"input loaded twice", ProgramBuilder().input(1, "a", kInt).input(2, "a", kInt).output("o", 1, kInt),
       K::RedundantLoad, "input a is loaded multiple times"},
      {"input never referenced", std::move(unused), K::InputNotReferenced, "inputs is not used: b"},
      {"reference to an undeclared input", std::move(undeclared), K::InputsNotExist, R"(inputs do not exist: ["x"])"},
      {"cast", std::move(cast), K::OperationNotSupported, "operation is not supported"},
      {"greater than", std::move(greater), K::OperationNotSupported, "operation is not supported"},
      {"function call", std::move(call), K::OperationNotSupported, "operation is not supported"},
      {"undeclared output party before a missing operation", ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt, "q"),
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
       K::MemoryAllocation, "allocation in memory fail"},
  };
  for (const auto& c : cases) {
    auto program = MIR2Bytecode::transform(c.program.program);
    ASSERT_FALSE(program) << c.label;
    EXPECT_EQ(program.error().kind(), c.kind) << c.label << ": " << program.error().debug_string();
    EXPECT_EQ(program.error().to_string(), c.text) << c.label;
  }
}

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
  EXPECT_EQ(parse.error().cause(), "failed to parse 12a as a integer literal value");
  auto pool = MIR2Bytecode::transform(
      ProgramBuilder().input(1, "a", array_of(kInt, std::uint64_t{1} << 40)).output("o", 1, kInt).program);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().cause(), "memory overflow");
  EXPECT_EQ(MIR2BytecodeError::inputs_not_exist({"x", "y"}).debug_string(), R"(InputsNotExist(["x", "y"]))");
  EXPECT_EQ(MIR2BytecodeError::operation_cycle(op(3)).debug_string(), "OperationCycle(OperationId(3))");
  EXPECT_EQ(MIR2BytecodeError::tuple_accessor_incompatible_type().to_string(),
            "incompatible sopurce type with a tuple accessor");
  EXPECT_EQ(MIR2BytecodeError::unsupported_input_type("new compound type").to_string(),
            "input type is not supported: new compound type");
  EXPECT_EQ(MIR2BytecodeError::array_accessor_offset().cause(), std::nullopt);
}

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

TEST(MIR2BytecodeTest, SharedOperandsAreNoCycle) {
  // Diamonds: one operand read along several paths, and by several outputs.
  auto b = ProgramBuilder().input(1, "a", kSecret).addition(2, 1, 1).addition(3, 2, 1).addition(4, 3, 2).addition(5, 4, 3);
  b.output("o", 5, kSecret).output("p", 3, kSecret).output("q", 2, kSecret);
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program) << program.error().to_string();
  EXPECT_EQ(program->operations_count(), 5u);
}

TEST(MIR2BytecodeTest, LongChainNeedsNoDeepStack) {
  constexpr std::int64_t kLength = 100'000;
  auto b = ProgramBuilder().input(0, "a", LudraType::new_secret_boolean());
  for (std::int64_t i = 1; i <= kLength; ++i) b.not_(i, i - 1);
  b.output("o", kLength, LudraType::new_secret_boolean());
  auto plan = MIR2Bytecode::create_plan(b.program);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), static_cast<std::size_t>(kLength + 1));
  EXPECT_EQ(plan->back()->id(), op(kLength));
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->operations_count(), static_cast<std::size_t>(kLength + 1));
  EXPECT_EQ(program->operations().back().to_string(), "addr(100000) rty(SecretBoolean) = Not addr(99999)");
}

TEST(MIR2BytecodeOperationsTest, NewReadsItsElementsThroughGets) {
  MIR2BytecodeContext context;
  const LudraType types[] = {kInt, kSecret, LudraType::new_boolean()};
  for (std::int64_t id = 0; id < 9; ++id) {
    context.add_operation(op(id), bytecode::Random{{}, types[id % 3], {}});
  }
  auto lowered = from_mir(context, cb::New{op(20), array_of(kInt, 3), {op(4), op(7), op(2)}, cb::SourceRefIndex(5)});
  ASSERT_TRUE(lowered);
  auto ops = std::get<std::vector<bytecode::Operation>>(std::move(lowered->lowered));
  ASSERT_EQ(ops.size(), 4u);
  for (auto& o : ops) context.add_operation(op(20), std::move(o));
  const Texts all = heap(context.bytecode());
  const Texts texts(all.begin() + 9, all.end());
  EXPECT_EQ(texts, (Texts{"addr(9) rty(Array [Integer:3]) = New", "addr(10) rty(SecretInteger) = Get addr(4)",
                          "addr(11) rty(SecretInteger) = Get addr(7)", "addr(12) rty(Boolean) = Get addr(2)"}));
  EXPECT_EQ(*context.operation_address(op(20)), addr(9));

  auto empty = from_mir(context, cb::New{op(21), array_of(kInt, 0), {}, cb::SourceRefIndex(0)});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<std::vector<bytecode::Operation>>(empty->lowered).size(), 1u);

  auto missing = from_mir(context, cb::New{op(22), array_of(kInt, 1), {op(40)}, cb::SourceRefIndex(0)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "operation OperationId(40) was not found");
}

TEST(MIR2BytecodeOperationsTest, TwoOperandKindsKeepOperandOrderAndType) {
  MIR2BytecodeContext context;
  context.add_operation(op(1), bytecode::Random{{}, kSecret, {}});
  context.add_operation(op(2), bytecode::Random{{}, kInt, {}});
  const LudraType any = LudraType::new_shamir_particle_integer();
  auto text = [&](auto record) {
    auto lowered = from_mir(context, record);
    EXPECT_TRUE(lowered);
    return std::get<std::vector<bytecode::Operation>>(lowered->lowered).at(0).to_string();
  };
  EXPECT_EQ(text(cb::Addition{op(3), op(1), op(2), any, {}}), "addr(0) rty(ShamirParticleInteger) = Addition addr(0) addr(1)");
  EXPECT_EQ(text(cb::TruncPr{op(3), op(2), op(1), any, {}}), "addr(0) rty(ShamirParticleInteger) = TruncPr addr(1) addr(0)");
  EXPECT_EQ(text(cb::InnerProduct{op(3), op(1), op(1), any, {}}), "addr(0) rty(ShamirParticleInteger) = InnerProduct addr(0) addr(0)");
  auto failed = from_mir(context, cb::PublicOutputEquality{op(3), op(1), op(9), kInt, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "construction of PublicOutputEquality failed: operation OperationId(9) was not found");
}

}  // namespace
}  // namespace jit_compiler
