/*
 * Lowers whole programs and compares the complete heap and output listings as text. Inputs are
 * placed first, in declaration order and with all their nested parts; the other operations that
 * outputs depend on follow, operands before readers. Accessors take no slot: they resolve to the
 * address of an existing value. A separate test covers parties and source references, which are
 * copied over and then referred to by index.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace mir2bytecode_test {

using namespace test;
using Texts = std::vector<std::string>;

// Renders the operations in heap order, so that comparing two lists checks addresses, types,
// operands and order together.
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

// A program with its full expected listings; a surplus, missing or reordered operation makes the
// comparison fail.
struct LoweringCase {
  const char* label;
  ProgramBuilder program;
  // One text per slot. A compound input shows up as a New for itself, with its parts in the slots
  // right after it.
  Texts heap;
  // One text per output, though a compound output reserves slots for its parts too: after a row of
  // two elements at oaddr(0), the next output starts at oaddr(3).
  Texts outputs;
};

// Expected addresses follow from how compounds are laid out. In an input the parts lie in place,
// so a part's offset is 1 plus all slots of the parts before it. For a tuple of an array of 2 and
// an integer, the right part is at 1 + 3 = 4. In an array of 3 arrays of 2, row 2 is at 1 + 2 * 3
// = 7 and its element 1 at 7 + 1 + 1 = 9.
TEST(MIR2BytecodeTest, Lowers) {
  // Takes four slots, so with a scalar input declared before it the array starts at 1 and its
  // elements occupy 2 to 4.
  const LudraType array3 = array_of(kInt, 3);
  const LudraType int_bool = tuple_of(kInt, LudraType::new_boolean());
  // A value built by New holds one Get per part, and an accessor follows the Get to its source.
  // With the New at 3, element 1 is the Get at 3 + 1 + 1 = 5, which reads addr(1), so the addition
  // uses addr(1) directly. Chained accessors repeat this: the tuple's right part leads to the
  // array at 2, whose element 1 is the Get at 4, again ending at addr(1). Of two literals with the
  // same name, the first one is used.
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
  // Two cases differ only in their input ids, 1 and 2 against 900 and 3, and must give the same
  // heap: addresses depend on declaration order, not on ids. Both also load input a, which no
  // output reads.
  for (const auto& c : cases) {
    auto program = MIR2Bytecode::transform(c.program.program);
    // The error text is printed here because a refused program has no listings to compare.
    ASSERT_TRUE(program) << c.label << ": " << program.error().to_string();
    // In the case with the IfElse, its operand order would put the Random before x. It comes after
    // instead, since inputs are placed before everything else.
    EXPECT_EQ(heap(*program), c.heap) << c.label;
    // Two outputs may name the same heap address, as x + x does, but each gets its own output
    // slot.
    EXPECT_EQ(outputs(*program), c.outputs) << c.label;
  }
}

TEST(MIR2BytecodeTest, CopiesPartiesAndSourceReferences) {
  auto b = ProgramBuilder().input(1, "a", kInt).output("o", 1, kInt);
  // The builder has already added party p at index 0, so q becomes index 1.
  b.program.parties.push_back(cb::Party{"q", cb::SourceRefIndex(4)});
  // Only the input moves to q. The output stays with p, so the two indices checked at the end
  // differ and a mix-up would be noticed.
  b.program.inputs[0].party = "q";
  // The entries stay at their defaults; only their number is compared after the transformation.
  b.program.source_refs.resize(3);
  auto program = MIR2Bytecode::transform(b.program);
  ASSERT_TRUE(program);
  ASSERT_EQ(program->parties.size(), 2u);
  EXPECT_EQ(program->parties[1], (Party{"q", SourceRefIndex{4}}));
  EXPECT_EQ(program->source_refs.size(), 3u);
  EXPECT_EQ(program->inputs().front().party, 1u);
  EXPECT_EQ(program->outputs().front().party, 0u);
}

}  // namespace mir2bytecode_test
}  // namespace jit_compiler
