/*
 * Fixes the conversion's behaviour with small hand-built inputs: which blinding factor each
 * non-zero secret receives, what each party ends up holding, and which inputs are refused. Most
 * tests build a sharer, give each party its factor shares by name, convert a map of clear values
 * and inspect the resulting jar party by party. Public values are repeated to all parties, secrets
 * are split into shares, and non-zero secrets become a common masked value plus the party's own
 * factor share. The last tests call the single-value conversions directly.
 */
#include "ludra_value/clear_to_encrypted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/conversion_fixture.h"
#include "vzk/mask.h"

namespace ludra_value {
namespace clear_to_encrypted_test {

namespace test = ::testing::support::conversion;

using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using DeterministicRng = test::Rng;
using K = LudraTypeKind;
using Values = std::unordered_map<std::string, ClearValue>;
using test::unmask_with;

// The value must not be zero, because the result is unwrapped without a check.
ClearValue snz(std::int64_t v) { return new_secret_non_zero_integer(LudraInt(v)).value(); }
ClearValue pub(std::int64_t v) { return ClearValue::new_integer(LudraInt(v)); }

// Three parties A < B < C; t = Tuple(Array [5, 7] of non-zero secrets, public -1); every party sent
// two ring shares r0, r1 for t.
TEST(ClearToEncrypted, BlindingFactorsServeLeavesFromTheLastSet) {
  using P = U64SafePrime;
  // A fixed seed keeps the factors, and so any failure, repeatable.
  DeterministicRng rng(7);
  const auto sharer = test::make_sharer<P>(3, 1);
  const auto parties = sharer.parties();
  const auto r0 = test::ring_shares<P>(sharer, rng);
  const auto r1 = test::ring_shares<P>(sharer, rng);
  BlindingFactors<P> factors(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::unordered_map<std::string, std::vector<RingShare<P>>> map;
    // Index i picks the party's share out of each set, while the position in this list is the
    // order in which sets are used up, from the back. Leaf 5 therefore gets r1 and leaf 7 gets r0.
    map["t"] = {r0[i], r1[i]};
    ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
  }
  Values values;
  values.emplace("t", ClearValue::new_tuple(new_array_non_empty({snz(5), snz(7)}).value(), pub(-1)).value());

  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 3u);
  // Filled from the first party and then compared with the others, because the masked part must be
  // identical everywhere.
  std::optional<vzk::Particle<P>> p5, p7;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [party, map] = jar->elements()[i];
    // The jar keeps the sharer's party order, which is what allows r0[i] and r1[i] to be compared
    // by index below.
    EXPECT_EQ(party, parties[i]);
    const auto& t = map.at("t");
    // The type is asserted first so that the tuple, array and leaf accesses that follow do not
    // dereference null.
    ASSERT_EQ(t.to_type().to_string(), "Tuple (Array [ShamirParticleInteger:2], Integer)");
    const auto& left = *t.as_tuple()->left;
    const auto& right = *t.as_tuple()->right;
    ASSERT_EQ(left.as_array()->values.size(), 2u);
    EXPECT_EQ(left.as_array()->inner_type, LudraType::new_shamir_particle_integer());
    const auto& e0 = *left.as_array()->values[0].template get_if<K::ShamirParticleInteger>();
    const auto& e1 = *left.as_array()->values[1].template get_if<K::ShamirParticleInteger>();
    // Element 0 (the first leaf visited) takes the last set, each party its own share of it.
    EXPECT_EQ(e0.second, r1[i]);
    EXPECT_EQ(e1.second, r0[i]);
    if (!p5) p5 = e0.first, p7 = e1.first;
    EXPECT_EQ(e0.first, *p5);
    EXPECT_EQ(e1.first, *p7);
    EXPECT_EQ(*right.template get_if<K::Integer>(), -math::ModularNumber<P>::one());
  }
  // Unmasking with the set named here succeeds only if the mask was built from that same set, so
  // this ties the public part of each particle to the factor shares stored beside it.
  EXPECT_EQ(unmask_with<P>(sharer, r1, *p5), math::ModularNumber<P>::from_u32(5));
  EXPECT_EQ(unmask_with<P>(sharer, r0, *p7), math::ModularNumber<P>::from_u32(7));
}

