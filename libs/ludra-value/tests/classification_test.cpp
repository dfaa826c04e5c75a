/*
 * Checks how elements are counted, first from a type alone and then from maps of named clear
 * values. Type counts split into public, particle and share elements, multiply through arrays, add
 * across tuples and stop at the largest 64-bit number instead of wrapping. A blob has no count
 * derivable from its type, so the value-based tests pass a prime or a counter that supplies the
 * number of chunks. The last test covers the step from values to their types, which reads no
 * counts.
 */
#include "ludra_value/classification.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "ludra_value/clear.h"

namespace ludra_value {
namespace classification_test {

using V = ClearValue;
using T = LudraType;

T arr(T inner, std::uint64_t size) { return detail::TypeAccess::array(std::move(inner), size); }
T tup(T l, T r) { return detail::TypeAccess::tuple(std::move(l), std::move(r)); }

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ElementsCount, CountsByTypeTable) {
  struct Case {
    T type;
    ElementsCount expected;  // public, particle, share
  };
  // Nested sizes multiply, so the 4 by 5 particle array gives 20. Tuple sides add per category:
  // the two arrays of 2^63 shares sum to 2^64, one more than the type can hold, and the result
  // stays at kMax rather than wrapping to 0.
  const std::vector<Case> cases = {
      {T::new_integer(), {1, 0, 0}},
      {T::new_secret_integer(), {0, 0, 1}},
      {T::new_secret_non_zero_integer(), {0, 1, 0}},
      {T::new_shamir_share_boolean(), {0, 0, 1}},
      {T::new_shamir_particle_unsigned_integer(), {0, 1, 0}},
      {arr(arr(T::new_shamir_particle_integer(), 4), 5), {0, 20, 0}},
      {tup(T::new_integer(), arr(T::new_secret_boolean(), 3)), {1, 0, 3}},
      {arr(T::new_secret_integer(), 0), {0, 0, 0}},
      {tup(arr(T::new_secret_integer(), 1ULL << 63), arr(T::new_secret_integer(), 1ULL << 63)), {0, 0, kMax}},
      // The product of sizes saturates too, and a zero size still wins over a saturated one.
      {arr(arr(arr(T::new_integer(), 1ULL << 40), 1ULL << 40), 2), {kMax, 0, 0}},
      {arr(arr(arr(T::new_integer(), 0), 1ULL << 40), 1ULL << 40), {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto got = elements_count(c.type);
    ASSERT_TRUE(got) << c.type.to_string();
    EXPECT_EQ(*got, c.expected) << c.type.to_string();
  }
}

TEST(ElementsCount, BlobsCannotBeCounted) {
  // The zero-size array shows that a blob is refused by its presence in the type, even where no
  // element exists. The predicates and the particle count take no error path: they answer false
  // and 0.
  for (const T& t : {T::new_secret_blob(), arr(T::new_secret_blob(), 0), tup(T::new_secret_integer(), T::new_secret_blob())}) {
    auto got = elements_count(t);
    ASSERT_FALSE(got) << t.to_string();
    EXPECT_EQ(to_string(got.error()), "Can't count secret blob shares from LudraType");
    EXPECT_FALSE(is_secret_share(t));
    EXPECT_FALSE(is_secret_particle(t));
    EXPECT_EQ(particle_elements_count(t), 0u);
  }
}

TEST(ElementsCount, Predicates) {
  EXPECT_TRUE(is_secret_share(T::new_secret_integer()));
  // The predicate follows the count, not the inner type: an array of no secrets holds no share.
  EXPECT_FALSE(is_secret_share(arr(T::new_secret_integer(), 0)));
  EXPECT_FALSE(is_secret_share(T::new_integer()));
  EXPECT_TRUE(is_secret_particle(arr(T::new_secret_non_zero_integer(), 2)));
  EXPECT_FALSE(is_secret_particle(T::new_secret_integer()));
  EXPECT_EQ(particle_elements_count(arr(T::new_secret_non_zero_integer(), 7)), 7u);
}

TEST(ElementsCount, PrimitiveCountIncludesBlobs) {
  // Here a blob counts as one primitive whatever its length, so 1 + 3 = 4, and nothing is refused.
  EXPECT_EQ(primitive_elements_count(tup(T::new_secret_blob(), arr(T::new_integer(), 3))), 4u);
  EXPECT_EQ(primitive_elements_count(arr(arr(T::new_integer(), 1ULL << 40), 1ULL << 40)), kMax);
  EXPECT_EQ(to_string(SizeOfError::MemoryOverflow), "memory overflow");
  EXPECT_EQ(to_string(SizeOfError::Unexpected), "unexpected");
}

V pub(std::int64_t v) { return V::new_integer(LudraInt(v)); }
V blob(std::size_t n) { return V::new_secret_blob(std::vector<std::uint8_t>(n, 7)); }
V array(std::vector<V> values) { return new_array_non_empty(std::move(values)).value(); }

using Values = std::unordered_map<std::string, V>;
using Counts = LudraValuesClassification;

TEST(Classification, CountsNamedClearValues) {
  Values mixed;
  mixed.emplace("a", pub(1));
  mixed.emplace("b", V::new_secret_integer(LudraInt(2)));
  mixed.emplace("c", new_secret_non_zero_unsigned_integer(LudraUint(3u)).value());
  Values arrays;
  arrays.emplace("s", array({V::new_secret_boolean(true), V::new_secret_boolean(false), V::new_secret_boolean(true)}));
  // Two rows of four public integers add 8; the boolean inside "t" brings the public total of this
  // map to 9.
  arrays.emplace("p", array({array({pub(1), pub(2), pub(3), pub(4)}), array({pub(1), pub(2), pub(3), pub(4)})}));
  arrays.emplace("t", V::new_tuple(V::new_secret_integer(LudraInt(1)), V::new_boolean(true)).value());
  const Values empty;
  Values nested_blobs;
  nested_blobs.emplace("x", array({blob(3), blob(40)}));
  nested_blobs.emplace("y", V::new_tuple(pub(1), blob(1)).value());

  struct Case {
    const char* name;
    // A reference, so the maps above must outlive the table of cases.
    const Values& values;
    Counts expected;  // particles, shares, public
  };
  // In "arrays" the shares are three booleans from "s" and one integer from "t", hence 4. In
  // "blobs inside compounds" the public integer beside the blob in "y" is not counted either: a
  // compound holding a blob contributes nothing to any category.
  const std::vector<Case> cases = {
      {"empty", empty, {0, 0, 0}},
      {"mixed", mixed, {1, 1, 1}},
      {"arrays", arrays, {0, 4, 9}},
      {"blobs inside compounds", nested_blobs, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Counts::new_from_clear<math::U64SafePrime>(c.values), c.expected) << c.name;
  }
}

TEST(Classification, TopLevelBlobsCountTheirChunksAtEachPrime) {
  struct Case {
    std::size_t length;
    std::uint64_t at64, at128, at256;
  };
  // The expected numbers match chunks of 7, 15 and 31 bytes for the three primes, rounded up: 32
  // bytes give 5, 3 and 2. Length 15 fills one 128-bit chunk exactly and must not open a second,
  // and an empty blob has no chunks.
  for (const auto& c : std::vector<Case>{{10, 2, 1, 1}, {15, 3, 1, 1}, {0, 0, 0, 0}, {32, 5, 3, 2}}) {
    Values values;
    values.emplace("b", blob(c.length));
    EXPECT_EQ(Counts::new_from_clear<math::U64SafePrime>(values).share_elements, c.at64) << c.length;
    EXPECT_EQ(Counts::new_from_clear<math::U128SafePrime>(values).share_elements, c.at128) << c.length;
    EXPECT_EQ(Counts::new_from_clear<math::U256SafePrime>(values).share_elements, c.at256) << c.length;
  }
}

TEST(Classification, UsesTheGivenBlobCounterAndSaturates) {
  Values values;
  values.emplace("b", blob(1));
  values.emplace("s", V::new_secret_integer(LudraInt(1)));
  // The counter's 4 for the blob is added to the one share of "s". With kMax in the next line the
  // same addition would wrap to 0, so it has to saturate.
  EXPECT_EQ(Counts::new_(values, [](const auto&) { return 4u; }).share_elements, 5u);
  EXPECT_EQ(Counts::new_(values, [](const auto&) { return kMax; }).share_elements, kMax);
}

TEST(Classification, ValuesIntoInputs) {
  Values values;
  values.emplace("a", array({pub(1), pub(2)}));
  // An empty array has no element to take a type from, so its inner type is given explicitly and
  // must survive into the input type.
  values.emplace("e", V::new_array(T::new_integer(), {}).value());
  auto inputs = values_into_inputs(values);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs.at("a").to_string(), "Array [Integer:2]");
  EXPECT_EQ(inputs.at("e").to_string(), "Array [Integer:0]");
  EXPECT_TRUE(values_into_inputs(Values{}).empty());
}

}  // namespace classification_test
}  // namespace ludra_value
