/*
 * Tests LudraType, the tree of arrays and tuples over primitive leaves: its text, depth limit,
 * flattening, secrecy, mapping between user and internal forms, and value semantics. Most tests
 * build types through the checked constructors, which cap nesting at 100 levels. The last test
 * goes around that cap with a million levels, to show that the tree walks don't use the call
 * stack. Short helpers keep the expected trees readable, and they unwrap results, so they suit
 * valid types only.
 */
#include "ludra_value/ludra_type.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace ludra_value {
namespace ludra_type_test {

LudraType arr(LudraType inner, std::uint64_t size) { return LudraType::new_array(std::move(inner), size).value(); }
LudraType tup(LudraType l, LudraType r) { return LudraType::new_tuple(std::move(l), std::move(r)).value(); }
LudraType I() { return LudraType::new_integer(); }
LudraType B() { return LudraType::new_boolean(); }
LudraType SI() { return LudraType::new_secret_integer(); }

// A chain of `levels` arrays around an integer (depth levels + 1), built without the depth check.
LudraType unchecked_chain(std::size_t levels) {
  LudraType t = I();
  // Each pass wraps the chain built so far, so the integer stays innermost; the size of 1 shows up
  // later in the expected text length.
  for (std::size_t i = 0; i < levels; ++i) t = detail::TypeAccess::array(std::move(t), 1);
  return t;
}

TEST(LudraType, TextAndDebugForms) {
  struct Case {
    LudraType type;
    std::string text;
    std::string debug;
  };
  std::vector<Case> cases;
  cases.push_back({LudraType::new_secret_integer(), "SecretInteger", "SecretInteger"});
  cases.push_back({arr(I(), 3), "Array [Integer:3]", "Array { inner_type: Integer, size: 3 }"});
  cases.push_back({arr(SI(), 3), "Array [SecretInteger:3]", "Array { inner_type: SecretInteger, size: 3 }"});
  cases.push_back({tup(I(), arr(B(), 2)), "Tuple (Integer, Array [Boolean:2])",
                   "Tuple { left_type: Integer, right_type: Array { inner_type: Boolean, size: 2 } }"});
  cases.push_back({arr(tup(I(), LudraType::new_secret_blob()), 2), "Array [Tuple (Integer, SecretBlob):2]",
                   "Array { inner_type: Tuple { left_type: Integer, right_type: SecretBlob }, size: 2 }"});
  // An empty array still prints its element type, so no type information is lost in the text.
  cases.push_back({arr(I(), 0), "Array [Integer:0]", "Array { inner_type: Integer, size: 0 }"});
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.type), c.text);
    EXPECT_EQ(c.type.debug_string(), c.debug);
  }
}

TEST(LudraType, RecursionDepth) {
  EXPECT_EQ(I().recursion_depth(), 1u);
  EXPECT_EQ(arr(I(), 3).recursion_depth(), 2u);
  // A primitive counts as 1 and a compound as one more than its deepest part: 1 + max(1, 2) = 3.
  EXPECT_EQ(tup(I(), arr(B(), 2)).recursion_depth(), 3u);
  EXPECT_EQ(tup(arr(arr(B(), 1), 2), I()).recursion_depth(), 4u);
}

TEST(LudraType, DepthLimitOnArraysAndTuples) {
  LudraType t = I();
  // Starting at depth 1, 99 wraps give exactly 100, the deepest type still accepted. The next wrap
  // would make 101 and is refused.
  for (int i = 0; i < 99; ++i) t = arr(std::move(t), 1);
  ASSERT_EQ(t.recursion_depth(), 100u);
  // Passes a copy, because t is needed again for the tuple checks.
  auto refused = LudraType::new_array(t, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TypeError::MaxRecursionDepthExceeded);
  EXPECT_EQ(to_string(refused.error()), "maximum recursion depth of 100 exceeded");

  // The limit applies to whichever side is deeper, so both positions are tried.
  EXPECT_EQ(LudraType::new_tuple(t, I()).error(), TypeError::MaxRecursionDepthExceeded);
  EXPECT_EQ(LudraType::new_tuple(I(), t).error(), TypeError::MaxRecursionDepthExceeded);

  LudraType u = I();
  // Nests through the right side of tuples, so the depth count is checked on a chain without
  // arrays.
  for (int i = 0; i < 99; ++i) u = tup(B(), std::move(u));
  EXPECT_EQ(u.recursion_depth(), 100u);
  EXPECT_FALSE(LudraType::new_tuple(std::move(u), B()));
}

TEST(LudraType, ArrayOfAnySizeIsAccepted) {
  auto empty = LudraType::new_array(I(), 0);
  ASSERT_TRUE(empty);
  // With no elements at all, the answer still comes from the element type.
  EXPECT_TRUE(empty->is_public());
  auto huge = LudraType::new_array(I(), UINT64_MAX);
  ASSERT_TRUE(huge);
  // The size is stored as given; building the type doesn't depend on how many elements it
  // describes.
  EXPECT_EQ(huge->as_array()->size, UINT64_MAX);
}

