/*
 * Pins down how many memory slots a type needs, how addresses are advanced, printed, ordered and
 * encoded, and how parties and source references are carried over from the program model. An
 * address pairs an index with a memory area, and arithmetic on it gives an empty result once 64
 * bits no longer suffice. Expected texts and bytes are spelled out, so a change of wording,
 * variant order or encoding shows up here. The tests share no mutable state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "encoding/serialize.h"
#include "jit_compiler/address_count.h"
#include "jit_compiler/bytecode_address.h"
#include "jit_compiler/program_records.h"
#include "jit_compiler/protocol_address.h"

namespace jit_compiler {
namespace memory_addressing_test {

using Bytes = std::vector<std::uint8_t>;
using ludra_value::LudraType;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The factory's result is dereferenced unchecked, so this helper and the next one are only for
// types the factory accepts.
LudraType array(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
LudraType tuple(LudraType l, LudraType r) { return *LudraType::new_tuple(std::move(l), std::move(r)); }

TEST(AddressCountTest, SlotsOfTypes) {
  struct Case {
    const char* label;
    LudraType type;
    std::uint64_t slots;
    // Counts one slot for the value itself and one per direct part, without expanding nested
    // parts.
    std::uint64_t result_slots;
  };
  // A compound takes one slot of its own plus all slots of its parts: three arrays of 2 need 1 + 3
  // * (1 + 2) = 10, while their direct parts alone give 1 + 3 = 4. An empty array still keeps its
  // own slot.
  const Case cases[] = {
      {"scalar", LudraType::new_secret_integer(), 1, 1},
      {"empty array", array(LudraType::new_integer(), 0), 1, 1},
      {"array of 3", array(LudraType::new_integer(), 3), 4, 4},
      {"tuple of scalar and array of 3", tuple(LudraType::new_integer(), array(LudraType::new_integer(), 3)), 6, 3},
      {"array of 3 arrays of 2", array(array(LudraType::new_integer(), 2), 3), 10, 4},
      {"array of 5 tuples", array(tuple(LudraType::new_boolean(), LudraType::new_integer()), 5), 16, 6},
  };
  for (const auto& c : cases) {
    auto n = address_count(c.type);
    ASSERT_TRUE(n) << c.label;
    EXPECT_EQ(*n, c.slots) << c.label;
    EXPECT_EQ(result_element_address_count(c.type), c.result_slots) << c.label;
  }
}

TEST(AddressCountTest, OverflowIsRefused) {
  // The first case already overflows in the product, 2^32 * (2^32 + 1). In the last one the array
  // alone just fits, 1 + (2^64 - 2), and the tuple's other slots push the sum over.
  const LudraType cases[] = {
      array(array(LudraType::new_integer(), std::uint64_t{1} << 32), std::uint64_t{1} << 32),
      array(LudraType::new_integer(), kMax),  // 1 + (2^64 - 1) slots
      tuple(array(LudraType::new_integer(), kMax - 1), LudraType::new_integer()),
  };
  for (const auto& t : cases) {
    auto n = address_count(t);
    ASSERT_FALSE(n) << t.to_string();
    EXPECT_EQ(to_string(n.error()), "memory overflow");
    EXPECT_EQ(to_string(BytecodeMemoryError(n.error())), "memory overflow");
  }
}

TEST(BytecodeAddressTest, ArithmeticAndTexts) {
  BytecodeAddress a(5, AddressType::Heap);
  EXPECT_EQ(to_string(a), "addr(5)");
  EXPECT_EQ(debug_string(a), "BytecodeAddress(5, Heap)");
  EXPECT_EQ(to_string(BytecodeAddress()), "addr(0)");
  EXPECT_EQ(to_string(BytecodeAddress(2, AddressType::Literals)), "laddr(2)");
  EXPECT_EQ(to_string(BytecodeAddress(1, AddressType::Output)), "oaddr(1)");
  EXPECT_EQ(*a.advance(0), a);
  EXPECT_EQ(*a.next(), BytecodeAddress(6, AddressType::Heap));
  // Only the area changes here; the index stays 3.
  EXPECT_EQ(BytecodeAddress(3, AddressType::Input).as_heap(), BytecodeAddress(3, AddressType::Heap));
  EXPECT_EQ(static_cast<std::uint64_t>(BytecodeAddress(9, AddressType::Input)), 9u);

  BytecodeAddress top(kMax, AddressType::Input);
  auto next = top.next();
  ASSERT_FALSE(next);
  EXPECT_EQ(to_string(next.error()), "memory address overflow");
  // 10 + (kMax - 9) is one past the largest index, whereas 10 + (kMax - 10) lands exactly on it
  // and must still be accepted.
  EXPECT_FALSE(BytecodeAddress(10, AddressType::Heap).advance(kMax - 9));
  EXPECT_TRUE(BytecodeAddress(10, AddressType::Heap).advance(kMax - 10));

  auto oom = BytecodeMemoryError::out_of_memory("element not found", BytecodeAddress(0, AddressType::Input));
  EXPECT_EQ(to_string(oom), "out of memory BytecodeAddress(0, Input): element not found");
  EXPECT_EQ(debug_string(oom), "OutOfMemory(\"element not found\", BytecodeAddress(0, Input))");
  EXPECT_EQ(debug_string(BytecodeMemoryError(AddressCountError{})), "AddressCount(MemoryOverflow)");

  // Equality has to take the area into account: with the index alone, these two addresses would
  // collapse into one entry.
  std::unordered_set<BytecodeAddress> seen{BytecodeAddress(1, AddressType::Heap), BytecodeAddress(1, AddressType::Input)};
  EXPECT_EQ(seen.size(), 2u);
}

template <class Config, class T>
Bytes wire(const T& v) {
  auto out = encoding::serialize<Config>(v);
  EXPECT_TRUE(out);
  return out ? *out : Bytes{};
}

TEST(ProtocolAddressTest, WireForms) {
  using A = encoding::ConfigA;
  // The area travels as a one-byte variant index, so reordering the enum would change the format.
  // Index 4, tried below, is the first one without a variant.
  for (std::uint8_t i = 0; i < 4; ++i) {
    auto t = encoding::deserialize<A, AddressType>(Bytes{i});
    ASSERT_TRUE(t);
    EXPECT_EQ(static_cast<std::uint8_t>(*t), i);
  }
  auto bad_type = encoding::deserialize<A, AddressType>(Bytes{4});
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().to_string(), "invalid value: integer `4`, expected variant index 0 <= i < 4");

  struct Case {
    ProtocolAddress address;
    Bytes bytes;
  };
  // ConfigA writes a small index as a single byte and a larger one as a marker followed by 2, 4 or
  // 8 little-endian bytes: 300 is 0x012C, hence FB 2C 01. The area's byte comes last.
  const Case cases[] = {
      {ProtocolAddress(), {0x00, 0x02}},
      {ProtocolAddress(5, AddressType::Heap), {0x05, 0x02}},
      {ProtocolAddress(300, AddressType::Input), {0xFB, 0x2C, 0x01, 0x00}},
      {ProtocolAddress(70000, AddressType::Literals), {0xFC, 0x70, 0x11, 0x01, 0x00, 0x03}},
      {ProtocolAddress(kMax, AddressType::Output), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire<A>(c.address), c.bytes) << debug_string(c.address);
    auto back = encoding::deserialize<A, ProtocolAddress>(c.bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.address);
    auto in_c = wire<encoding::ConfigC>(c.address);
    auto back_c = encoding::deserialize<encoding::ConfigC, ProtocolAddress>(in_c);
    ASSERT_TRUE(back_c);
    EXPECT_EQ(*back_c, c.address);
  }
  // ConfigC uses fixed widths instead: eight bytes for the index and four for the area, both
  // little-endian.
  EXPECT_EQ(wire<encoding::ConfigC>(ProtocolAddress(5, AddressType::Heap)),
            (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0}));

  // The index 5 decodes, then the area fails; in the input after it the bytes end before any area
  // is read.
  auto bad = encoding::deserialize<A, ProtocolAddress>(Bytes{0x05, 0x04});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  auto short_input = encoding::deserialize<A, ProtocolAddress>(Bytes{0x05});
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().to_string(), "io error: unexpected end of input");
}

TEST(ProtocolAddressTest, OrderArithmeticAndTexts) {
  // The index decides first and the area only breaks ties. Input has the lowest variant, so
  // sorting by area first would put it in front.
  std::vector<ProtocolAddress> v{{2, AddressType::Input}, {1, AddressType::Literals}, {1, AddressType::Heap}};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<ProtocolAddress>{{1, AddressType::Heap}, {1, AddressType::Literals}, {2, AddressType::Input}}));

  EXPECT_EQ(to_string(ProtocolAddress()), "addr(0)");
  EXPECT_EQ(to_string(ProtocolAddress(0, AddressType::Input)), "iaddr(0)");
  EXPECT_EQ(debug_string(ProtocolAddress(5, AddressType::Heap)), "ProtocolAddress(5, Heap)");
  ProtocolAddress from_bytecode(BytecodeAddress(4, AddressType::Literals));
  EXPECT_EQ(to_string(from_bytecode), "laddr(4)");
  EXPECT_EQ(to_string(from_bytecode.as_heap()), "addr(4)");
  EXPECT_EQ(*ProtocolAddress(7, AddressType::Heap).advance(3), ProtocolAddress(10, AddressType::Heap));

  auto next = ProtocolAddress(kMax, AddressType::Heap).next();
  ASSERT_FALSE(next);
  EXPECT_EQ(to_string(next.error()), "memory address overflow");
  EXPECT_EQ(debug_string(next.error()), "Overflow");
}

TEST(ProgramRecordsTest, CopiedFromTheProgramModel) {
  compiler_backend::Party party{"dealer", compiler_backend::SourceRefIndex(7)};
  auto copy = Party::from(party);
  EXPECT_EQ(copy.name, "dealer");
  EXPECT_EQ(copy.source_ref_index.value, 7u);
  // A filled-in source reference converts to a record equal to the default one, so its file and
  // positions do not take part in the comparison.
  EXPECT_EQ(SourceRef::from(compiler_backend::SourceRef{"f.py", 1, 2, 3}), SourceRef{});
  auto bytes = wire<encoding::ConfigA>(copy);
  // The name is preceded by its length, 6, and the source reference index follows as one byte.
  EXPECT_EQ(bytes, (Bytes{6, 'd', 'e', 'a', 'l', 'e', 'r', 7}));
  auto back = encoding::deserialize<encoding::ConfigA, Party>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, copy);
}

}  // namespace memory_addressing_test
}  // namespace jit_compiler
