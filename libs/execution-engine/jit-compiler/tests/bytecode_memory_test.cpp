/*
 * Checks how BytecodeMemory hands out addresses for inputs, heap operations and literals, and how
 * it resolves them again. Inputs are flattened into a pool in which a compound value takes a slot
 * of its own followed by the slots of its contents. Adding an element yields the address that
 * later lookups take, so the expected numbers depend on the order of the add calls. Lookups return
 * results, and the tests tell apart an address in the wrong space, an index past the end and a
 * successful result that holds a null pointer. The last test calls the address arithmetic
 * directly, without a memory.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "jit_compiler/bytecode_memory.h"

namespace jit_compiler {
namespace bytecode_memory_test {

using ludra_value::LudraType;
using bytecode::Input;

BytecodeAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }
BytecodeAddress iaddr(std::uint64_t i) { return {i, AddressType::Input}; }
BytecodeAddress laddr(std::uint64_t i) { return {i, AddressType::Literals}; }
LudraType array(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
LudraType tuple(LudraType l, LudraType r) { return *LudraType::new_tuple(std::move(l), std::move(r)); }
Input input(std::string name, LudraType type) { return Input::create(0, std::move(name), std::move(type), {}); }

// An integer, then a tuple (integer, array of 2 integers).
BytecodeMemory two_inputs() {
  BytecodeMemory memory;
  // These calls must keep their order. "a" takes slot 0, so "b" starts at 1 and runs to 5: the
  // tuple at 1, its integer at 2, the array at 3 and the two elements at 4 and 5.
  EXPECT_EQ(*memory.add_input(input("a", LudraType::new_integer())), iaddr(0));
  EXPECT_EQ(*memory.add_input(input("b", tuple(LudraType::new_integer(), array(LudraType::new_integer(), 2)))),
            iaddr(1));
  return memory;
}

TEST(MemoryPoolTest, LaysOutSlotsDepthFirst) {
  auto memory = two_inputs();
  const auto& pool = memory.input_pool();
  EXPECT_EQ(memory.inputs_count(), 2u);
  // This has to stop the test on a mismatch, because the loop below indexes slots 0 to 5
  // unchecked.
  ASSERT_EQ(memory.input_memory_size(), 6u);
  // A parent is the direct container, not the outermost one: slots 4 and 5 point to the array at
  // 3, and the array points to the tuple at 1. Top-level inputs have no parent.
  const std::optional<BytecodeAddress> parents[] = {std::nullopt, std::nullopt, iaddr(1), iaddr(1), iaddr(3), iaddr(3)};
  const LudraType types[] = {LudraType::new_integer(), tuple(LudraType::new_integer(), array(LudraType::new_integer(), 2)),
                             LudraType::new_integer(), array(LudraType::new_integer(), 2), LudraType::new_integer(),
                             LudraType::new_integer()};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pool.slots()[i].parent, parents[i]) << i;
    EXPECT_EQ(pool.slots()[i].ty, types[i]) << i;
  }
  std::vector<std::string> names;
  // Iterating the inputs visits the two top-level entries, although the pool holds six slots.
  for (const auto& e : memory.inputs()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  // Looking up an inner slot gives the input that owns it: 4 lies in the array at 3, which lies in
  // the tuple at 1, so the answer is "b" with its own address.
  auto inner = memory.input(iaddr(4));
  ASSERT_TRUE(inner);
  // Success alone does not rule out a null pointer, so both are checked before the double
  // dereference.
  ASSERT_NE(*inner, nullptr);
  EXPECT_EQ((*inner)->name, "b");
  EXPECT_EQ((*inner)->address, iaddr(1));
  EXPECT_EQ(*memory.memory_element_type(iaddr(3)), array(LudraType::new_integer(), 2));
  EXPECT_EQ(*memory.memory_element_type(iaddr(4)), LudraType::new_integer());
  // Only direct children are listed: the tuple gives 2 and 3, and the elements 4 and 5 appear when
  // the array itself is asked.
  EXPECT_EQ(*memory.inner_addresses(iaddr(1)), (std::vector<BytecodeAddress>{iaddr(2), iaddr(3)}));
  EXPECT_EQ(*memory.inner_addresses(iaddr(3)), (std::vector<BytecodeAddress>{iaddr(4), iaddr(5)}));
  // A scalar has no children, which is an empty list and not an error.
  EXPECT_TRUE(memory.inner_addresses(iaddr(0))->empty());
}

TEST(MemoryPoolTest, LookupFailures) {
  auto memory = two_inputs();
  // The pool ends at slot 5, so 6 is the first index past it.
  auto past = memory.input(iaddr(6));
  ASSERT_FALSE(past);
  EXPECT_EQ(to_string(past.error()), "out of memory BytecodeAddress(6, Input): element not found");
  // Index 0 exists among the inputs, so the address space alone causes this refusal, and the error
  // differs from the one for a missing slot.
  auto wrong_space = memory.input(BytecodeAddress(0, AddressType::Output));
  ASSERT_FALSE(wrong_space);
  EXPECT_EQ(to_string(wrong_space.error()), "illegal memory access");
  auto literal_inner = memory.inner_addresses(laddr(0));
  ASSERT_FALSE(literal_inner);
  EXPECT_EQ(to_string(literal_inner.error()), "illegal memory access");
  EXPECT_EQ(to_string(memory.memory_element_type(iaddr(9)).error()),
            "out of memory BytecodeAddress(9, Input): element not found");
}

TEST(MemoryPoolTest, InputsByName) {
  BytecodeMemory memory;
  ASSERT_TRUE(memory.add_input(input("x", array(LudraType::new_integer(), 0))));
  ASSERT_TRUE(memory.add_input(input("y", LudraType::new_integer())));
  ASSERT_TRUE(memory.add_input(input("y", LudraType::new_boolean())));
  EXPECT_EQ(memory.input_memory_size(), 3u);  // an empty array takes its own slot only
  EXPECT_TRUE(memory.inner_addresses(iaddr(0))->empty());
  // Both inputs named "y" were accepted, at slots 1 and 2, and the lookup by name gives the first
  // of them.
  EXPECT_EQ(memory.inputs_address("y"), iaddr(1));
  EXPECT_EQ(memory.inputs_address("z"), std::nullopt);
}

TEST(MemoryPoolTest, RefusesTypesBeyondTheSlotLimit) {
  BytecodeMemory memory;
  // This input occupies one slot, which makes the second size below fail: its kMaxPoolSlots - 1
  // elements plus the array's own slot plus this one come to kMaxPoolSlots + 1.
  ASSERT_TRUE(memory.add_input(input("a", LudraType::new_integer())));
  // The last type holds 2^32 times 2^32 integers. That is 2^64, which wraps to 0 in 64 bits, so an
  // unchecked product would pass for a small size.
  const LudraType huge[] = {
      array(LudraType::new_integer(), std::uint64_t{1} << 40),
      array(LudraType::new_integer(), kMaxPoolSlots - 1),  // one slot too many after "a"
      array(array(LudraType::new_integer(), std::uint64_t{1} << 32), std::uint64_t{1} << 32),  // count overflows
  };
  for (const auto& t : huge) {
    auto r = memory.add_input(input("big", t));
    ASSERT_FALSE(r) << t.to_string();
    EXPECT_EQ(r.error().kind(), BytecodeMemoryError::Kind::AddressCount);
    EXPECT_EQ(to_string(r.error()), "memory overflow");
  }
  // A refused input leaves nothing behind: after three failures the pool still holds just the slot
  // of "a".
  EXPECT_EQ(memory.input_memory_size(), 1u);
  EXPECT_EQ(memory.inputs_count(), 1u);
}

TEST(BytecodeMemoryTest, HeapAndLiterals) {
  BytecodeMemory memory;
  // An operation takes one heap address whatever its type. The array created at 1 reserves no room
  // for its elements, so the next operation gets 2 and not 4.
  EXPECT_EQ(memory.add_operation(bytecode::Random{{}, LudraType::new_secret_integer(), {}}), addr(0));
  EXPECT_EQ(memory.add_operation(bytecode::New{{}, array(LudraType::new_integer(), 2), {}}), addr(1));
  EXPECT_EQ(memory.add_operation(bytecode::Random{{}, LudraType::new_boolean(), {}}), addr(2));
  memory.add_literal({"ten", ludra_value::LiteralValue::new_integer(ludra_value::LudraInt(10)), LudraType::new_integer()});

  // One past the last operation, operation() succeeds with a null pointer, while the type and
  // child lookups report an error for the same address.
  EXPECT_EQ(*memory.operation(addr(3)), nullptr);
  EXPECT_EQ(to_string(memory.memory_element_type(addr(3)).error()),
            "out of memory BytecodeAddress(3, Heap): operation not found, trying to get element type");
  EXPECT_EQ(to_string(memory.inner_addresses(addr(3)).error()), "out of memory BytecodeAddress(3, Heap): operation not found");
  EXPECT_EQ(to_string(memory.operation(iaddr(0)).error()), "illegal memory access");
  EXPECT_EQ(*memory.memory_element_type(addr(2)), LudraType::new_boolean());
  // Children are derived from the type and the position alone: an array of 2 at address 1 gives 2
  // and 3, even though 2 belongs to the boolean Random and no operation sits at 3.
  EXPECT_EQ(*memory.inner_addresses(addr(1)), (std::vector<BytecodeAddress>{addr(2), addr(3)}));

  EXPECT_EQ(*memory.memory_element_type(laddr(0)), LudraType::new_integer());
  // Literals follow the same split: null from the direct lookup, an error from the type lookup.
  EXPECT_EQ(*memory.literal(laddr(1)), nullptr);
  EXPECT_EQ(to_string(memory.memory_element_type(laddr(1)).error()),
            "out of memory BytecodeAddress(1, Literals): literal not found");
  EXPECT_EQ(to_string(memory.literal(addr(0)).error()), "illegal memory access");
}

TEST(BytecodeMemoryTest, ChildrenAddressesNeverWrap) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The tuple at the maximum has no room for even its first child. The array at kMax - 2 has
  // children at kMax - 1 and kMax, which both fit, but stepping past the last one overflows, and
  // that too is refused.
  const struct {
    LudraType type;
    BytecodeAddress at;
  } cases[] = {
      {tuple(LudraType::new_integer(), LudraType::new_integer()), addr(kMax)},
      {array(LudraType::new_integer(), 2), addr(kMax - 2)},  // only the position after the last element passes
  };
  for (const auto& c : cases) {
    auto r = get_children_addresses(c.type, c.at);
    ASSERT_FALSE(r) << c.type.to_string();
    EXPECT_EQ(to_string(r.error()), "memory address overflow");
  }
  // From address 0 there is ample address room for 2^40 elements, so it is the size limit that
  // refuses here, with its own message.
  EXPECT_EQ(to_string(get_children_addresses(array(LudraType::new_integer(), std::uint64_t{1} << 40), addr(0)).error()),
            "memory overflow");
}

}  // namespace bytecode_memory_test
}  // namespace jit_compiler
