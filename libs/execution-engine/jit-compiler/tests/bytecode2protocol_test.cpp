/*
 * Compiles small programs down to protocols and compares the complete result, both the emitted
 * protocols and the location and type of every output. Each program is lowered to bytecode and
 * then transformed, so the addresses in the expected texts depend on how both steps reserve
 * memory. A last check confirms that each protocol's own address agrees with the key it is stored
 * under.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "jit_compiler/bytecode2protocol.h"
#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace bytecode2protocol_test {

using namespace test;
using Texts = std::vector<std::string>;
using Outputs = std::map<std::string, std::string>;

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kNonZero = LudraType::new_secret_non_zero_integer();
const LudraType kInt = LudraType::new_integer();
const LudraType kBool = LudraType::new_boolean();
const LudraType kSecretBool = LudraType::new_secret_boolean();
const LudraType kShare = LudraType::new_shamir_share_integer();

// Renders the protocols in the order the model iterates them. Expected lists are compared element
// by element, so an additional, missing or reordered protocol fails the case.
Texts protocols_of(const ProtocolsModel& model) {
  Texts texts;
  for (const auto& [address, p] : model.protocols) texts.push_back(p.to_string());
  return texts;
}
// Each output as "address type".
Outputs outputs_of(const ProtocolsModel& model) {
  Outputs out;
  for (const auto& [name, a] : model.output_memory_scheme) out[name] = to_string(a.address) + " " + a.ty.to_string();
  return out;
}

// Runs both lowering steps. These helpers have external linkage and other tests define functions
// of the same names, so the namespace around this test must stay distinct for them to link into
// one binary.
Bytecode2ProtocolResult<ProtocolsModel> compile(const ProgramBuilder& b) {
  auto bytecode = MIR2Bytecode::transform(b.program);
  EXPECT_TRUE(bytecode) << bytecode.error().to_string();
  // Without this return the dereference below would read a result that holds no bytecode.
  if (!bytecode) return platform::fail(Bytecode2ProtocolError::logic("bytecode"));
  return Bytecode2Protocol::transform(*bytecode);
}

struct PassCase {
  const char* label;
  ProgramBuilder program;
  // Full text of each protocol in address order; an empty list states that the program needs none.
  Texts protocols;
  // Arrays and tuples are put together when an output asks for them, after the ordinary
  // operations. That is why, in the last case, the empty array gets addr(1) although it is created
  // before the random value at addr(0).
  Outputs outputs;
};

// Heap addresses begin after the slots reserved for inputs. One secret takes one slot, so the
// first reveal lands on addr(1). An array of 3 takes 4, which puts the next input at iaddr(4) and
// the reveal at addr(5).
TEST(Bytecode2ProtocolTest, Compiles) {
  // As an input the outer array sits at 0 and its inner arrays at 1 and 4, each followed by two
  // elements. The elements are therefore read from 2 and 3, then from 5 and 6, a stride of 3. On
  // the heap the input reserves just 3 slots, so assembly starts at addr(3) and continues at 6 and
  // 9.
  const LudraType nested = array_of(array_of(kSecret, 2), 2);
  // Input layout: the tuple at 0, its array at 1, the elements at 2 and 3, and the integer at 4.
  // Reading the right part must skip the whole array, which is why output r is iaddr(4).
  const LudraType arr_int = tuple_of(array_of(kSecret, 2), kInt);
  // Conversions are shared: where a non-zero input is both revealed and output, one P2S serves
  // both, and the output is reported as a share. For if-else, IFELSEPC goes with a public
  // condition, IFELSEPB with a secret condition over two public alternatives, and IFELSE with a
  // secret condition and secret alternatives, where a particle is first turned into a share. Two
  // outputs of the same array likewise point at one NEWA.
  const PassCase cases[] = {
      {"a secret input reserves the first heap address",
       ProgramBuilder().input(1, "x", kSecret).reveal(2, 1).output("o", 2, kInt),
       {R"(addr(1) - rty(Integer) = "REV" iaddr(0))"},
       {{"o", "addr(1) Integer"}}},
      {"an array input of 3 reserves 4",
       ProgramBuilder().input(1, "v", array_of(kSecret, 3)).input(2, "x", kSecret).reveal(3, 2).output("o", 3, kInt),
       {R"(addr(5) - rty(Integer) = "REV" iaddr(4))"},
       {{"o", "addr(5) Integer"}}},
      {"outputs of inputs add no protocol",
       ProgramBuilder().input(1, "x", kSecret).input(2, "y", kInt).output("s", 1, kSecret).output("p", 2, kInt),
       {},
       {{"s", "iaddr(0) ShamirShareInteger"}, {"p", "iaddr(1) Integer"}}},
      {"a public operand is revealed from where it lies",
       ProgramBuilder().input(1, "y", kInt).reveal(2, 1).output("o", 2, kInt),
       {R"(addr(1) - rty(Integer) = "REV" iaddr(0))"},
       {{"o", "addr(1) Integer"}}},
      {"one particle-to-share serves every share reader",
       ProgramBuilder().input(1, "n", kNonZero).reveal(2, 1).output("r", 2, kInt).output("n", 1, kNonZero),
       {"addr(1) - rty(ShamirShareInteger) = P2S iaddr(0)", R"(addr(2) - rty(Integer) = "REV" addr(1))"},
       {{"r", "addr(2) Integer"}, {"n", "addr(1) ShamirShareInteger"}}},
      {"random is a share",
       ProgramBuilder().random(1, kSecret).random(2, kInt).reveal(3, 2).output("s", 1, kSecret).output("p", 3, kInt),
       {"addr(0) - rty(ShamirShareInteger) = RANDOM", "addr(1) - rty(ShamirShareInteger) = RANDOM",
        R"(addr(2) - rty(Integer) = "REV" addr(1))"},
       {{"s", "addr(0) ShamirShareInteger"}, {"p", "addr(2) Integer"}}},
      {"not of a public and of a secret boolean",
       ProgramBuilder().input(1, "b", kBool).input(2, "s", kSecretBool).not_(3, 1, kBool).not_(4, 2).output("p", 3, kBool).output("q", 4, kSecretBool),
       {R"(addr(2) - rty(Boolean) = "NOT" iaddr(0))", R"(addr(3) - rty(ShamirShareBoolean) = "NOT" iaddr(1))"},
       {{"p", "addr(2) Boolean"}, {"q", "addr(3) ShamirShareBoolean"}}},
      {"if-else with a public condition and public alternatives",
       ProgramBuilder().input(1, "c", kBool).input(2, "a", kInt).input(3, "b", kInt).if_else(4, 1, 2, 3, kInt).output("o", 4, kInt),
       {R"(addr(3) - rty(Integer) = "IFELSEPC" iaddr(0) iaddr(1) iaddr(2))"},
       {{"o", "addr(3) Integer"}}},
      {"if-else with a public condition and a secret alternative",
       ProgramBuilder().input(1, "c", kBool).input(2, "a", kInt).input(3, "b", kSecret).if_else(4, 1, 2, 3).output("o", 4, kSecret),
       {R"(addr(3) - rty(ShamirShareInteger) = "IFELSEPC" iaddr(0) iaddr(1) iaddr(2))"},
       {{"o", "addr(3) ShamirShareInteger"}}},
      {"if-else with a secret condition and public alternatives",
       ProgramBuilder().input(1, "c", kSecretBool).input(2, "a", kInt).input(3, "b", kInt).if_else(4, 1, 2, 3).output("o", 4, kSecret),
       {R"(addr(3) - rty(ShamirShareInteger) = "IFELSEPB" iaddr(0) iaddr(1) iaddr(2))"},
       {{"o", "addr(3) ShamirShareInteger"}}},
      {"if-else with a secret condition and a particle alternative",
       ProgramBuilder().input(1, "c", kSecretBool).input(2, "a", kSecret).input(3, "n", kNonZero).if_else(4, 1, 2, 3).output("o", 4, kSecret),
       {"addr(3) - rty(ShamirShareInteger) = P2S iaddr(2)",
        R"(addr(4) - rty(ShamirShareInteger) = "IFELSE" iaddr(0) iaddr(1) addr(3))"},
       {{"o", "addr(4) ShamirShareInteger"}}},
      {"an array built by New is assembled once",
       ProgramBuilder()
           .input(1, "a", kSecret).input(2, "b", kSecret).input(3, "c", kSecret)
           .new_(4, {1, 2, 3}, array_of(kSecret, 3))
           .output("v", 4, array_of(kSecret, 3)).output("w", 4, array_of(kSecret, 3)),
       {R"x(addr(3) - rty(Array [ShamirShareInteger:3]) = NEWA ["iaddr(0)", "iaddr(1)", "iaddr(2)"])x"},
       {{"v", "addr(3) Array [ShamirShareInteger:3]"}, {"w", "addr(3) Array [ShamirShareInteger:3]"}}},
      {"a nested array input is assembled with the stride of its elements",
       ProgramBuilder().input(1, "m", nested).output("o", 1, nested),
       {R"x(addr(3) - rty(Array [ShamirShareInteger:2]) = NEWA ["iaddr(2)", "iaddr(3)"])x",
        R"x(addr(6) - rty(Array [ShamirShareInteger:2]) = NEWA ["iaddr(5)", "iaddr(6)"])x",
        R"x(addr(9) - rty(Array [Array [ShamirShareInteger:2]:2]) = NEWA ["addr(3)", "addr(6)"])x"},
       {{"o", "addr(9) Array [Array [ShamirShareInteger:2]:2]"}}},
      {"the right part of a nested tuple input is its own load",
       ProgramBuilder().input(1, "t", arr_int).tuple_accessor(2, 1, cb::TupleIndex::Right, kInt).output("t", 1, arr_int).output("r", 2, kInt),
       {R"x(addr(3) - rty(Array [ShamirShareInteger:2]) = NEWA ["iaddr(2)", "iaddr(3)"])x",
        "addr(6) - rty(Tuple (Array [ShamirShareInteger:2], Integer)) = NEWT (addr(3), iaddr(4))"},
       {{"t", "addr(6) Tuple (Array [ShamirShareInteger:2], Integer)"}, {"r", "iaddr(4) Integer"}}},
      {"a tuple of a public and a secret value",
       ProgramBuilder().input(1, "a", kInt).input(2, "b", kSecret).new_(3, {1, 2}, tuple_of(kInt, kSecret)).output("o", 3, tuple_of(kInt, kSecret)),
       {"addr(2) - rty(Tuple (Integer, ShamirShareInteger)) = NEWT (iaddr(0), iaddr(1))"},
       {{"o", "addr(2) Tuple (Integer, ShamirShareInteger)"}}},
      {"an empty array with an operation after it",
       ProgramBuilder().new_(1, {}, array_of(kSecret, 0)).random(2, kSecret).output("e", 1, array_of(kSecret, 0)).output("r", 2, kSecret),
       {"addr(0) - rty(ShamirShareInteger) = RANDOM", "addr(1) - rty(Array [ShamirShareInteger:0]) = NEWA []"},
       {{"e", "addr(1) Array [ShamirShareInteger:0]"}, {"r", "addr(0) ShamirShareInteger"}}},
  };
  for (const auto& c : cases) {
    auto model = compile(c.program);
    // Stops the test at the first program that does not compile, since the checks below need a
    // model.
    ASSERT_TRUE(model) << c.label << ": " << model.error().to_string();
    EXPECT_EQ(protocols_of(*model), c.protocols) << c.label;
    EXPECT_EQ(outputs_of(*model), c.outputs) << c.label;
    // Every protocol carries the address it is held under.
    for (const auto& [address, p] : model->protocols) {
      // The text starts with the protocol's own address, so the part before the first space, such
      // as addr(1), must equal the printed key. A mismatch would mean that operands referring to
      // the key reach a protocol that writes elsewhere.
      std::string text = p.to_string();
      EXPECT_EQ(text.substr(0, text.find(' ')), to_string(address)) << c.label;
    }
  }
}

}  // namespace bytecode2protocol_test
}  // namespace jit_compiler
