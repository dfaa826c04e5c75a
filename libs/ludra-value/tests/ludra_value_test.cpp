/*
 * Tests how clear and literal values are built, typed, compared, copied and measured. Short
 * helpers make the leaves, and the tests combine them through array and tuple constructors that
 * return either a value or a TypeError. A value's depth is one more than that of its deepest child
 * and may not pass 100, while its type is derived separately. Later tests pin exact ConfigA bytes
 * and debug text, so a changed variant index or field order shows up here.
 */
#include "ludra_value/ludra_value.h"

#include <map>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "ludra_value/clear.h"
#include "ludra_value/literal.h"

namespace ludra_value {
namespace ludra_value_test {

using V = ClearValue;

V pub(std::int64_t v) { return V::new_integer(LudraInt(v)); }
V boolean(bool b) { return V::new_boolean(b); }
V secret(std::int64_t v) { return V::new_secret_integer(LudraInt(v)); }
LudraType arr_t(LudraType inner, std::uint64_t size) { return LudraType::new_array(std::move(inner), size).value(); }

// An initializer_list gives only const access to its elements, so the vector copies them; a
// std::move at the call site saves just the copy into the list.
std::vector<V> values(std::initializer_list<V> list) { return std::vector<V>(list); }

// With no element to take a type from, the inner type passed in is what to_type reports. The empty
// array itself still counts as one level.
TEST(LudraValue, EmptyArrayTakesItsDeclaredType) {
  auto a = V::new_array(LudraType::new_integer(), {});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->to_type().to_string(), "Array [Integer:0]");
  EXPECT_EQ(a->recursion_depth(), 1u);
  EXPECT_EQ(a->to_type_kind(), LudraTypeKind::Array);
}

TEST(LudraValue, ArraysMustBeHomogeneous) {
  struct Case {
    LudraType inner;
    std::vector<V> elements;
  };
  std::vector<Case> cases;
  // The first element fits and the second does not, so looking at the first alone would miss this.
  cases.push_back({LudraType::new_integer(), values({pub(1), boolean(true)})});
  // A public integer does not pass for a secret one, even though both are built from a LudraInt.
  cases.push_back({LudraType::new_secret_integer(), values({pub(1)})});
  // Length is part of an array's type: an Array [Integer:3] is refused where Array [Integer:2] is
  // declared.
  cases.push_back({arr_t(LudraType::new_integer(), 2),
                   values({V::new_array(LudraType::new_integer(), values({pub(1), pub(2)})).value(),
                           V::new_array(LudraType::new_integer(), values({pub(1), pub(2), pub(3)})).value()})});
  for (auto& c : cases) {
    // The elements are moved but c.inner is not, because the failure message below still prints
    // it.
    auto r = V::new_array(c.inner, std::move(c.elements));
    ASSERT_FALSE(r) << c.inner.to_string();
    EXPECT_EQ(r.error(), TypeError::HomogeneousVecOnly);
  }
}

TEST(LudraValue, NonEmptyArrayTakesTheFirstElementsType) {
  auto none = new_array_non_empty({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), TypeError::NonEmptyVecOnly);
  auto two = new_array_non_empty(values({secret(1), secret(2)}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->to_type().to_string(), "Array [SecretInteger:2]");
  EXPECT_EQ(two->as_array()->inner_type, LudraType::new_secret_integer());
  // The first element fixes the inner type as SecretInteger, so the public second one breaks
  // homogeneity.
  EXPECT_EQ(new_array_non_empty(values({secret(1), pub(2)})).error(), TypeError::HomogeneousVecOnly);
}

TEST(LudraValue, DepthLimit) {
  V chain = pub(1);
  // The integer has depth 1 and each pass adds one array around it, so 99 passes give exactly 100.
  for (int i = 0; i < 99; ++i) {
    auto next = new_array_non_empty(values({std::move(chain)}));
    ASSERT_TRUE(next) << i;
    chain = std::move(*next);
  }
  EXPECT_EQ(chain.recursion_depth(), 100u);
  auto deeper = new_array_non_empty(values({chain}));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), TypeError::MaxRecursionDepthExceeded);
  EXPECT_EQ(to_string(deeper.error()), "maximum recursion depth of 100 exceeded");
  // The chain is tried on both sides because a tuple's depth follows its deeper child: 1 +
  // max(100, 1) = 101.
  EXPECT_EQ(V::new_tuple(chain, pub(2)).error(), TypeError::MaxRecursionDepthExceeded);
  EXPECT_EQ(V::new_tuple(pub(2), chain).error(), TypeError::MaxRecursionDepthExceeded);