TEST(LudraType, Flatten) {
  auto names = [](std::vector<LudraType> types) {
    std::vector<std::string> out;
    for (const auto& t : types) out.push_back(t.to_string());
    return out;
  };
  // The outer type comes first, then the right part of a tuple before the left. An array is
  // followed by its element type once per element, which gives Boolean twice here. The output
  // therefore grows with the array size, not just with the type's text.
  EXPECT_EQ(names(tup(I(), arr(B(), 2)).flatten_inner_types()),
            (std::vector<std::string>{"Tuple (Integer, Array [Boolean:2])", "Array [Boolean:2]", "Boolean", "Boolean",
                                      "Integer"}));
  EXPECT_EQ(names(tup(arr(SI(), 2), B()).flatten_inner_types()),
            (std::vector<std::string>{"Tuple (Array [SecretInteger:2], Boolean)", "Boolean", "Array [SecretInteger:2]",
                                      "SecretInteger", "SecretInteger"}));
  EXPECT_EQ(names(arr(I(), 3).flatten_inner_types()),
            (std::vector<std::string>{"Array [Integer:3]", "Integer", "Integer", "Integer"}));
  // No elements means no inner entries, only the array itself.
  EXPECT_EQ(names(arr(I(), 0).flatten_inner_types()), (std::vector<std::string>{"Array [Integer:0]"}));
  EXPECT_EQ(names(B().flatten_inner_types()), (std::vector<std::string>{"Boolean"}));
}

TEST(LudraType, PublicAndSecret) {
  // One secret leaf makes the whole type secret, while a public type needs public leaves
  // throughout.
  EXPECT_TRUE(tup(I(), SI()).is_secret());
  EXPECT_FALSE(tup(I(), SI()).is_public());
  EXPECT_TRUE(arr(tup(I(), B()), 4).is_public());
  EXPECT_TRUE(LudraType::new_unsigned_integer().is_public());
  EXPECT_TRUE(LudraType::new_shamir_share_boolean().is_secret());
  // The size plays no part: an empty array of secrets is still secret.
  EXPECT_TRUE(arr(LudraType::new_secret_blob(), 0).is_secret());
}

TEST(LudraType, NarrowPredicatesDoNotLookInside) {
  EXPECT_TRUE(B().is_boolean());
  EXPECT_FALSE(LudraType::new_secret_boolean().is_boolean());
  EXPECT_TRUE(LudraType::new_secret_boolean().is_secret_boolean());
  EXPECT_FALSE(LudraType::new_shamir_share_boolean().is_secret_boolean());
  EXPECT_TRUE(LudraType::new_unsigned_integer().is_unsigned_integer());
  EXPECT_FALSE(LudraType::new_secret_unsigned_integer().is_unsigned_integer());
  // The predicate looks at the outer type only, so an array of booleans isn't a boolean.
  EXPECT_FALSE(arr(B(), 1).is_boolean());
}

TEST(LudraType, InternalAndUserTypes) {
  struct Case {
    LudraType user;
    LudraType internal;
  };
  // Ordinary secrets map to shares and non-zero secrets to particles. The separate targets are
  // what make the mapping reversible, so each row is checked in both directions.
  std::vector<Case> cases;
  cases.push_back({SI(), LudraType::new_shamir_share_integer()});
  cases.push_back({LudraType::new_secret_unsigned_integer(), LudraType::new_shamir_share_unsigned_integer()});
  cases.push_back({LudraType::new_secret_boolean(), LudraType::new_shamir_share_boolean()});
  cases.push_back({LudraType::new_secret_non_zero_integer(), LudraType::new_shamir_particle_integer()});
  cases.push_back(
      {LudraType::new_secret_non_zero_unsigned_integer(), LudraType::new_shamir_particle_unsigned_integer()});
  cases.push_back({arr(LudraType::new_secret_non_zero_integer(), 2), arr(LudraType::new_shamir_particle_integer(), 2)});
  // Mapping reaches leaves at any position, leaves the public integer alone and keeps the size of
  // 7.
  cases.push_back({tup(I(), arr(SI(), 7)), tup(I(), arr(LudraType::new_shamir_share_integer(), 7))});
  for (const auto& c : cases) {
    EXPECT_EQ(c.user.to_internal_type(), c.internal) << c.user.to_string();
    EXPECT_EQ(c.internal.to_user_type(), c.user) << c.internal.to_string();
  }
  // Unchanged in both directions.
  for (const auto& t : {I(), LudraType::new_unsigned_integer(), B(), LudraType::new_secret_blob()}) {
    EXPECT_EQ(t.to_internal_type(), t);
    EXPECT_EQ(t.to_user_type(), t);
  }
  // Applying a mapping to a type already in the target form changes nothing, so a repeated call
  // does no harm.
  EXPECT_EQ(SI().to_user_type(), SI());
  EXPECT_EQ(LudraType::new_shamir_share_integer().to_internal_type(), LudraType::new_shamir_share_integer());
}