// The nodes send a list under every name, empty for values that take no factor: those names are
// skipped, while a name with shares beside them still gets its sets.
TEST(ClearToEncrypted, EmptyFactorListsBesideSharesOfAnotherName) {
  using P = U64SafePrime;
  DeterministicRng rng(9);
  const auto sharer = test::make_sharer<P>(3, 1);
  const auto parties = sharer.parties();
  const auto r0 = test::ring_shares<P>(sharer, rng);
  BlindingFactors<P> factors(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::unordered_map<std::string, std::vector<RingShare<P>>> map;
    map["masked"] = {r0[i]};
    // "plain" and "public" have values that need no factor, and "absent" has no value at all; an
    // empty list must be accepted in both situations.
    for (const char* name : {"plain", "public", "absent"}) map[name] = {};
    ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
  }
  Values values;
  values.emplace("masked", snz(11));
  values.emplace("plain", ClearValue::new_secret_integer(LudraInt(-4)));
  values.emplace("public", pub(3));
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& map = jar->elements()[i].second;
    // Three names, not four: a factor list alone does not create an output under "absent".
    ASSERT_EQ(map.size(), 3u);
    const auto& masked = *map.at("masked").template get_if<K::ShamirParticleInteger>();
    EXPECT_EQ(masked.second, r0[i]);
    // The single set for "masked" is used in full even though empty lists sit beside it in the
    // same map.
    EXPECT_EQ(unmask_with<P>(sharer, r0, masked.first), math::ModularNumber<P>::from_u32(11));
    EXPECT_NE(map.at("plain").template get_if<K::ShamirShareInteger>(), nullptr);
    EXPECT_NE(map.at("public").template get_if<K::Integer>(), nullptr);
  }
}

TEST(ClearToEncrypted, EmptyBlobAndEmptyArrayReachEveryParty) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  Values values;
  values.emplace("blob", ClearValue::new_secret_blob({}));
  values.emplace("array", ClearValue::new_array(LudraType::new_secret_integer(), {}).value());
  // Puts a blob without chunks next to one with a single chunk, so an empty element must still
  // keep its place in the array.
  values.emplace("nested", new_array_non_empty({ClearValue::new_secret_blob({}), ClearValue::new_secret_blob({1})}).value());
  // A default-constructed set of factors is enough here, as none of the values contains a non-zero
  // secret.
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, BlindingFactors<P>{});
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 5u);
  for (const auto& [party, map] : jar->elements()) {
    ASSERT_EQ(map.size(), 3u);
    const auto* blob = map.at("blob").template get_if<K::SecretBlob>();
    ASSERT_NE(blob, nullptr);
    // With no chunks there is nothing to share, yet each party still gets a blob entry recording
    // length 0, rather than the name being left out.
    EXPECT_TRUE(blob->value.empty());
    EXPECT_EQ(blob->unencoded_size, 0u);
    // The inner type is translated to its share form even though no element is there to derive it
    // from.
    EXPECT_EQ(map.at("array").to_type().to_string(), "Array [ShamirShareInteger:0]");
    const auto& nested = map.at("nested").as_array()->values;
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].template get_if<K::SecretBlob>()->unencoded_size, 0u);
    EXPECT_EQ(nested[1].template get_if<K::SecretBlob>()->unencoded_size, 1u);
    EXPECT_EQ(nested[1].template get_if<K::SecretBlob>()->value.size(), 1u);
  }
}