  // Homogeneity is reported before depth.
  EXPECT_EQ(V::new_array(LudraType::new_boolean(), values({chain})).error(), TypeError::HomogeneousVecOnly);

  V tuples = pub(1);
  // Nesting on the right reaches 100 in the same 99 steps, and one more tuple around it is
  // refused.
  for (int i = 0; i < 99; ++i) tuples = V::new_tuple(boolean(false), std::move(tuples)).value();
  EXPECT_EQ(tuples.recursion_depth(), 100u);
  EXPECT_FALSE(V::new_tuple(std::move(tuples), pub(1)));
}

TEST(LudraValue, DepthCountsValuesNotDeclaredTypes) {
  LudraType deep_type = LudraType::new_integer();
  // The type grows from depth 1 to 100. An empty array of it then has a type of depth 101 but
  // holds no nested value, so its own depth is 1 and it is accepted.
  for (int i = 0; i < 99; ++i) deep_type = arr_t(std::move(deep_type), 1);
  auto empty = V::new_array(deep_type, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->recursion_depth(), 1u);
  EXPECT_EQ(empty->to_type().recursion_depth(), 101u);
}

TEST(LudraValue, TupleTypeAndDepth) {
  auto t = V::new_tuple(pub(1), boolean(true));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->recursion_depth(), 2u);
  EXPECT_EQ(t->to_type().to_string(), "Tuple (Integer, Boolean)");
  EXPECT_EQ(tuple_to_type(pub(1), secret(3)).to_string(), "Tuple (Integer, SecretInteger)");
  // Only the declared inner type and the element count are used here: two integers under a Boolean
  // type still give Array [Boolean:2].
  EXPECT_EQ(array_to_type(LudraType::new_boolean(), values({pub(1), pub(2)})).to_string(), "Array [Boolean:2]");
}

TEST(LudraValue, NonZeroSecrets) {
  EXPECT_EQ(new_secret_non_zero_integer(LudraInt(0)).error(), TypeError::ZeroValue);
  EXPECT_EQ(new_secret_non_zero_unsigned_integer(LudraUint(0u)).error(), TypeError::ZeroValue);
  // Only zero is refused, so the signed form must accept -1 as well as 1.
  for (std::int64_t v : {-1, 1}) {
    auto ok = new_secret_non_zero_integer(LudraInt(v));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->to_type_kind(), LudraTypeKind::SecretNonZeroInteger);
    EXPECT_EQ(*ok->get_if<LudraTypeKind::SecretNonZeroInteger>(), LudraInt(v));
  }
  EXPECT_EQ(new_secret_non_zero_unsigned_integer(LudraUint(1u))->to_type().to_string(), "SecretNonZeroUnsignedInteger");
}

TEST(LudraValue, CopyIsDeepAndEqualityStructural) {
  V original = V::new_tuple(new_array_non_empty(values({pub(1), pub(2)})).value(), V::new_secret_blob({1, 2, 3}))
                   .value();
  V copy = original;
  EXPECT_EQ(copy, original);
  // Changing the copy's leaf through a fresh tuple leaves the original untouched.
  V other = V::new_tuple(new_array_non_empty(values({pub(1), pub(3)})).value(), V::new_secret_blob({1, 2, 3})).value();
  EXPECT_NE(other, original);
  EXPECT_NE(pub(1), V::new_secret_integer(LudraInt(1)));  // same leaf, different variant
  // Two empty arrays differ when their inner types do, so equality cannot compare elements alone.
  EXPECT_NE(V::new_array(LudraType::new_integer(), {}).value(), V::new_array(LudraType::new_boolean(), {}).value());
  EXPECT_NE(V::new_secret_blob({1}), V::new_secret_blob({1, 0}));
  // Replacing the whole copy must not disturb what the original owns: its blob still has three
  // bytes.
  copy = pub(7);
  EXPECT_EQ(original.as_tuple()->right->get_if<LudraTypeKind::SecretBlob>()->size(), 3u);
}