TEST(LudraType, SameUnderlyingType) {
  struct Case {
    LudraType a, b;
    bool same;
  };
  // The comparison ignores how a leaf is protected, so a public boolean matches a shared one.
  // Signed and unsigned integers still count as different.
  std::vector<Case> cases;
  cases.push_back({B(), LudraType::new_shamir_share_boolean(), true});
  cases.push_back({I(), LudraType::new_unsigned_integer(), false});
  cases.push_back({I(), LudraType::new_secret_non_zero_integer(), true});
  cases.push_back({I(), LudraType::new_shamir_particle_integer(), true});
  // An array and a tuple match even though their elements differ, so a true result for compounds
  // must not be read as equal structure.
  cases.push_back({arr(I(), 2), tup(B(), B()), true});
  cases.push_back({arr(I(), 2), I(), false});
  cases.push_back({LudraType::new_secret_blob(), SI(), false});
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.has_same_underlying_type(c.b), c.same) << c.a.to_string() << " vs " << c.b.to_string();
    // Swapping the operands must not change the answer.
    EXPECT_EQ(c.b.has_same_underlying_type(c.a), c.same);
  }
}

TEST(LudraType, StructureAccessors) {
  EXPECT_FALSE(arr(I(), 2).as_tuple());
  EXPECT_FALSE(I().as_array());
  EXPECT_TRUE(I().compound_inner_types().empty());
  // Kept in a named variable because the parts and the view below are used after the calls that
  // return them.
  LudraType t = tup(I(), arr(B(), 2));
  auto parts = t.compound_inner_types();
  // A fatal check, since the lines below index both entries.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].get(), I());
  EXPECT_EQ(parts[1].get(), arr(B(), 2));
  auto view = t.as_tuple();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->right_type.as_array()->size, 2u);
  EXPECT_EQ(arr(I(), 5).compound_inner_types().size(), 1u);
  EXPECT_TRUE(t.is_primitive() == false && I().is_primitive());
  EXPECT_EQ(t.to_type_kind(), LudraTypeKind::Tuple);
  // Converts a copy, leaving t itself untouched.
  EXPECT_EQ(LudraType(t).into_type_kind(), LudraTypeKind::Tuple);
}

TEST(LudraType, EqualityCopyAndHash) {
  LudraType a = tup(arr(I(), 2), B());
  LudraType b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // Size, element type, the order of tuple parts and the outer kind each take part in equality.
  EXPECT_NE(arr(I(), 2), arr(I(), 3));
  EXPECT_NE(arr(I(), 2), arr(B(), 2));
  EXPECT_NE(tup(I(), B()), tup(B(), I()));
  EXPECT_NE(arr(I(), 1), tup(I(), I()));

  // The copy is independent of the original.
  LudraType moved = std::move(a);
  // b was copied before the move and still equals the value that moved on, so the two share no
  // changing state.
  EXPECT_EQ(moved, b);
  EXPECT_EQ(a, I());  // a moved-from type is a plain primitive

  std::unordered_set<LudraType> set{arr(I(), 2), arr(I(), 2), arr(I(), 3), tup(I(), B()), tup(B(), I())};
  // Five entries with one duplicate leave 4. Swapped tuple parts and different array sizes remain
  // separate keys.
  EXPECT_EQ(set.size(), 4u);

  LudraType c = arr(I(), 2);
  // Assignment may change the outer kind, here from array to tuple, and must replace the old
  // contents completely.
  c = tup(I(), I());
  EXPECT_EQ(c, tup(I(), I()));
  c = b;
  EXPECT_EQ(c, b);
}

TEST(LudraType, AssignFromOwnPart) {
  LudraType t = tup(arr(B(), 2), I());
  // Takes a copy to compare with, since the assignment below replaces the tree this part lives in.
  LudraType part = t.as_tuple()->left_type;
  // The temporary is a full copy made before the assignment starts, so the source outlives the old
  // tree that contained it.
  t = LudraType(t.as_tuple()->left_type);
  EXPECT_EQ(t, part);
}

// A type far deeper than any constructor allows must still copy, compare, hash, print and release
// without exhausting the call stack.
TEST(LudraType, DeepTypeWalksDoNotRecurse) {
  constexpr std::size_t kLevels = 1'000'000;
  LudraType deep = unchecked_chain(kLevels);
  // One level per array plus one for the integer, giving 1,000,001.
  EXPECT_EQ(deep.recursion_depth(), kLevels + 1);
  LudraType copy = deep;
  EXPECT_EQ(copy, deep);
  EXPECT_EQ(copy.hash(), deep.hash());
  std::string text = deep.to_string();
  // Each level adds the ten characters of "Array [:1]" and the leaf adds seven, so the text is
  // 10,000,007 characters long.
  EXPECT_EQ(text.size(), kLevels * std::string("Array [:1]").size() + std::string("Integer").size());
  EXPECT_TRUE(text.starts_with("Array [Array ["));
  EXPECT_FALSE(copy.is_secret());
  LudraType internal = copy.to_internal_type();
  // The only leaf is a public integer, which has no separate internal form, so the rebuilt chain
  // must equal the original.
  EXPECT_EQ(internal, deep);
  // The checked constructor must refuse such a deep argument without recursing. It comes last
  // because copy is moved from here.
  EXPECT_FALSE(LudraType::new_array(std::move(copy), 1));
}

}  // namespace ludra_type_test
}  // namespace ludra_value