TEST(ClearToEncrypted, PublicValuesReachEveryPartyUnchanged) {
  using P = U128SafePrime;
  const auto sharer = test::make_sharer<P>(4, 1);
  Values values;
  values.emplace("i", pub(-1));
  values.emplace("b", ClearValue::new_boolean(true));
  values.emplace("u", ClearValue::new_unsigned_integer(LudraUint(std::uint64_t{77})));
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, BlindingFactors<P>{});
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->elements().size(), 4u);
  for (const auto& [party, map] : jar->elements()) {
    // Minus one is encoded as the modulus minus 1, which is the largest representable residue.
    EXPECT_EQ(*map.at("i").template get_if<K::Integer>(), math::ModularNumber<P>::max_value());
    EXPECT_EQ(*map.at("b").template get_if<K::Boolean>(), math::ModularNumber<P>::one());
    EXPECT_EQ(*map.at("u").template get_if<K::UnsignedInteger>(), math::ModularNumber<P>::from_u32(77));
  }
}

TEST(ClearToEncrypted, EmptyValuesGiveAnEmptyJar) {
  using P = U64SafePrime;
  DeterministicRng rng(3);
  const auto sharer = test::make_sharer<P>(3, 1);
  // Factors are supplied for a name that has no value, which shows that the jar's parties come
  // from converted values and not from the factors.
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>({}, sharer, test::blinding_factors<P>(sharer, {{"x", 2}}, rng));
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->stored_party_count(), 0u);
  // With nothing converted, even the expected count stays at 0 instead of the sharer's 3.
  EXPECT_EQ(jar->expected_party_count(), 0u);
}

TEST(ClearToEncrypted, SetsAreTakenFromTheEndAndSurplusIsIgnored) {
  using P = U64SafePrime;
  DeterministicRng rng(11);
  const auto sharer = test::make_sharer<P>(3, 1);
  // Each name owns a separate supply: the three leaves of "a" use up three sets, "s" needs one of
  // its three, and "unused" matches no value.
  auto factors = test::blinding_factors<P>(sharer, {{"a", 3}, {"s", 3}, {"unused", 1}}, rng);
  std::vector<std::vector<RingShare<P>>> a_sets(3), s_sets(3);
  for (const auto& [party, map] : factors.elements()) {
    // Rearranges the shares so that a_sets[k][i] is party i's share of set k. It has to be read
    // out before factors is moved.
    for (std::size_t k = 0; k < 3; ++k) a_sets[k].push_back(map.at("a")[k]), s_sets[k].push_back(map.at("s")[k]);
  }
  Values values;
  values.emplace("a", new_array_non_empty({snz(1), snz(2), snz(3)}).value());
  values.emplace("s", snz(4));
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& map = jar->elements()[i].second;
    const auto& a = map.at("a").as_array()->values;
    // Elements 0, 1 and 2 take sets 2, 1 and 0.
    for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(a[e].template get_if<K::ShamirParticleInteger>()->second, a_sets[2 - e][i]);
    // A lone leaf also takes the last set, and the two sets before it are ignored without an
    // error.
    EXPECT_EQ(map.at("s").template get_if<K::ShamirParticleInteger>()->second, s_sets[2][i]);
  }
}

