/*
 * Lowers single records straight against a hand-filled context, without a whole program or a plan.
 * The context maps operation ids to heap addresses; lowering a record looks its operands up there
 * and returns the new operations, which enter the heap only when the test adds them. Operands must
 * therefore be registered before the record that reads them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace mir2bytecode_operations_test {

using namespace test;
using Texts = std::vector<std::string>;

BytecodeAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }

Texts heap(const ProgramBytecode& program) {
  Texts texts;
  for (const auto& op : program.operations()) texts.push_back(op.to_string());
  return texts;
}

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kInt = LudraType::new_integer();

TEST(MIR2BytecodeOperationsTest, NewReadsItsElementsThroughGets) {
  MIR2BytecodeContext context;
  const LudraType types[] = {kInt, kSecret, LudraType::new_boolean()};
  // Nine one-slot operations make id and address equal. Types repeat every three ids, so 0, 3 and
  // 6 are Integer and 4 is SecretInteger.
  for (std::int64_t id = 0; id < 9; ++id) {
    context.add_operation(op(id), bytecode::Random{{}, types[id % 3], {}});
  }
  auto lowered = from_mir(context, cb::New{op(20), array_of(kInt, 3), {op(3), op(6), op(0)}, cb::SourceRefIndex(5)});
  ASSERT_TRUE(lowered);
  auto ops = std::get<std::vector<bytecode::Operation>>(std::move(lowered->lowered));
  ASSERT_EQ(ops.size(), 4u);
  // All four operations are added under id 20, yet the id must keep the address of the first, the
  // New at 9, because accessors count from there.
  for (auto& o : ops) context.add_operation(op(20), std::move(o));
  const Texts all = heap(context.bytecode());
  // Skips the nine operations placed by the setup.
  const Texts texts(all.begin() + 9, all.end());
  EXPECT_EQ(texts, (Texts{"addr(9) rty(Array [Integer:3]) = New", "addr(10) rty(Integer) = Get addr(3)",
                          "addr(11) rty(Integer) = Get addr(6)", "addr(12) rty(Integer) = Get addr(0)"}));
  EXPECT_EQ(*context.operation_address(op(20)), addr(9));

  // Parts must have the shape the type declares, as many as it declares: accessors count by it.
  const std::pair<cb::New, const char*> refused[] = {
      {cb::New{op(23), array_of(kInt, 3), {op(3), op(4), op(0)}, cb::SourceRefIndex(0)},
       "construction of New failed: element 1 is SecretInteger where the value's type says Integer"},
      {cb::New{op(24), array_of(kInt, 3), {op(3)}, cb::SourceRefIndex(0)},
       "construction of New failed: 1 elements for a value of 3 parts"},
      {cb::New{op(25), tuple_of(kInt, kSecret), {op(3), op(4), op(6)}, cb::SourceRefIndex(0)},
       "construction of New failed: 3 elements for a value of 2 parts"},
  };
  for (const auto& [record, text] : refused) {
    auto mismatched = from_mir(context, record);
    ASSERT_FALSE(mismatched) << text;
    EXPECT_EQ(mismatched.error().to_string(), text);
  }
  EXPECT_TRUE(from_mir(context, cb::New{op(26), tuple_of(kInt, kSecret), {op(3), op(4)}, cb::SourceRefIndex(0)}));

  // With no elements there are no Gets, and the New alone remains.
  auto empty = from_mir(context, cb::New{op(21), array_of(kInt, 0), {}, cb::SourceRefIndex(0)});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<std::vector<bytecode::Operation>>(empty->lowered).size(), 1u);

  // An unknown element gives the plain lookup error, without the "construction of New failed"
  // prefix.
  auto missing = from_mir(context, cb::New{op(22), array_of(kInt, 1), {op(40)}, cb::SourceRefIndex(0)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "operation OperationId(40) was not found");
}

TEST(MIR2BytecodeOperationsTest, TwoOperandKindsKeepOperandOrderAndType) {
  MIR2BytecodeContext context;
  context.add_operation(op(1), bytecode::Random{{}, kSecret, {}});
  context.add_operation(op(2), bytecode::Random{{}, kInt, {}});
  // Differs from both operand types, which shows that the result type comes from the record.
  const LudraType any = LudraType::new_shamir_particle_integer();
  // The lowered operation is never added to the context, so it has no address of its own yet and
  // prints as addr(0).
  auto text = [&](auto record) {
    auto lowered = from_mir(context, record);
    EXPECT_TRUE(lowered);
    return std::get<std::vector<bytecode::Operation>>(lowered->lowered).at(0).to_string();
  };
  EXPECT_EQ(text(cb::Addition{op(3), op(1), op(2), any, {}}), "addr(0) rty(ShamirParticleInteger) = Addition addr(0) addr(1)");
  // The operands are swapped on purpose: ids 2 and 1 must come out as addresses 1 and 0.
  EXPECT_EQ(text(cb::TruncPr{op(3), op(2), op(1), any, {}}), "addr(0) rty(ShamirParticleInteger) = TruncPr addr(1) addr(0)");
  EXPECT_EQ(text(cb::InnerProduct{op(3), op(1), op(1), any, {}}), "addr(0) rty(ShamirParticleInteger) = InnerProduct addr(0) addr(0)");
  auto failed = from_mir(context, cb::PublicOutputEquality{op(3), op(1), op(9), kInt, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "construction of PublicOutputEquality failed: operation OperationId(9) was not found");
}

}  // namespace mir2bytecode_operations_test
}  // namespace jit_compiler
