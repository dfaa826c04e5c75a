/*
 * Checks which protocol is chosen for comparisons and inner products, given the types of the two
 * operands. A small program with two inputs, one operation and one output is built per case, and
 * choose reports the protocol record, its result type, the number of adapters or an error. Public
 * operands lead to the public protocols, while a secret operand leads to a protocol on shares, and
 * unsuitable type pairs are refused. A second test lowers a program itself to look at the operands
 * the chosen protocol reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "jit_compiler/mir2bytecode.h"
#include "protocol_choice.h"

namespace jit_compiler {
namespace comparison_protocols_test {

using namespace test;

const LudraType kInt = LudraType::new_integer();
const LudraType kUint = LudraType::new_unsigned_integer();
const LudraType kBool = LudraType::new_boolean();
const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kSecretBool = LudraType::new_secret_boolean();
const LudraType kNonZero = LudraType::new_secret_non_zero_integer();

// The ids are fixed: the inputs are 1 and 2 and the output reads 3, so the operation passed in
// must have id 3 and take 1 and 2 as operands.
ProgramBuilder two(const LudraType& a, const LudraType& b, cb::Operation operation) {
  ProgramBuilder program;
  // The type is copied out before the operation is moved into the program, since the output needs
  // it afterwards.
  const LudraType ty = operation.ty();
  program.input(1, "a", a).input(2, "b", b).add(std::move(operation)).output("o", 3, ty);
  return program;
}

// A non-empty error in the expected choice marks a case that must be refused.
struct ChoiceCase {
  const char* label;
  ProgramBuilder program;
  Choice expected;
};

// A refusal leaves the record and type empty and the adapter count at 0; the comparison looks at
// the error alone.
Choice refused(const std::string& text) { return Choice{"", "", 0, not_supported(text)}; }

TEST(ComparisonProtocolsTest, Choices) {
  const LudraType arr = array_of(kSecret, 2);
  const LudraType public_arr = array_of(kInt, 3);
  const LudraType secret_arr = array_of(kSecret, 3);
  // The elements are non-zero secrets. As single operands of a comparison these get an adapter,
  // but as arrays they make an inner product fail on either side.
  const LudraType particle_arr = array_of(kNonZero, 3);
  // A secret integer is used as a share without an adapter, while a secret non-zero integer needs
  // one: secret == public counts 0, but public == particle and secret < secret non-zero count 1.
  // The operation's declared type is not consulted, so an equality declared as Integer still
  // yields ShamirShareBoolean. For public output equality the result is a plain Boolean, and with
  // two public operands it falls back to EqualsPublic.
  const ChoiceCase cases[] = {
      {"secret == public", two(kSecret, kInt, binary<cb::Equals>(3, 1, 2, kSecretBool)),
       {"EqualsSecret", "ShamirShareBoolean", 0}},
      {"public == particle adapts the particle", two(kInt, kNonZero, binary<cb::Equals>(3, 1, 2, kSecretBool)),
       {"EqualsSecret", "ShamirShareBoolean", 1}},
      {"secret boolean == boolean", two(kSecretBool, kBool, binary<cb::Equals>(3, 1, 2, kSecretBool)),
       {"EqualsSecret", "ShamirShareBoolean", 0}},
      {"the operation's type plays no part", two(kSecret, kInt, binary<cb::Equals>(3, 1, 2, kInt)),
       {"EqualsSecret", "ShamirShareBoolean", 0}},
      {"boolean < boolean", two(kBool, kBool, binary<cb::LessThan>(3, 1, 2, kBool)), {"LessThanPublic", "Boolean", 0}},
      {"secret < secret", two(kSecret, kNonZero, binary<cb::LessThan>(3, 1, 2, kSecretBool)),
       {"LessThanShares", "ShamirShareBoolean", 1}},
      {"integer == unsigned", two(kInt, kUint, binary<cb::Equals>(3, 1, 2, kBool)),
       refused("type Integer == UnsignedInteger not supported")},
      {"integer < boolean", two(kSecret, kSecretBool, binary<cb::LessThan>(3, 1, 2, kSecretBool)),
       refused("type SecretInteger < SecretBoolean not supported")},
      {"arrays", two(arr, arr, binary<cb::Equals>(3, 1, 2, kSecretBool)),
       refused("type " + arr.to_string() + " == " + arr.to_string() + " not supported")},
      {"public output equality of public operands is a plain equality",
       two(kInt, kInt, binary<cb::PublicOutputEquality>(3, 1, 2, kBool)), {"EqualsPublic", "Boolean", 0}},
      {"public output equality of secrets", two(kSecret, kInt, binary<cb::PublicOutputEquality>(3, 1, 2, kBool)),
       {"PublicOutputEquality", "Boolean", 0}},
      {"public output equality of mixed kinds", two(kSecret, kUint, binary<cb::PublicOutputEquality>(3, 1, 2, kBool)),
       refused("type SecretInteger == UnsignedInteger not supported")},
      {"inner product of particles", two(particle_arr, public_arr, binary<cb::InnerProduct>(3, 1, 2, kSecret)),
       refused("inner product of particle arrays")},
      {"inner product of particles on the right", two(secret_arr, particle_arr,
                                                      binary<cb::InnerProduct>(3, 1, 2, kSecret)),
       refused("inner product of particle arrays")},
      {"public inner product", two(public_arr, public_arr, binary<cb::InnerProduct>(3, 1, 2, kInt)),
       {"InnerProductPublic", "Integer", 0}},
      {"mixed inner product", two(public_arr, secret_arr, binary<cb::InnerProduct>(3, 1, 2, kSecret)),
       {"InnerProductSharePublic", "ShamirShareInteger", 0}},
      {"mixed inner product, secret left", two(secret_arr, public_arr, binary<cb::InnerProduct>(3, 1, 2, kSecret)),
       {"InnerProductSharePublic", "ShamirShareInteger", 0}},
      {"secret inner product", two(secret_arr, secret_arr, binary<cb::InnerProduct>(3, 1, 2, kSecret)),
       {"InnerProductShares", "ShamirShareInteger", 0}},
  };
  for (const auto& c : cases) {
    const Choice got = choose(c.program);
    // The error is compared first, so a case that fails unexpectedly shows its message before the
    // fields mismatch.
    EXPECT_EQ(got.error, c.expected.error) << c.label;
    // A refused case has no protocol whose fields could be compared.
    if (!c.expected.error.empty()) continue;
    EXPECT_EQ(got.record, c.expected.record) << c.label;
    EXPECT_EQ(got.type, c.expected.type) << c.label;
    EXPECT_EQ(got.adapters, c.expected.adapters) << c.label;
  }
}

// The mixed inner product reads the public operand as it is, the secret one as a share.
TEST(ComparisonProtocolsTest, MixedInnerProductOperands) {
  const LudraType public_arr = array_of(kInt, 2);
  const LudraType secret_arr = array_of(kSecret, 2);
  // The two stages are run by hand because the test needs the whole model: the record holds
  // operand addresses, and their types can be read only by looking those up.
  auto bytecode = MIR2Bytecode::transform(
      two(public_arr, secret_arr, binary<cb::InnerProduct>(3, 1, 2, kSecret)).program);
  ASSERT_TRUE(bytecode);
  auto model = Bytecode2Protocol::transform(*bytecode);
  ASSERT_TRUE(model) << model.error().to_string();
  // This points into the model's protocols, so the model must stay alive and unchanged while it is
  // used.
  const protocols::InnerProductSharePublic* record = nullptr;
  // The address of the inner product is not known here, so the model is searched by record type.
  // The program has a single inner product, so at most one match is expected.
  for (const auto& [address, p] : model->protocols)
    if (auto* r = p.get_if<protocols::InnerProductSharePublic>()) record = r;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ty, LudraType::new_shamir_share_integer());
  // The left operand keeps its public array type. On the right, the array of secret integers has
  // become an array of shares with the same length of 2.
  EXPECT_EQ(model->protocols.at(record->left).ty(), public_arr);
  EXPECT_EQ(model->protocols.at(record->right).ty(), array_of(LudraType::new_shamir_share_integer(), 2));
}

}  // namespace comparison_protocols_test
}  // namespace jit_compiler