TEST(ClearToEncrypted, Refusals) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(3, 1);
  const auto parties = sharer.parties();
  // The modulus itself is the smallest non-negative integer without a residue of its own, so p and
  // -p are used as the nearest out-of-range inputs.
  const mpz_class p = P::modulus.to_biguint();
  struct Case {
    const char* name;
    ClearValue value;
    std::size_t factors;            // sets every party sends for "x"
    // With three parties the valid indexes are 0 to 2, so 99 matches none and switches the option
    // off.
    std::size_t drop_party = 99;    // this party's list for "x" is left out
    std::size_t short_party = 99;   // this party sends one ring share fewer
    const char* text;
  };
  std::vector<Case> cases;
  // The shortage rows vary who is short and how: no party has a set, one party has no entry for
  // the name, or one party's list is a share too small. The position of that party varies as well,
  // so the check cannot rely on looking at a single party's list.
  cases.push_back({"no factors", snz(5), 0, 99, 99, "not enough blinding factor shares"});
  cases.push_back({"two leaves one set", new_array_non_empty({snz(5), snz(6)}).value(), 1, 99, 99,
                   "not enough blinding factor shares"});
  cases.push_back({"a party without shares", snz(5), 1, 1, 99, "not enough blinding factor shares"});
  cases.push_back({"lowest party without shares", snz(5), 1, 0, 99, "not enough blinding factor shares"});
  // Two leaves need two sets, and the last party holds only one share, so the conversion is
  // refused although the other two parties have enough.
  cases.push_back({"a party one share short", new_array_non_empty({snz(5), snz(6)}).value(), 2, 99, 2,
                   "not enough blinding factor shares"});
  // Removing the only share leaves an entry with an empty list, unlike the rows above where the
  // entry itself is missing.
  cases.push_back({"lowest party's list empty", snz(5), 1, 99, 0, "not enough blinding factor shares"});
  cases.push_back({"highest party's list empty", snz(5), 1, 99, 2, "not enough blinding factor shares"});
  cases.push_back({"public overflow", ClearValue::new_integer(LudraInt(mpz_class(p))), 0, 99, 99, "overflow"});
  cases.push_back({"secret overflow", ClearValue::new_secret_unsigned_integer(*LudraUint::from_mpz(p)), 0, 99, 99,
                   "overflow"});
  // One factor is supplied so that the overflow is the only reason left for refusing this row.
  cases.push_back({"non-zero overflow", new_secret_non_zero_integer(LudraInt(mpz_class(-p))).value(), 1, 99, 99,
                   "overflow"});
  for (auto& c : cases) {
    // Created anew for each case, so adding or reordering rows does not change the factors of the
    // others.
    DeterministicRng rng(5);
    // Every party holds its share of the same factors.
    std::vector<std::vector<RingShare<P>>> sets;
    for (std::size_t k = 0; k < c.factors; ++k) sets.push_back(test::ring_shares<P>(sharer, rng));
    BlindingFactors<P> factors(3);
    for (std::size_t i = 0; i < 3; ++i) {
      std::unordered_map<std::string, std::vector<RingShare<P>>> map;
      // A dropped party is still added to the factors below, but with a map that lacks "x".
      if (i != c.drop_party) {
        auto& list = map["x"];
        for (std::size_t k = 0; k < c.factors; ++k) list.push_back(sets[k][i]);
        // Needs at least one factor in the row, as pop_back on an empty vector is undefined.
        if (i == c.short_party) list.pop_back();
      }
      ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
    }
    Values values;
    values.emplace("x", std::move(c.value));
    // A value that converts without trouble on its own: one bad name must fail the whole call,
    // with no partial jar returned.
    values.emplace("fine", pub(1));
    auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
    ASSERT_FALSE(jar) << c.name;
    EXPECT_EQ(jar.error().to_string(), c.text) << c.name;
  }
}

TEST(ClearToEncrypted, LeafConversionsGiveOneFormPerParty) {
  using P = U256SafePrime;
  DeterministicRng rng(2);
  const auto sharer = test::make_sharer<P>(5, 2);
  auto shares = ludra_value_to_share<P>(ClearValue::new_secret_blob(std::vector<std::uint8_t>(32, 9)), sharer);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->stored_party_count(), 5u);
  for (const auto& [party, form] : shares->elements()) {
    // 32 bytes are one more than the 31 that fit in a chunk at this prime, hence two chunks.
    EXPECT_EQ(form.template get_if<K::SecretBlob>()->value.size(), 2u);
    EXPECT_EQ(form.template get_if<K::SecretBlob>()->unencoded_size, 32u);
  }
  const auto factor = test::ring_shares<P>(sharer, rng);
  const auto parties = sharer.parties();
  BlindingFactorSet<P> set(5);
  // This call takes the shares of one factor, one per party, and not the per-name lists used by
  // the whole-map conversion.
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(set.add_element(parties[i], {factor[i]}));
  auto particles = ludra_value_to_particle<P>(snz(-8), sharer, std::move(set));
  ASSERT_TRUE(particles);
  ASSERT_EQ(particles->stored_party_count(), 5u);
  // Four shares would be enough to recover a factor of degree 2, which takes three. The refusal
  // comes from the missing fifth share, because each party's particle must carry its own.
  BlindingFactorSet<P> partial(5);
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(partial.add_element(parties[i], {factor[i]}));
  auto refused = ludra_value_to_particle<P>(snz(-8), sharer, std::move(partial));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not enough blinding factor shares");
}

