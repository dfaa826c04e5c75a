/*
 * Compiles small programs through the full pipeline and checks the resulting protocols, memory
 * size and preprocessing requirements. Programs come from a builder that links operations by
 * numeric id, so an operand id must match an input or operation of the same program. Failures are
 * checked for the stage they are attributed to and for the text of their cause. The tests on
 * memory size and on limits fill models and contracts directly, which allows values that need no
 * compilation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "jit_compiler/jit_compiler.h"
#include "protocol_choice.h"

namespace jit_compiler {
namespace jit_compiler_test {

using namespace test;
using Names = std::map<std::string, int>;

const LudraType kInt = LudraType::new_integer();
const LudraType kUint = LudraType::new_unsigned_integer();
const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kSecretBool = LudraType::new_secret_boolean();
const LudraType kNonZero = LudraType::new_secret_non_zero_integer();

Names names_of(const ProtocolsModel& model) {
  Names names;
  // Counts protocols by name and ignores their addresses. A name seen for the first time starts at
  // 0 before the increment.
  for (const auto& [address, p] : model.protocols) ++names[std::string(p.name())];
  return names;
}

// The protocol counts must match exactly: an extra adapter or conversion fails the case just as a
// missing protocol does.
struct CompileCase {
  const char* label;
  ProgramBuilder program;
  Names protocols;
  std::uint64_t memory_size;
  ProgramRequirements requirements;
};

TEST(JitCompilerTest, CompilesSmallPrograms) {
  const LudraType arr = array_of(kSecret, 2);
  ProgramBuilder add;
  add.input(1, "a", kSecret).input(2, "b", kSecret).addition(3, 1, 2).output("o", 3, kSecret);
  ProgramBuilder product;
  // The third input has id 4 because 3 is taken by the first product, whose result the second
  // product multiplies by z.
  product.input(1, "x", kNonZero).input(2, "y", kNonZero).input(4, "z", kNonZero);
  product.add(binary<cb::Multiplication>(3, 1, 2, kNonZero)).add(binary<cb::Multiplication>(5, 3, 4, kNonZero));
  // Although the output is declared non-zero, the result leaves as a share, which adds one
  // ParticleToShare after the two multiplications.
  product.output("o", 5, kNonZero);
  ProgramBuilder reveal;
  reveal.input(1, "a", kSecret).reveal(2, 1).output("o", 2, kInt);
  ProgramBuilder branch;
  branch.input(1, "c", kSecretBool).input(2, "a", kSecret).input(3, "b", kSecret).if_else(4, 1, 2, 3);
  branch.output("o", 4, kSecret);
  ProgramBuilder inner;
  inner.input(1, "a", kSecret).input(2, "b", kSecret).input(3, "v", arr);
  // Value 4 is the new array of a and b, 5 is the element of v at index 1, and 6 is the inner
  // product of the new array with v. The final addition uses both 6 and 5, so neither result is
  // left unused.
  inner.new_(4, {1, 2}, arr).array_accessor(5, 3, 1, kSecret).add(binary<cb::InnerProduct>(6, 4, 3, kSecret));
  inner.add(binary<cb::Addition>(7, 6, 5, kSecret)).output("o", 7, kSecret);
  ProgramBuilder divide;
  divide.input(1, "a", kSecret).input(2, "d", kInt).add(binary<cb::Division>(3, 1, 2, kSecret));
  divide.add(binary<cb::Modulo>(4, 1, 2, kSecret)).output("q", 3, kSecret).output("r", 4, kSecret);
  ProgramBuilder shifts;
  shifts.input(1, "a", kSecret).input(2, "n", kUint).add(binary<cb::LeftShift>(3, 1, 2, kSecret));
  shifts.add(binary<cb::RightShift>(4, 3, 2, kSecret)).output("o", 4, kSecret);

  // Memory size covers input slots as well as results. For the addition this is 2 inputs plus 1
  // result, so 3. For the three-way product it is 3 inputs, 2 products and 1 conversion, so 6. In
  // the inner product case a and b take 2 slots and v takes 3, the two NewArrayProtocol results
  // take 3 each, and the inner product and the addition take 1 each: 5 + 6 + 2 = 13.
  const CompileCase cases[] = {
      {"addition", add, {{"Addition", 1}}, 3, {}},
      {"product of three particles, delivered as a share", product,
       {{"MultiplicationParticles", 2}, {"ParticleToShare", 1}}, 6,
       ProgramRequirements().with_alpha_elements(3).with_lambda_elements(1)},
      {"reveal", reveal, {{"Reveal", 1}}, 2, {}},
      {"secret if-else", branch, {{"IfElse", 1}}, 4, {}},
      {"new, accessor and inner product", inner,
       {{"NewArrayProtocol", 2}, {"InnerProductShares", 1}, {"Addition", 1}}, 13, {}},
      {"division and modulo", divide,
       {{"DivisionIntegerSecretDividendPublicDivisor", 1}, {"ModuloIntegerSecretDividendPublicDivisor", 1}}, 4,
       ProgramRequirements().with_modulo_elements(2)},
      {"shifts", shifts, {{"LeftShiftShares", 1}, {"RightShiftShares", 1}}, 4,
       ProgramRequirements().with_trunc_elements(1)},
  };
  for (const auto& c : cases) {
    auto compiled = JitCompiler::compile(c.program.program);
    ASSERT_TRUE(compiled) << c.label << ": " << compiled.error().to_string();
    EXPECT_EQ(names_of(compiled->body), c.protocols) << c.label;
    EXPECT_EQ(compiled->body.memory_size(), c.memory_size) << c.label;
    // Requirements are computed on demand and can fail, so the result is checked before it is
    // read.
    auto requirements = compiled->requirements();
    ASSERT_TRUE(requirements) << c.label;
    EXPECT_EQ(*requirements, c.requirements) << c.label << ": " << requirements->debug_string();
  }
}

TEST(JitCompilerTest, CompileKeepsTheProgramOfCompileWithBytecode) {
  ProgramBuilder program;
  program.input(1, "a", kSecret).input(2, "b", kNonZero).addition(3, 1, 2).output("o", 3, kSecret);
  auto with_bytecode = JitCompiler::compile_with_bytecode(program.program);
  auto plain = JitCompiler::compile(program.program);
  ASSERT_TRUE(with_bytecode && plain);
  EXPECT_EQ(with_bytecode->first.contract.inputs, plain->contract.inputs);
  // Equal sizes have to be established first: the loop walks the plain program alone and would
  // miss extra protocols in the other one, and at() throws for an absent address.
  ASSERT_EQ(with_bytecode->first.body.protocols.size(), plain->body.protocols.size());
  for (const auto& [address, p] : plain->body.protocols)
    EXPECT_EQ(with_bytecode->first.body.protocols.at(address).to_string(), p.to_string());
  EXPECT_EQ(with_bytecode->second.operations().size(), 3u);
}

TEST(JitCompilerTest, StageFailuresCarryTheirError) {
  ProgramBuilder no_party;
  no_party.input(1, "a", kSecret).reveal(2, 1).output("o", 2, kInt);
  // The builder registered the parties along with the inputs. Clearing them and naming an unknown
  // party leaves the input without a match, so building the contract fails.
  no_party.program.parties.clear();
  no_party.program.inputs[0].party = "q";
  auto contract = JitCompiler::compile(no_party.program);
  ASSERT_FALSE(contract);
  EXPECT_EQ(contract.error().kind(), JitCompilerError::Kind::ProgramContractBuild);
  // Just the prefix is compared; the remainder is the text of the underlying error.
  EXPECT_TRUE(contract.error().to_string().starts_with("program contract building failed: ")) << contract.error().to_string();

  ProgramBuilder refused;
  // The program is well formed, and the mixed operand types are refused when a protocol has to be
  // chosen for the addition.
  refused.input(1, "a", kSecret).input(2, "b", kUint).addition(3, 1, 2).output("o", 3, kSecret);
  auto protocol = JitCompiler::compile(refused.program);
  ASSERT_FALSE(protocol);
  EXPECT_EQ(protocol.error().kind(), JitCompilerError::Kind::Bytecode2Protocol);
  EXPECT_EQ(protocol.error().to_string(),
            "protocol compilation failed: " + not_supported("type SecretInteger + UnsignedInteger not supported"));
  // The cause is the inner error's text without the stage prefix that to_string puts in front of
  // it.
  EXPECT_EQ(protocol.error().cause(), not_supported("type SecretInteger + UnsignedInteger not supported"));
}

// The lowering passes' error converts into its case and stays its cause, debug form included.
TEST(JitCompilerTest, APreprocessorErrorIsCarriedWhole) {
  // Copy initialization requires an implicit conversion from the preprocessor's error, so making
  // that constructor explicit would break this line.
  const JitCompilerError e = compiler_backend::MIRPreprocessorError::operation_not_found();
  EXPECT_EQ(e.kind(), JitCompilerError::Kind::MIRPreprocessorFailed);
  EXPECT_EQ(e.to_string(), "mir preprocessor failed: operation was not found");
  EXPECT_EQ(e.cause(), "operation was not found");
  EXPECT_EQ(e.debug_string(), "MIRPreprocessorFailed(OperationNotFound)");
}

TEST(JitCompilerTest, MemorySizeCountsTheLastResultsSlots) {
  ProtocolsModel model;
  EXPECT_EQ(model.memory_size(), 0u);
  protocols::NewArrayProtocol array;
  // An array of 4 takes 5 slots: one for itself and one per element.
  array.ty = array_of(kSecret, 4);
  model.protocols.emplace(ProtocolAddress(7, AddressType::Heap), protocols::Protocol(array));
  protocols::Random random;
  random.ty = kSecret;
  model.protocols.emplace(ProtocolAddress(2, AddressType::Heap), protocols::Protocol(random));
  // The size is the end of the result at the highest address: 7 + 5 = 12. The gaps between
  // addresses count too, since adding up the slots of both results would give just 6.
  EXPECT_EQ(model.memory_size(), 12u);
}

TEST(JitCompilerTest, AlphaRequirementsOfInputs) {
  ProgramBuilder program;
  program.input(1, "n", kNonZero).input(2, "v", array_of(LudraType::new_secret_non_zero_unsigned_integer(), 3));
  program.output("o", 1, kNonZero);
  auto compiled = JitCompiler::compile(program.program);
  ASSERT_TRUE(compiled) << compiled.error().to_string();
  auto requirements = compiled->requirements();
  ASSERT_TRUE(requirements);
  // The single non-zero input counts 1 and the array counts once per element, 1 + 3 = 4. Non-zero
  // unsigned integers count like signed ones.
  EXPECT_EQ(requirements->alpha_elements(), 4u);

  // The contract is filled in by hand because requirements() reads the input types from it, so no
  // array of this size has to be compiled or allocated.
  Program huge;
  // One array of 2^63 elements still fits a 64-bit count; adding the second gives 2^64, so the
  // overflow arises in the sum over the inputs.
  const LudraType half = array_of(kNonZero, std::uint64_t{1} << 63);
  huge.contract.inputs.push_back({"a", half, 0, 1});
  huge.contract.inputs.push_back({"b", half, 0, 1});
  auto overflow = huge.requirements();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "overflow when calculating alpha requirements for program");

  Program blob;
  // Here the type itself is refused, and the failure comes back as an error from requirements()
  // rather than as a count of zero.
  blob.contract.inputs.push_back({"a", LudraType::new_secret_blob(), 0, 1});
  auto refused = blob.requirements();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "blobs are not supported in compute programs");
}

}  // namespace jit_compiler_test
}  // namespace jit_compiler
