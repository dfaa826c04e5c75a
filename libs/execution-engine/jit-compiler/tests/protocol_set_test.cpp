/*
 * Checks the set of protocol records and the Protocol variant that wraps them: names, execution
 * line, preprocessing needs, text, dependencies and conversions. Most checks build records at
 * their defaults and set only the fields that matter. Several go through both the wrapper's method
 * and the free function on the bare record, which have to agree. The kind's number, its place in
 * the variant and its place in the name list are treated as one index.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jit_compiler/protocol.h"

namespace jit_compiler::protocols {
namespace protocol_set_test {

ProtocolAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }
ProtocolAddress iaddr(std::uint64_t i) { return {i, AddressType::Input}; }

// One protocol of every kind, each record at its defaults.
std::vector<Protocol> one_of_each() {
  // Expands over the variant's alternatives in declaration order, so position i holds alternative
  // i and a newly added alternative is included without an edit here. Every record must be default
  // constructible.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::vector<Protocol> all;
    (all.emplace_back(std::variant_alternative_t<I, Protocol::Variant>{}), ...);
    return all;
  }(std::make_index_sequence<std::variant_size_v<Protocol::Variant>>{});
}

TEST(ProtocolSetTest, NamesAndList) {
  const auto list = Protocol::list();
  // Adding or removing a protocol changes this count, the two set sizes below and possibly the
  // fixed positions 34 and 35.
  ASSERT_EQ(list.size(), 39u);
  EXPECT_EQ(list.front(), "Addition");
  EXPECT_EQ(list[34], "NewArray");
  EXPECT_EQ(list[35], "NewTuple");
  EXPECT_EQ(list.back(), "InnerProductPublic");
  const auto all = one_of_each();
  std::set<std::string_view> names, tags;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i].kind()), i);
    EXPECT_EQ(all[i].variant_name(), list[i]);
    // Only these two records carry a Protocol suffix in name(); variant_name() and the list leave
    // it out.
    if (i == 34) {
      EXPECT_EQ(all[i].name(), "NewArrayProtocol");
    } else if (i == 35) {
      EXPECT_EQ(all[i].name(), "NewTupleProtocol");
    } else {
      EXPECT_EQ(all[i].name(), list[i]);
    }
    // Sets drop duplicates, so reaching 39 entries proves that no two kinds share a name or a tag.
    names.insert(all[i].name());
    tags.insert(kind_info(all[i].kind()).tag);
  }
  EXPECT_EQ(names.size(), 39u);
  EXPECT_EQ(tags.size(), 39u);
  EXPECT_EQ(name(DivisionIntegerSecretDividendPublicDivisor{}), "DivisionIntegerSecretDividendPublicDivisor");
  EXPECT_EQ(name(NewArrayProtocol{}), "NewArrayProtocol");
}

TEST(ProtocolSetTest, LinesAndRequirements) {
  std::size_t online = 0;
  std::size_t without = 0;
  for (const auto& p : one_of_each()) {
    online += p.execution_line() ? 1 : 0;
    without += p.runtime_requirements().empty() ? 1 : 0;
  }
  // The 28 kinds without requirements leave 39 - 28 = 11, which is the number of rows in the table
  // below. A protocol that gains a requirement needs a row there and a new count here.
  EXPECT_EQ(online, 16u);
  EXPECT_EQ(without, 28u);

  using R = RuntimeRequirementType;
  const std::pair<Protocol, R> needs[] = {
      {DivisionIntegerSecretDivisor{}, R::DivisionIntegerSecret},
      {ModuloIntegerSecretDivisor{}, R::DivisionIntegerSecret},
      {DivisionIntegerSecretDividendPublicDivisor{}, R::Modulo},
      {ModuloIntegerSecretDividendPublicDivisor{}, R::Modulo},
      {RightShiftShares{}, R::Trunc},
      {TruncPr{}, R::TruncPr},
      {ParticleToShare{}, R::Lambda},
      {ShareToParticle{}, R::ShareToParticle},
      {EqualsSecret{}, R::EqualsIntegerSecret},
      {LessThanShares{}, R::Compare},
      {PublicOutputEquality{}, R::PublicOutputEquality},
  };
  // One instance asks for exactly one element of one kind; scaling to a whole program is not part
  // of this list.
  for (const auto& [p, kind] : needs) {
    const auto list = p.runtime_requirements();
    ASSERT_EQ(list.size(), 1u) << p.name();
    EXPECT_EQ(list[0].first, kind) << p.name();
    EXPECT_EQ(list[0].second, 1u) << p.name();
  }
  // Having an execution line does not imply a requirement: these five have the first and not the
  // second.
  for (const Protocol& p : {Protocol(MultiplicationShares{}), Protocol(IfElse{}), Protocol(Random{}),
                            Protocol(Reveal{}), Protocol(InnerProductShares{})}) {
    EXPECT_TRUE(p.execution_line()) << p.name();
    EXPECT_TRUE(p.runtime_requirements().empty()) << p.name();
  }
  for (const Protocol& p : {Protocol(MultiplicationParticles{}), Protocol(MultiplicationSharePublic{}),
                            Protocol(LeftShiftShares{}), Protocol(IfElsePublicCond{}), Protocol(IfElsePublicBranches{})}) {
    EXPECT_FALSE(p.execution_line()) << p.name();
  }
  EXPECT_TRUE(execution_line(RightShiftShares{}));
}

TEST(ProtocolSetTest, TextForms) {
  // The address stays at its default, which is why the expected text starts with addr(0); the
  // modulo record below does the same.
  Random random;
  random.ty = LudraType::new_shamir_share_integer();
  ParticleToShare p2s;
  p2s.address = addr(4);
  p2s.ty = LudraType::new_shamir_share_integer();
  p2s.operand = addr(2);
  Reveal reveal;
  reveal.address = addr(5);
  reveal.ty = LudraType::new_integer();
  reveal.operand = addr(4);
  IfElse if_else;
  if_else.address = addr(6);
  if_else.ty = LudraType::new_shamir_share_integer();
  if_else.condition = addr(2);
  if_else.arg_0 = iaddr(0);
  if_else.arg_1 = iaddr(1);
  NewTupleProtocol tuple;
  tuple.address = addr(9);
  tuple.ty = *LudraType::new_tuple(LudraType::new_integer(), LudraType::new_shamir_share_integer());
  tuple.left = addr(7);
  tuple.right = iaddr(0);
  NewArrayProtocol array;
  array.address = addr(5);
  array.ty = *LudraType::new_array(LudraType::new_shamir_share_integer(), 2);
  array.elements = {addr(3), addr(4)};
  // Only the elements are cleared while the type still says size 2. The expected text is NEWA [],
  // so the printed list follows the elements and not the type.
  NewArrayProtocol empty = array;
  empty.elements.clear();
  Addition addition;
  addition.address = addr(3);
  addition.ty = LudraType::new_shamir_share_integer();
  addition.left = iaddr(0);
  addition.right = iaddr(1);
  ModuloIntegerSecretDivisor mods;
  mods.ty = LudraType::new_shamir_share_integer();
  mods.left = iaddr(0);
  mods.right = addr(1);

  // Some operation names are printed in quotes and others bare, and array elements are quoted one
  // by one. The array row needs the x delimiter because its text contains a parenthesis followed
  // by a quote, which would end a plain raw string.
  const std::pair<Protocol, std::string> cases[] = {
      {random, "addr(0) - rty(ShamirShareInteger) = RANDOM"},
      {p2s, "addr(4) - rty(ShamirShareInteger) = P2S addr(2)"},
      {reveal, R"(addr(5) - rty(Integer) = "REV" addr(4))"},
      {if_else, R"(addr(6) - rty(ShamirShareInteger) = "IFELSE" addr(2) iaddr(0) iaddr(1))"},
      {tuple, "addr(9) - rty(Tuple (Integer, ShamirShareInteger)) = NEWT (addr(7), iaddr(0))"},
      {array, R"x(addr(5) - rty(Array [ShamirShareInteger:2]) = NEWA ["addr(3)", "addr(4)"])x"},
      {empty, "addr(5) - rty(Array [ShamirShareInteger:2]) = NEWA []"},
      {addition, R"(addr(3) - rty(ShamirShareInteger) = "ADD" iaddr(0) iaddr(1))"},
      {mods, R"(addr(0) - rty(ShamirShareInteger) = "MODS" iaddr(0) addr(1))"},
  };
  for (const auto& [p, text] : cases) {
    EXPECT_EQ(p.to_string(), text);
  }
  EXPECT_EQ(to_string(array), R"x(addr(5) - rty(Array [ShamirShareInteger:2]) = NEWA ["addr(3)", "addr(4)"])x");
  EXPECT_EQ(to_string(if_else), R"(addr(6) - rty(ShamirShareInteger) = "IFELSE" addr(2) iaddr(0) iaddr(1))");

  // Dependencies come in operand order, the condition before both branches, and keep whether an
  // address is heap or input. Random has no operands and so yields none.
  EXPECT_TRUE(Protocol(random).dependencies().empty());
  EXPECT_EQ(Protocol(if_else).dependencies(), (std::vector<ProtocolAddress>{addr(2), iaddr(0), iaddr(1)}));
  EXPECT_EQ(Protocol(array).dependencies(), (std::vector<ProtocolAddress>{addr(3), addr(4)}));
  EXPECT_EQ(Protocol(tuple).dependencies(), (std::vector<ProtocolAddress>{addr(7), iaddr(0)}));
  TruncPr trunc;
  trunc.left = addr(1);
  trunc.right = iaddr(2);
  EXPECT_EQ(Protocol(trunc).dependencies(), (std::vector<ProtocolAddress>{addr(1), iaddr(2)}));
}

TEST(ProtocolSetTest, AddressesAndConversions) {
  Addition addition;
  addition.ty = LudraType::new_integer();
  addition.source_ref_index = SourceRefIndex{6};
  addition.left = iaddr(0);
  addition.right = iaddr(1);
  // The second call replaces the first, so 13 remains; type, operands and source reference index
  // must survive both.
  Protocol p = Protocol(addition).with_address(addr(12)).with_address(addr(13));
  EXPECT_EQ(p.to_string(), R"(addr(13) - rty(Integer) = "ADD" iaddr(0) iaddr(1))");
  EXPECT_EQ(p.source_ref_index(), SourceRefIndex{6});
  // The conversion consumes p, so the checks on p itself have to come before it.
  auto back = std::move(p).into<Addition>();
  ASSERT_TRUE(back);
  EXPECT_EQ(address(*back), addr(13));
  EXPECT_EQ(back->left, iaddr(0));

  // Each conversion returns a different result type. Reducing them to an optional error lets them
  // share one table, with an empty value meaning that the conversion succeeded.
  auto error_of = [](auto result) -> std::optional<VariantConversionError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // Both sides of the message use the variant name, so NewTupleProtocol appears as NewTuple and
  // NewArrayProtocol as NewArray.
  const std::pair<std::optional<VariantConversionError>, const char*> failures[] = {
      {error_of(Protocol(NewTupleProtocol{}).into<InnerProductPublic>()),
       "Tried to convert variant NewTuple to InnerProductPublic"},
      {error_of(Protocol(NewArrayProtocol{}).into<Reveal>()), "Tried to convert variant NewArray to Reveal"},
      {error_of(Protocol(Addition{}).into<Not>()), "Tried to convert variant Addition to Not"},
      {error_of(Protocol(Reveal{}).into<NewArrayProtocol>()), "Tried to convert variant Reveal to NewArray"},
  };
  for (const auto& [result, text] : failures) {
    // Stops before the dereference below if a conversion that should fail went through.
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(to_string(*result), text);
  }
}

}  // namespace protocol_set_test
}  // namespace jit_compiler::protocols