// Arrays read off the wire carry no check that their elements share the declared type. A
// mismatch anywhere (first element, last element) is refused as the general walk refuses it; an
// array of one secret kind comes out as an array of that kind's shares, also inside a tuple, and
// each element recovers.
TEST(ClearToEncrypted, SecretArraysAreSharedByColumnAndMixedOnesRefused) {
  using P = U128SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  // Builds the array without the element check that new_array_non_empty makes, so the declared
  // type can disagree with the contents.
  auto wire_array = [](std::vector<ClearValue> values) {
    return detail::ValueAccess::array<Clear>(LudraType::new_secret_integer(), std::move(values));
  };
  auto secret = [](std::int64_t v) { return ClearValue::new_secret_integer(LudraInt(v)); };
  const std::string mixed = ClearToEncryptedError(TypeError::HomogeneousVecOnly).to_string();
  // The first array goes wrong only at its last element, the second already at its first. Checking
  // one end alone would let one of them through.
  for (const auto& bad : {wire_array({secret(1), secret(2), ClearValue::new_secret_boolean(true)}),
                          wire_array({ClearValue::new_secret_unsigned_integer(LudraUint(3u)), secret(2)})}) {
    // Empty because no leaf here is a non-zero secret.
    std::vector<BlindingFactorSet<P>> sets;
    auto refused = ludra_value_clear_to_ludra_value_encrypted<P>(bad, sharer, sets);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), mixed);
  }

  // Covers zero, both signs and values near the ends of the 64-bit range, all of which fit well
  // inside a 128-bit modulus. Negative numbers are encoded from the top of the range, so -1
  // becomes the modulus minus 1.
  const std::vector<std::int64_t> xs = {0, -1, 7, INT64_MIN + 1, INT64_MAX};
  std::vector<ClearValue> elements;
  for (auto x : xs) elements.push_back(secret(x));
  // Placing the array inside a tuple makes the conversion reach it through the general walk
  // instead of at the top level.
  const auto value = ClearValue::new_tuple(new_array_non_empty(std::move(elements)).value(), pub(4)).value();
  std::vector<BlindingFactorSet<P>> sets;
  auto jar = ludra_value_clear_to_ludra_value_encrypted<P>(value, sharer, sets);
  ASSERT_TRUE(jar) << jar.error().to_string();
  const auto parties = sharer.parties();
  ASSERT_EQ(jar->stored_party_count(), parties.size());
  for (std::size_t k = 0; k < xs.size(); ++k) {
    std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>> shares;
    for (const auto& [party, form] : jar->elements()) {
      const auto* array = form.as_tuple()->left->as_array();
      // The array's declared type must change along with its elements, from the secret kind to the
      // share kind.
      ASSERT_EQ(array->inner_type, LudraType::new_shamir_share_integer());
      ASSERT_EQ(array->values.size(), xs.size());
      // Collects element k from each party's array; mixing up positions while sharing the column
      // would recover some other number.
      shares.emplace_back(party, *array->values[k].template get_if<K::ShamirShareInteger>());
    }
    // Any degree + 1 parties suffice.
    shares.resize(3);
    // The expected side uses the same encoding as the conversion, so the comparison is between
    // residues and not signed integers.
    EXPECT_EQ(sharer.recover(shares).value(), modular_from_int<P>(LudraInt(xs[k])).value()) << xs[k];
  }
}

}  // namespace clear_to_encrypted_test
}  // namespace ludra_value
