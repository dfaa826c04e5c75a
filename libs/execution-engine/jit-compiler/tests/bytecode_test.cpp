/*
 * Pins down the text form, type, address and conversions of bytecode operations, inputs, outputs
 * and literals. An Operation wraps one of several record types, and the tests build it implicitly
 * from a record, then read it through the wrapper or convert it back with into. Conversion to a
 * different record fails with an error naming both variants. Expected strings are compared
 * exactly, so a change to the printed form must be made here as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "jit_compiler/bytecode.h"

namespace jit_compiler::bytecode {
namespace bytecode_test {

BytecodeAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }
BytecodeAddress iaddr(std::uint64_t i) { return {i, AddressType::Input}; }
BytecodeAddress laddr(std::uint64_t i) { return {i, AddressType::Literals}; }
// The expected texts below never show this index, so its value has no effect on them.
const SourceRefIndex kSrc{3};

TEST(BytecodeTest, TextForms) {
  const LudraType array3 = *LudraType::new_array(LudraType::new_secret_integer(), 3);
  struct Case {
    Operation op;
    const char* text;
  };
  // The result address comes last in a record but first in the text. Cast carries two types: the
  // first is printed as rty, the second, its target, as ty after the operand.
  const Case cases[] = {
      {Addition{kSrc, LudraType::new_secret_integer(), addr(1), addr(3), addr(4)},
       "addr(4) rty(SecretInteger) = Addition addr(1) addr(3)"},
      {PublicOutputEquality{kSrc, LudraType::new_boolean(), addr(1), iaddr(3), addr(2)},
       "addr(2) rty(Boolean) = PublicOutputEquality addr(1) iaddr(3)"},
      {Random{kSrc, LudraType::new_secret_boolean(), addr(2)}, "addr(2) rty(SecretBoolean) = Random"},
      {New{kSrc, array3, addr(1)}, "addr(1) rty(Array [SecretInteger:3]) = New"},
      {Load{kSrc, LudraType::new_secret_integer(), iaddr(0), addr(0)}, "addr(0) rty(SecretInteger) = Load iaddr(0)"},
      {LiteralRef{kSrc, LudraType::new_integer(), laddr(0), addr(5)}, "addr(5) rty(Integer) = LiteralRef laddr(0)"},
      {Get{kSrc, LudraType::new_integer(), addr(2), addr(6)}, "addr(6) rty(Integer) = Get addr(2)"},
      {ShareToParticle{kSrc, LudraType::new_shamir_particle_integer(), addr(1), addr(7)},
       "addr(7) rty(ShamirParticleInteger) = ShareToParticle addr(1)"},
      {IfElse{kSrc, LudraType::new_secret_integer(), addr(6), addr(7), addr(8), addr(9)},
       "addr(9) rty(SecretInteger) = IfElse addr(6) addr(7) addr(8)"},
      {Cast{kSrc, LudraType::new_integer(), LudraType::new_unsigned_integer(), addr(1), addr(3)},
       "addr(3) rty(Integer) = Cast addr(1), ty(UnsignedInteger)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.op.to_string(), c.text);
    // The record's own text must match the wrapper's. Visiting calls the overload for the concrete
    // type held.
    std::visit([&](const auto& r) { EXPECT_EQ(to_string(r), c.text); }, c.op.record());
  }
}

TEST(BytecodeTest, CastReportsItsTargetType) {
  const Operation op = Cast{kSrc, LudraType::new_integer(), LudraType::new_unsigned_integer(), addr(1), addr(3)};
  // ty() gives the second type of the record, the target, although the text form prints the first
  // one as rty.
  EXPECT_EQ(op.ty(), LudraType::new_unsigned_integer());
}

TEST(BytecodeTest, ElementsPlaceholderAddressesAndText) {
  auto input = Input::create(4, "a", LudraType::new_secret_integer(), kSrc);
  // A new element gets index 0 in its own address space as a placeholder. The real position is set
  // later through with_address, as done for the input below.
  EXPECT_EQ(input.address, iaddr(0));
  EXPECT_EQ(input.party, 4u);
  auto output = Output::create(1, "out", addr(4), LudraType::new_secret_integer(), kSrc);
  EXPECT_EQ(output.address, BytecodeAddress(0, AddressType::Output));
  EXPECT_EQ(to_string(input), "iaddr(0) rty(SecretInteger) = Input(a)");
  EXPECT_EQ(to_string(output), "oaddr(0) rty(SecretInteger) = Output(out) addr(4)");
  // The input is moved from here, so it must not be read after this line.
  EXPECT_EQ(to_string(with_address(std::move(input), iaddr(2))), "iaddr(2) rty(SecretInteger) = Input(a)");

  const Literal ten{"ten", ludra_value::LiteralValue::new_integer(ludra_value::LudraInt(10)), LudraType::new_integer()};
  // The first check ties the value part to debug_string; the second fixes the actual characters,
  // so a change in debug_string itself is noticed too. A literal's text carries no address.
  EXPECT_EQ(to_string(ten), "rty(Integer) = Literal(ten) val(" + ludra_value::debug_string(ten.value) + ")");
  EXPECT_EQ(to_string(ten), "rty(Integer) = Literal(ten) val(Integer(10))");
}

TEST(BytecodeTest, WithAddressChangesOnlyTheAddress) {
  Operation op = Addition{kSrc, LudraType::new_secret_integer(), addr(1), addr(3), addr(0)};
  // with_address is called on an rvalue and returns the changed operation, so the result has to be
  // assigned back.
  op = std::move(op).with_address(addr(7));
  EXPECT_EQ(op.kind(), OperationKind::Addition);
  EXPECT_EQ(op.address(), addr(7));
  EXPECT_EQ(op.to_string(), "addr(7) rty(SecretInteger) = Addition addr(1) addr(3)");
}

TEST(BytecodeTest, ConversionToRecord) {
  // into is called on a temporary and hands out the record by value, wrapped in a result that must
  // be checked first.
  auto get = Operation(Get{kSrc, LudraType::new_integer(), addr(2), addr(6)}).into<Get>();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->source, addr(2));
  EXPECT_EQ(get->address, addr(6));

  struct Case {
    Operation op;
    // The conversions return different record types. Hiding them behind one function signature
    // with a void result lets them share a table.
    std::function<platform::Result<void, VariantConversionError>(Operation)> convert;
    const char* text;
  };
  // The target type is passed as a type_identity value so that R can be deduced from an ordinary
  // call. The inner lambda drops a converted record and forwards just the error.
  auto as = []<class R>(std::type_identity<R>) {
    return [](Operation op) -> platform::Result<void, VariantConversionError> {
      auto r = std::move(op).into<R>();
      if (!r) return platform::fail(r.error());
      return {};
    };
  };
  // LiteralRef appears as "Literal" in the messages, both as the source and as the target: the
  // variant name differs from the record's name here.
  const Case cases[] = {
      {Get{kSrc, LudraType::new_integer(), addr(2), addr(6)}, as(std::type_identity<Load>{}),
       "Tried to convert variant Get to Load"},
      {LiteralRef{kSrc, LudraType::new_integer(), laddr(0), addr(1)}, as(std::type_identity<Equals>{}),
       "Tried to convert variant Literal to Equals"},
      {Addition{kSrc, LudraType::new_integer(), addr(0), addr(0), addr(1)}, as(std::type_identity<Not>{}),
       "Tried to convert variant Addition to Not"},
      {Not{kSrc, LudraType::new_boolean(), addr(0), addr(1)}, as(std::type_identity<LiteralRef>{}),
       "Tried to convert variant Not to Literal"},
  };
  for (const auto& c : cases) {
    // The table is const, so the operation is copied into the call, and the conversion consumes
    // the copy.
    auto r = c.convert(c.op);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(to_string(r.error()), c.text);
  }
}

// A kind out of range (what a record lost to an exception reports) is named, never read past the
// table of names.
TEST(BytecodeTest, NamesAKindOutOfRange) {
  EXPECT_EQ(variant_name(OperationKind::Addition), "Addition");
  // The last valid kind is the count minus one and must match the last name, which shows that the
  // table and the enum have the same length.
  EXPECT_EQ(variant_name(static_cast<OperationKind>(kOperationKindCount - 1)), kOperationVariantNames.back());
  // The count itself is the first value past the table, so an off-by-one in the bounds check would
  // show up there.
  for (const std::size_t raw : {kOperationKindCount, std::size_t{255}}) {
    EXPECT_EQ(variant_name(static_cast<OperationKind>(raw)), "Unknown") << raw;
  }
}

}  // namespace bytecode_test
}  // namespace jit_compiler::bytecode
