/*
 * Pins the list of type kinds: their names, numeric order, split into primitive and compound, and
 * the double-ended iterator over them. The iterator hands out kinds from either end and tracks how
 * many remain, so the tests mix front and back calls and check the remaining length. The last test
 * ties kinds back to LudraType, where a compound reports its outermost kind only.
 */
#include "ludra_value/ludra_type_kind.h"

#include <gtest/gtest.h>

#include "ludra_value/ludra_type.h"

namespace ludra_value {
namespace ludra_type_kind_test {

TEST(LudraTypeKind, NamesInOrder) {
  // The order matters as much as the spelling: the position in this list is the kind's numeric
  // index, which kind_from_index relies on below.
  const std::vector<std::string> expected = {"Integer",
                                             "UnsignedInteger",
                                             "Boolean",
                                             "SecretInteger",
                                             "SecretUnsignedInteger",
                                             "SecretNonZeroInteger",
                                             "SecretNonZeroUnsignedInteger",
                                             "SecretBoolean",
                                             "SecretBlob",
                                             "ShamirShareInteger",
                                             "ShamirShareUnsignedInteger",
                                             "ShamirShareBoolean",
                                             "ShamirParticleInteger",
                                             "ShamirParticleUnsignedInteger",
                                             "Array",
                                             "Tuple"};
  std::vector<std::string> names;
  LudraTypeKindIter it;
  while (auto k = it.next()) names.emplace_back(to_string(*k));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(fmt::format("{}", LudraTypeKind::ShamirParticleUnsignedInteger), "ShamirParticleUnsignedInteger");
  for (std::uint32_t i = 0; i < 16; ++i) {
    ASSERT_TRUE(kind_from_index(i));
    EXPECT_EQ(static_cast<std::uint32_t>(*kind_from_index(i)), i);
    // Indices 0 to 13 are primitive; 14 is Array and 15 is Tuple. A new primitive placed after
    // them would break this comparison.
    EXPECT_EQ(is_primitive_kind(*kind_from_index(i)), i < 14);
  }
  EXPECT_FALSE(kind_from_index(16));
}

TEST(LudraTypeKind, IteratorFromBothEnds) {
  LudraTypeKindIter it;
  EXPECT_EQ(it.len(), 16u);
  EXPECT_EQ(it.next_back(), LudraTypeKind::Tuple);
  EXPECT_EQ(it.next(), LudraTypeKind::Integer);

  LudraTypeKindIter both;
  for (int i = 0; i < 3; ++i) both.next();
  for (int i = 0; i < 2; ++i) both.next_back();
  // Three taken from the front and two from the back leave 16 - 5 = 11.
  EXPECT_EQ(both.len(), 11u);
  EXPECT_EQ(both.debug_string(), "LudraTypeKindIter { len: 11 }");
  LudraTypeKindIter copy = both;
  EXPECT_EQ(copy.next(), LudraTypeKind::SecretInteger);
  // Advancing the copy first must not move the original, so both yield index 3.
  EXPECT_EQ(both.next(), LudraTypeKind::SecretInteger);

  // Front and back meet without overlap.
  LudraTypeKindIter meet;
  std::size_t taken = 0;
  while (true) {
    auto a = meet.next();
    auto b = meet.next_back();
    taken += static_cast<std::size_t>(a.has_value()) + static_cast<std::size_t>(b.has_value());
    // Eight rounds hand out all 16 kinds, two at a time, and the ninth finds both ends empty.
    if (!a || !b) break;
  }
  EXPECT_EQ(taken, 16u);
  EXPECT_EQ(meet.len(), 0u);
  EXPECT_FALSE(meet.next());

  // The index is zero-based, so 15 reaches the last kind and 16 runs off the end.
  EXPECT_EQ(LudraTypeKindIter().nth(15), LudraTypeKind::Tuple);
  EXPECT_FALSE(LudraTypeKindIter().nth(16));
  LudraTypeKindIter skip;
  EXPECT_EQ(skip.nth(2), LudraTypeKind::Boolean);
  // nth(2) consumes the two skipped kinds as well as the one it returns: 16 - 3 = 13.
  EXPECT_EQ(skip.len(), 13u);
}

TEST(LudraTypeKind, KindOfType) {
  auto a = LudraType::new_array(LudraType::new_integer(), 3).value();
  auto b = LudraType::new_array(
               LudraType::new_tuple(LudraType::new_boolean(), LudraType::new_boolean()).value(), 0)
               .value();
  EXPECT_EQ(a.to_type_kind(), LudraTypeKind::Array);
  // The element type and size differ, yet the kind is the same, so equal kinds don't imply equal
  // types.
  EXPECT_EQ(a.to_type_kind(), b.to_type_kind());
  EXPECT_EQ(LudraType::new_shamir_share_boolean().to_type_kind(), LudraTypeKind::ShamirShareBoolean);
  for (auto k : all_type_kinds()) {
    auto t = LudraType::new_primitive(k);
    // Array and Tuple are refused because a kind alone doesn't say what they contain.
    EXPECT_EQ(t.has_value(), is_primitive_kind(k));
    if (t) {
      EXPECT_EQ(t->kind(), k);
    }
  }
}

}  // namespace ludra_type_kind_test
}  // namespace ludra_value