// Values whose payload lives behind a pointer (arrays, tuples, blobs) stay copyable, comparable and
// assignable once moved from, as containers and callers expect of any moved-from object.
TEST(LudraValue, MovedFromValuesCanBeCopiedComparedAndReassigned) {
  std::vector<V> originals;
  originals.push_back(new_array_non_empty(values({pub(1), pub(2)})).value());
  originals.push_back(V::new_tuple(pub(1), secret(2)).value());
  originals.push_back(V::new_secret_blob({1, 2, 3}));
  // The reference is non-const on purpose: std::move on a const value would copy it and leave
  // nothing moved-from to test.
  for (auto& original : originals) {
    const V kept = original;
    V taken = std::move(original);
    EXPECT_EQ(taken, kept);
    V copy = original;  // NOLINT: reading a moved-from value on purpose
    EXPECT_EQ(copy, original);
    copy = kept;
    EXPECT_EQ(copy, kept);
    original = kept;
    EXPECT_EQ(original, kept);
  }
}

TEST(LudraValue, ClearValuesAreMeasured) {
  struct Case {
    V value;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // A leaf is its variant index and then its payload. Integers are written as a length and decimal
  // text, so -5 becomes 0, 2, '-', '5'.
  cases.push_back({pub(-5), {0, 2, '-', '5'}});
  cases.push_back({V::new_secret_blob({7, 8, 9}), {8, 3, 7, 8, 9}});
  cases.push_back({V::new_unsigned_integer(LudraUint(42u)), {1, 2, '4', '2'}});
  cases.push_back({V::new_secret_boolean(true), {7, 1}});
  cases.push_back({new_secret_non_zero_integer(LudraInt(-1)).value(), {5, 2, '-', '1'}});
  // A tuple writes index 15 and its two values, with no types of its own: 0, 1, '1' is Integer 1
  // and 2, 0 is Boolean false.
  cases.push_back({V::new_tuple(pub(1), boolean(false)).value(), {15, 0, 1, '1', 2, 0}});
  // An array writes 14, the inner type (3) and the count (1) before its elements, and the element
  // still repeats its own index: 3, 1, '3'.
  cases.push_back({new_array_non_empty(values({secret(3)})).value(), {14, 3, 1, 3, 1, '3'}});
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::encoded_size<encoding::ConfigA>(c.value).value(), c.bytes.size());
    EXPECT_EQ(encoding::serialize<encoding::ConfigA>(c.value).value(), c.bytes);
  }
}

TEST(LudraValue, NamedClearValuesAreMeasuredAsAMap) {
  std::map<std::string, V> named{{"x", pub(-5)}, {"y", V::new_secret_blob({1, 2, 3})}};
  // Count, then each name and value: 1 + (2 + 4) + (2 + 5).
  EXPECT_EQ(encoding::encoded_size<encoding::ConfigA>(named).value(), 14u);
}

TEST(LiteralValue, DebugForms) {
  using L = LiteralValue;
  EXPECT_EQ(debug_string(L::new_integer(LudraInt(-5))), "Integer(-5)");
  EXPECT_EQ(debug_string(L::new_unsigned_integer(LudraUint(7u))), "UnsignedInteger(7)");
  EXPECT_EQ(debug_string(L::new_boolean(true)), "Boolean(true)");
  auto arr = L::new_array(LudraType::new_integer(), {L::new_integer(LudraInt(1)), L::new_integer(LudraInt(2))});
  EXPECT_EQ(debug_string(arr.value()), "Array { inner_type: Integer, values: [Integer(1), Integer(2)] }");
  auto tup = L::new_tuple(L::new_integer(LudraInt(1)), L::new_boolean(false));
  EXPECT_EQ(debug_string(tup.value()), "Tuple { left: Integer(1), right: Boolean(false) }");
  EXPECT_EQ(tup->to_type().to_string(), "Tuple (Integer, Boolean)");
}

}  // namespace ludra_value_test
}  // namespace ludra_value
