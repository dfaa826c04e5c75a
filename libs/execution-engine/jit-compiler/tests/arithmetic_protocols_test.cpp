/*
 * Checks which protocol record the compiler selects for arithmetic operations, judged by the types
 * of the operands. Each case builds a small program, passes it to choose, and compares the record
 * name, the result type, the number of adapters and the error text. The tables cover public
 * values, shares and particles in mixed positions, along with the operand pairs that are refused.
 * Expected errors are compared as whole strings, so a change of wording in the compiler shows up
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol_choice.h"

namespace jit_compiler {
namespace arithmetic_protocols_test {

using namespace test;

const LudraType kInt = LudraType::new_integer();
const LudraType kUint = LudraType::new_unsigned_integer();
const LudraType kBool = LudraType::new_boolean();
const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kSecretUint = LudraType::new_secret_unsigned_integer();
const LudraType kNonZero = LudraType::new_secret_non_zero_integer();

// Reported when an operand exists but no adapter can turn it into the form the selected protocol
// needs. This is a different outcome from an operand pair that is refused by its types.
const std::string kAdapterNotFound = "protocol result cannot be adapted for any adapter";

// Inputs a (1) and b (2), then operation 3 over them.
ProgramBuilder two(const LudraType& a, const LudraType& b, cb::Operation operation) {
  ProgramBuilder program;
  // Copied before the operation is moved into the program, because the output declaration still
  // needs the type afterwards.
  const LudraType ty = operation.ty();
  program.input(1, "a", a).input(2, "b", b).add(std::move(operation)).output("o", 3, ty);
  return program;
}

// One table row. The expected Choice lists record, type and adapter count, with an optional fourth
// value for the error; leaving that out means the program must compile.
struct ChoiceCase {
  const char* label;
  ProgramBuilder program;
  Choice expected;
};

void check(const ChoiceCase& c) {
  const Choice got = choose(c.program);
  EXPECT_EQ(got.error, c.expected.error) << c.label;
  // A refused program has no record or type to compare, so the matching error text is the whole
  // expectation. The error is compared before this exit, so an unexpected refusal is reported with
  // its message.
  if (!c.expected.error.empty()) return;
  EXPECT_EQ(got.record, c.expected.record) << c.label;
  EXPECT_EQ(got.type, c.expected.type) << c.label;
  EXPECT_EQ(got.adapters, c.expected.adapters) << c.label;
}

// Builds the expectation for an operation that is turned down: blank record and type, no adapters,
// and the full message that not_supported makes from the given text.
Choice refused(const std::string& text) { return Choice{"", "", 0, not_supported(text)}; }

TEST(ArithmeticProtocolsTest, AdditionAndSubtraction) {
  // The array type supplies both the operands and, through to_string, the expected message, so the
  // message follows the type's own spelling.
  const LudraType arr = array_of(kSecret, 2);
  // A public operand next to a secret one costs no adapter, since it can be read as a share
  // directly. A particle next to a share has to be converted, which is the single adapter expected
  // in the second row. Signed and unsigned integers do not mix even when both are public.
  const ChoiceCase cases[] = {
      {"share + public reads the public value through its share link",
       two(kSecret, kInt, binary<cb::Addition>(3, 1, 2, kSecret)), {"Addition", "ShamirShareInteger", 0}},
      {"particle + share adapts the particle",
       two(kNonZero, kSecret, binary<cb::Addition>(3, 1, 2, kSecret)), {"Addition", "ShamirShareInteger", 1}},
      {"public + public stays public", two(kInt, kInt, binary<cb::Addition>(3, 1, 2, kInt)),
       {"Addition", "Integer", 0}},
      {"unsigned public + secret", two(kUint, kSecretUint, binary<cb::Addition>(3, 1, 2, kSecretUint)),
       {"Addition", "ShamirShareUnsignedInteger", 0}},
      {"integer + unsigned", two(kInt, kUint, binary<cb::Addition>(3, 1, 2, kInt)),
       refused("type Integer + UnsignedInteger not supported")},
      {"booleans", two(kBool, kBool, binary<cb::Addition>(3, 1, 2, kBool)),
       refused("type Boolean + Boolean not supported")},
      {"arrays", two(arr, arr, binary<cb::Addition>(3, 1, 2, arr)),
       refused("type " + arr.to_string() + " + " + arr.to_string() + " not supported")},
      {"secret - public", two(kSecret, kInt, binary<cb::Subtraction>(3, 1, 2, kSecret)),
       {"Subtraction", "ShamirShareInteger", 0}},
      {"secret - boolean names left then right", two(kSecret, kBool, binary<cb::Subtraction>(3, 1, 2, kSecret)),
       refused("type SecretInteger - Boolean not supported")},
  };
  for (const auto& c : cases) check(c);
}

TEST(ArithmeticProtocolsTest, Multiplication) {
  // Chains two products: operation 3 multiplies inputs 1 and 2, and operation 5 multiplies that
  // result by input 4. The third input takes id 4 because 3 is already the first product.
  ProgramBuilder three_particles;
  three_particles.input(1, "a", kNonZero).input(2, "b", kNonZero).input(4, "c", kNonZero);
  three_particles.add(binary<cb::Multiplication>(3, 1, 2, kSecret)).add(binary<cb::Multiplication>(5, 3, 4, kSecret));
  three_particles.output("o", 5, kSecret);
  // The same chain with a share as its last factor. Operation 3 has two particle operands, so the
  // expected MultiplicationShares belongs to operation 5, where the particle product needs one
  // adapter to become a share.
  ProgramBuilder particles_then_share;
  particles_then_share.input(1, "a", kNonZero).input(2, "b", kNonZero).input(4, "c", kSecret);
  particles_then_share.add(binary<cb::Multiplication>(3, 1, 2, kSecret))
      .add(binary<cb::Multiplication>(5, 3, 4, kSecret))
      .output("o", 5, kSecret);
  // The declared result type is secret integer in every mixed case, yet the expected type varies:
  // particle times particle or public stays a particle, and a share on either side makes the
  // result a share. The order of a public and a secret operand does not change the record.
  const ChoiceCase cases[] = {
      {"public pair", two(kInt, kInt, binary<cb::Multiplication>(3, 1, 2, kInt)),
       {"MultiplicationPublic", "Integer", 0}},
      {"particle by public", two(kNonZero, kInt, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       {"MultiplicationParticlePublic", "ShamirParticleInteger", 0}},
      {"public by particle", two(kInt, kNonZero, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       {"MultiplicationParticlePublic", "ShamirParticleInteger", 0}},
      {"public by share", two(kInt, kSecret, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       {"MultiplicationSharePublic", "ShamirShareInteger", 0}},
      {"two particles", two(kNonZero, kNonZero, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       {"MultiplicationParticles", "ShamirParticleInteger", 0}},
      {"a particle product times a third particle stays particle", three_particles,
       {"MultiplicationParticles", "ShamirParticleInteger", 0}},
      {"a particle product times a share is adapted", particles_then_share,
       {"MultiplicationShares", "ShamirShareInteger", 1}},
      {"share by particle", two(kSecret, kNonZero, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       {"MultiplicationShares", "ShamirShareInteger", 1}},
      {"mixed kinds", two(kSecret, kUint, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       refused("type SecretInteger * UnsignedInteger not supported")},
      {"booleans have no particle form", two(kBool, kSecret, binary<cb::Multiplication>(3, 1, 2, kSecret)),
       refused("type Boolean * SecretInteger not supported")},
  };
  for (const auto& c : cases) check(c);
}

TEST(ArithmeticProtocolsTest, DivisionAndModulo) {
  // Division and modulo accept and refuse the same operand pairs in this table, so one row serves
  // both and differs only in the record names.
  struct Row {
    LudraType left, right;
    const char* division;  // record, or empty when refused
    const char* modulo;
  };
  // The divisor decides first: a secret divisor gives the SecretDivisor record whether the
  // dividend is public or secret. With a public divisor, a secret dividend has a record of its
  // own.
  const Row rows[] = {
      {kInt, kInt, "DivisionIntegerPublic", "ModuloIntegerPublic"},
      {kUint, kUint, "DivisionIntegerPublic", "ModuloIntegerPublic"},
      {kInt, kNonZero, "DivisionIntegerSecretDivisor", "ModuloIntegerSecretDivisor"},
      {kSecret, kInt, "DivisionIntegerSecretDividendPublicDivisor", "ModuloIntegerSecretDividendPublicDivisor"},
      {kSecretUint, kUint, "DivisionIntegerSecretDividendPublicDivisor", "ModuloIntegerSecretDividendPublicDivisor"},
      {kSecret, kSecret, "DivisionIntegerSecretDivisor", "ModuloIntegerSecretDivisor"},
      {kSecret, kUint, "", ""},
      {kBool, kBool, "", ""},
  };
  for (const auto& row : rows) {
    // The result is secret as soon as one side is. When the left side is public the right type is
    // right in both situations: it is either the secret one or, in the public rows, equal to the
    // left.
    const LudraType ty = row.left.is_secret() ? row.left : row.right;
    const std::string label = row.left.to_string() + " by " + row.right.to_string();
    const Choice division = choose(two(row.left, row.right, binary<cb::Division>(3, 1, 2, ty)));
    const Choice modulo = choose(two(row.left, row.right, binary<cb::Modulo>(3, 1, 2, ty)));
    // An empty division name marks the row as refused for both operations. The two messages differ
    // only in the operator, "/" against "mod".
    if (*row.division == '\0') {
      EXPECT_EQ(division.error, not_supported("type " + row.left.to_string() + " / " + row.right.to_string() +
                                              " not supported"));
      EXPECT_EQ(modulo.error, not_supported("type " + row.left.to_string() + " mod " + row.right.to_string() +
                                            " not supported"));
      continue;
    }
    EXPECT_EQ(division.error, "") << label;
    EXPECT_EQ(division.record, row.division) << label;
    EXPECT_EQ(modulo.record, row.modulo) << label;
  }
}

TEST(ArithmeticProtocolsTest, PowerTruncationAndShifts) {
  // Two kinds of failure appear here. A secret exponent or shift amount is refused outright, while
  // a share base or a signed shift amount passes that check and then fails because no adapter
  // yields the needed operand. Results differ too: a left shift keeps a particle as a particle,
  // whereas right shift and truncation work on shares and therefore add one adapter for it.
  const ChoiceCase cases[] = {
      {"secret exponent", two(kSecret, kSecret, binary<cb::Power>(3, 1, 2, kSecret)),
       refused("secret power exponent")},
      {"public pair", two(kInt, kInt, binary<cb::Power>(3, 1, 2, kInt)), {"PowerPublicBasePublicExponent", "Integer", 0}},
      {"particle base", two(kNonZero, kInt, binary<cb::Power>(3, 1, 2, kSecret)),
       {"PowerParticleBasePublicExponent", "ShamirParticleInteger", 0}},
      {"share base cannot become a particle", two(kSecret, kInt, binary<cb::Power>(3, 1, 2, kSecret)),
       {"", "", 0, kAdapterNotFound}},
      {"shift by public unsigned", two(kSecret, kUint, binary<cb::RightShift>(3, 1, 2, kSecret)),
       {"RightShiftShares", "ShamirShareInteger", 0}},
      {"right shift of a particle adapts it", two(kNonZero, kUint, binary<cb::RightShift>(3, 1, 2, kSecret)),
       {"RightShiftShares", "ShamirShareInteger", 1}},
      {"public right shift", two(kInt, kUint, binary<cb::RightShift>(3, 1, 2, kInt)), {"RightShiftPublic", "Integer", 0}},
      {"shift by a public integer", two(kSecret, kInt, binary<cb::RightShift>(3, 1, 2, kSecret)),
       {"", "", 0, kAdapterNotFound}},
      {"shift by a secret", two(kSecret, kSecretUint, binary<cb::LeftShift>(3, 1, 2, kSecret)),
       refused("The amount of shift should be public. SecretUnsignedInteger not supported")},
      {"left shift of a particle", two(kNonZero, kUint, binary<cb::LeftShift>(3, 1, 2, kSecret)),
       {"LeftShiftParticles", "ShamirParticleInteger", 0}},
      {"left shift of a share", two(kSecret, kUint, binary<cb::LeftShift>(3, 1, 2, kSecret)),
       {"LeftShiftShares", "ShamirShareInteger", 0}},
      {"public left shift", two(kInt, kUint, binary<cb::LeftShift>(3, 1, 2, kInt)), {"LeftShiftPublic", "Integer", 0}},
      {"truncation of a public value", two(kInt, kUint, binary<cb::TruncPr>(3, 1, 2, kInt)),
       refused("Public left type for probabilistic truncation detected, use '>>' instead. Integer not supported")},
      {"truncation by a secret",
       two(kSecret, kSecretUint, binary<cb::TruncPr>(3, 1, 2, kSecret)),
       refused("The amount of probabilistic truncation should be public. SecretUnsignedInteger not supported")},
      {"truncation of a particle adapts it", two(kNonZero, kUint, binary<cb::TruncPr>(3, 1, 2, kSecret)),
       {"TruncPr", "ShamirShareInteger", 1}},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace arithmetic_protocols_test
}  // namespace jit_compiler
