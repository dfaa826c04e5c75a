// How recovery types arrays: empty arrays come back with their declared element type, filled
// arrays take the type of their first element, and a declared type the nodes cannot hold is refused.

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "testing/conversion_fixture.h"
#include "encoding/serialize.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "ludra_value/encrypted_to_clear.h"

namespace ludra_value {
namespace encrypted_to_clear_arrays_test {
namespace test = ::testing::support::conversion;

using K = LudraTypeKind;
using Values = std::unordered_map<std::string, ClearValue>;
using Entries = std::vector<std::pair<basic_types::PartyId, EncodedValue>>;

// Stores `value` (no non-zero secret leaves), sends every party's form through the wire and
// recovers it.
template <class P>
platform::Result<ClearValue, EncryptedToClearError> store_and_recover(const ClearValue& value) {
  // Four parties and polynomials of degree 1, so two shares determine a secret.
  const auto sharer = test::make_sharer<P>(4, 1);
  test::Rng rng(5);
  Values values{{"x", value}};
  // The list is empty because no non-zero secret leaf occurs. An empty array declared with a
  // non-zero kind has no leaf either, so it needs no factor.
  auto factors = test::blinding_factors<P>(sharer, {}, rng);
  auto stored = ludra_values_clear_to_ludra_values_encrypted<P>(values, sharer, std::move(factors));
  EXPECT_TRUE(stored) << stored.error().to_string();
  basic_types::PartyJar<EncodedValue> jar(sharer.party_count());
  // Each party's map is encoded, written and read back separately, so recovery sees only what the
  // wire format preserves, the declared element type of an empty array included.
  for (const auto& [party, map] : stored->elements()) {
    auto encoded = EncodableWithP<P>::encode(map).value();
    auto bytes = encoding::serialize<encoding::ConfigA>(encoded).value();
    auto read = encoding::deserialize<encoding::ConfigA, std::unordered_map<std::string, EncodedValue>>(bytes).value();
    EXPECT_TRUE(jar.add_element(party, std::move(read.at("x"))));
  }
  // The jar is moved in because recovery consumes it.
  return ludra_value_encrypted_to_ludra_value_clear<P>(std::move(jar), sharer);
}

ClearValue empty_of(LudraType inner) { return ClearValue::new_array(std::move(inner), {}).value(); }
ClearValue tuple(ClearValue left, ClearValue right) {
  return ClearValue::new_tuple(std::move(left), std::move(right)).value();
}

// Gathers empty arrays in different positions, sends each through store_and_recover under P and
// requires the same value and type back.
template <class P>
void check_empty_arrays() {
  std::vector<ClearValue> cases;
  // Secret kinds change their form on the way to the nodes and have to change back. An array
  // without elements carries its kind in the declared type alone, so a conversion that looked only
  // at elements would lose it.
  for (auto kind : {K::Integer, K::UnsignedInteger, K::Boolean, K::SecretInteger, K::SecretUnsignedInteger,
                    K::SecretNonZeroInteger, K::SecretNonZeroUnsignedInteger, K::SecretBoolean, K::SecretBlob}) {
    cases.push_back(empty_of(*LudraType::new_primitive(kind)));
  }
  // A real secret placed on either side of an empty array, so that a tuple is rebuilt correctly
  // when just one of its halves has something to recover.
  const auto secret = ClearValue::new_secret_integer(LudraInt(std::int64_t{-7}));
  cases.push_back(tuple(empty_of(LudraType::new_secret_boolean()), secret));
  cases.push_back(tuple(secret, empty_of(LudraType::new_secret_non_zero_unsigned_integer())));
  cases.push_back(tuple(empty_of(LudraType::new_integer()), empty_of(LudraType::new_secret_blob())));
  // An empty array whose element type is itself compound, inside a filled array.
  const auto nested = LudraType::new_tuple(LudraType::new_secret_integer(),
                                           LudraType::new_array(LudraType::new_boolean(), 2).value())
                          .value();
  // The outer array does have elements, but each is an empty array of tuples, so the secret
  // integer and the sized boolean array inside must be restored from the declared type.
  cases.push_back(ClearValue::new_array(empty_of(nested).to_type(), {empty_of(nested), empty_of(nested)}).value());
  for (const auto& value : cases) {
    auto back = store_and_recover<P>(value);
    ASSERT_TRUE(back) << value.to_type().to_string() << ": " << back.error().to_string();
    EXPECT_EQ(*back, value) << value.to_type().to_string();
    // Checked apart from the value so that a lost element type shows up even where there are no
    // elements to compare.
    EXPECT_EQ(back->to_type(), value.to_type());
  }
}

TEST(EncryptedToClearArrays, EmptyArraysRoundTripAtEveryPrime) {
  check_empty_arrays<math::U64SafePrime>();
  check_empty_arrays<math::U128SafePrime>();
  check_empty_arrays<math::U256SafePrime>();
}

// Every party's form of an array whose declared element type is `declared` and whose elements are
// public unsigned integers 1 and 2 (or none).
Entries public_arrays(const LudraType& declared, bool with_elements) {
  using P = math::U64SafePrime;
  std::vector<EncodedValue> elements;
  if (with_elements) {
    // Public values are not shared out: all parties hold the same two numbers, which is why one
    // element list serves everyone.
    for (std::uint32_t v : {1u, 2u}) {
      elements.push_back(
          EncodedValue::new_unsigned_integer(math::Codec<P>::encode(math::ModularNumber<P>::from_u32(v))));
    }
  }
  Entries entries;
  for (const auto& party : test::make_parties(4)) {
    // This helper takes the declared type and the elements as they are given, which lets the tests
    // below build arrays whose declaration and contents disagree.
    entries.emplace_back(party, detail::ValueAccess::array<Encrypted<Encoded>>(declared, elements));
  }
  return entries;
}

TEST(EncryptedToClearArrays, ArraysAreTypedByTheirFirstElement) {
  using P = math::U64SafePrime;
  const auto sharer = test::make_sharer<P>(4, 1);
  // Declared as integers but filled with unsigned integers. The array that comes back is of
  // unsigned integers, so the declaration does not decide the type once there is an element.
  auto jar = basic_types::PartyJar<EncodedValue>::new_with_elements(public_arrays(LudraType::new_integer(), true));
  auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(std::move(jar).value(), sharer);
  ASSERT_TRUE(clear) << clear.error().to_string();
  const auto expected = ClearValue::new_array(LudraType::new_unsigned_integer(),
                                              {ClearValue::new_unsigned_integer(LudraUint(std::uint64_t{1})),
                                               ClearValue::new_unsigned_integer(LudraUint(std::uint64_t{2}))})
                            .value();
  EXPECT_EQ(*clear, expected);
}

// Clear secret kinds never stand in a node's array; a declaration that names one is refused
// instead of being passed through to the result.
TEST(EncryptedToClearArrays, DeclaredClearSecretKindsAreRefused) {
  using P = math::U64SafePrime;
  const auto sharer = test::make_sharer<P>(4, 1);
  struct Case {
    LudraType declared;
    bool with_elements;
    std::string text;
  };
  // The first case holds valid public elements and still fails, so the declaration is checked even
  // when an element could supply the type. The last one hides the secret kind in the right half of
  // a tuple, and the error names that inner kind and not the tuple.
  const std::vector<Case> cases = {
      {LudraType::new_secret_integer(), true, "invalid type: SecretInteger"},
      {LudraType::new_secret_integer(), false, "invalid type: SecretInteger"},
      {LudraType::new_secret_non_zero_unsigned_integer(), false, "invalid type: SecretNonZeroUnsignedInteger"},
      {LudraType::new_tuple(LudraType::new_integer(), LudraType::new_secret_boolean()).value(), false,
       "invalid type: SecretBoolean"},
  };
  for (const auto& c : cases) {
    auto jar = basic_types::PartyJar<EncodedValue>::new_with_elements(public_arrays(c.declared, c.with_elements));
    auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(std::move(jar).value(), sharer);
    ASSERT_FALSE(clear) << c.declared.to_string();
    EXPECT_EQ(clear.error().to_string(), c.text);
  }
  // The nodes' forms of the same kinds are what an array declares.
  auto jar = basic_types::PartyJar<EncodedValue>::new_with_elements(
      public_arrays(LudraType::new_shamir_share_integer(), false));
  // A declared ShamirShareInteger turns into SecretInteger on recovery, the reverse of what
  // storing does to an empty array of secrets.
  auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(std::move(jar).value(), sharer);
  ASSERT_TRUE(clear) << clear.error().to_string();
  EXPECT_EQ(*clear, empty_of(LudraType::new_secret_integer()));
}

}  // namespace encrypted_to_clear_arrays_test
}  // namespace ludra_value
