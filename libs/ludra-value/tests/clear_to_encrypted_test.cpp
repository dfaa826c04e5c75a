#include "ludra_value/clear_to_encrypted.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "testing/conversion_fixture.h"
#include "vzk/mask.h"

namespace ludra_value {
namespace {

namespace test = ::testing::support::conversion;

using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using DeterministicRng = test::Rng;
using K = LudraTypeKind;
using Values = std::unordered_map<std::string, ClearValue>;

ClearValue snz(std::int64_t v) { return new_secret_non_zero_integer(LudraInt(v)).value(); }
ClearValue pub(std::int64_t v) { return ClearValue::new_integer(LudraInt(v)); }

template <class P>
math::ModularNumber<P> unmask_with(const shamir::ShamirSecretSharer<P>& sharer, const std::vector<RingShare<P>>& shares,
                                   const vzk::Particle<P>& particle) {
  const auto parties = sharer.parties();
  basic_types::PartyJar<RingShare<P>> jar(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) EXPECT_TRUE(jar.add_element(parties[i], shares[i]));
  return vzk::Alpha<P>::from_shares(std::move(jar), sharer).value().unmask(particle);
}

// Three parties A < B < C; t = Tuple(Array [5, 7] of non-zero secrets, public -1); every party sent
// two ring shares r0, r1 for t.
TEST(ClearToEncrypted, BlindingFactorsServeLeavesFromTheLastSet) {
  using P = U64SafePrime;
  DeterministicRng rng(7);
  const auto sharer = test::make_sharer<P>(3, 1);
  const auto parties = sharer.parties();
  const auto r0 = test::ring_shares<P>(sharer, rng);
  const auto r1 = test::ring_shares<P>(sharer, rng);
  BlindingFactors<P> factors(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::unordered_map<std::string, std::vector<RingShare<P>>> map;
    map["t"] = {r0[i], r1[i]};
    ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
  }
  Values values;
  values.emplace("t", ClearValue::new_tuple(new_array_non_empty({snz(5), snz(7)}).value(), pub(-1)).value());

  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 3u);
  std::optional<vzk::Particle<P>> p5, p7;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [party, map] = jar->elements()[i];
    EXPECT_EQ(party, parties[i]);
    const auto& t = map.at("t");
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
  EXPECT_EQ(unmask_with<P>(sharer, r1, *p5), math::ModularNumber<P>::from_u32(5));
  EXPECT_EQ(unmask_with<P>(sharer, r0, *p7), math::ModularNumber<P>::from_u32(7));
}

// Checks every party's forms of one clear value position by position: public leaves equal, shares
// recover (from any degree + 1 parties) to the encoded element, particles unmask to it.
template <class P>
void check_forms(const ClearValue& clear, const std::vector<const EncryptedValue<P>*>& forms,
                 const shamir::ShamirSecretSharer<P>& sharer,
                 std::vector<std::vector<RingShare<P>>>& factors_left) {
  const auto parties = sharer.parties();
  const std::size_t need = sharer.degree() + 1;
  auto recover = [&](auto get_share, std::size_t offset) {
    std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>> shares;
    for (std::size_t k = 0; k < need; ++k) {
      const std::size_t i = (offset + k) % parties.size();
      shares.emplace_back(parties[i], get_share(*forms[i]));
    }
    return sharer.recover(std::move(shares)).value();
  };
  for (const auto* f : forms) ASSERT_EQ(f->to_type(), clear.to_type().to_internal_type());
  switch (clear.to_type_kind()) {
    case K::Integer:
      for (const auto* f : forms) EXPECT_EQ(*f->template get_if<K::Integer>(), modular_from_int<P>(*clear.template get_if<K::Integer>()).value());
      return;
    case K::UnsignedInteger:
      for (const auto* f : forms) EXPECT_EQ(*f->template get_if<K::UnsignedInteger>(), modular_from_uint<P>(*clear.template get_if<K::UnsignedInteger>()).value());
      return;
    case K::Boolean:
      for (const auto* f : forms) EXPECT_EQ(*f->template get_if<K::Boolean>(), modular_from_bool<P>(*clear.template get_if<K::Boolean>()));
      return;
    case K::SecretInteger:
      EXPECT_EQ(recover([](const auto& f) { return *f.template get_if<K::ShamirShareInteger>(); }, 1),
                modular_from_int<P>(*clear.template get_if<K::SecretInteger>()).value());
      return;
    case K::SecretUnsignedInteger:
      EXPECT_EQ(recover([](const auto& f) { return *f.template get_if<K::ShamirShareUnsignedInteger>(); }, 2),
                modular_from_uint<P>(*clear.template get_if<K::SecretUnsignedInteger>()).value());
      return;
    case K::SecretBoolean:
      EXPECT_EQ(recover([](const auto& f) { return *f.template get_if<K::ShamirShareBoolean>(); }, 0),
                modular_from_bool<P>(*clear.template get_if<K::SecretBoolean>()));
      return;
    case K::SecretBlob: {
      const auto& bytes = *clear.template get_if<K::SecretBlob>();
      const auto chunks = blob_to_chunks<P>(bytes);
      for (const auto* f : forms) {
        EXPECT_EQ(f->template get_if<K::SecretBlob>()->unencoded_size, bytes.size());
        ASSERT_EQ(f->template get_if<K::SecretBlob>()->value.size(), chunks.size());
      }
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        EXPECT_EQ(recover([c](const auto& f) { return f.template get_if<K::SecretBlob>()->value[c]; }, c), chunks[c]);
      }
      return;
    }
    case K::SecretNonZeroInteger:
    case K::SecretNonZeroUnsignedInteger: {
      const bool is_signed = clear.to_type_kind() == K::SecretNonZeroInteger;
      auto pair = [&](const EncryptedValue<P>& f) {
        return is_signed ? *f.template get_if<K::ShamirParticleInteger>() : *f.template get_if<K::ShamirParticleUnsignedInteger>();
      };
      // The leaf took the last of the remaining factors.
      ASSERT_FALSE(factors_left.empty());
      const auto factor = factors_left.back();
      factors_left.pop_back();
      for (std::size_t i = 0; i < forms.size(); ++i) {
        EXPECT_EQ(pair(*forms[i]).first, pair(*forms[0]).first);
        EXPECT_EQ(pair(*forms[i]).second, factor[i]);
      }
      const auto expected = is_signed ? modular_from_int<P>(*clear.template get_if<K::SecretNonZeroInteger>()).value()
                                      : modular_from_uint<P>(*clear.template get_if<K::SecretNonZeroUnsignedInteger>()).value();
      EXPECT_EQ(unmask_with<P>(sharer, factor, pair(*forms[0]).first), expected);
      return;
    }
    case K::Array: {
      const auto& elements = clear.as_array()->values;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        std::vector<const EncryptedValue<P>*> parts;
        for (const auto* f : forms) parts.push_back(&f->as_array()->values[e]);
        check_forms<P>(elements[e], parts, sharer, factors_left);
      }
      return;
    }
    case K::Tuple: {
      std::vector<const EncryptedValue<P>*> left, right;
      for (const auto* f : forms) left.push_back(&*f->as_tuple()->left), right.push_back(&*f->as_tuple()->right);
      check_forms<P>(*clear.as_tuple()->left, left, sharer, factors_left);
      check_forms<P>(*clear.as_tuple()->right, right, sharer, factors_left);
      return;
    }
    default:
      FAIL() << "unexpected kind";
  }
}

template <class P>
void check_random_trees(std::uint64_t seed) {
  const auto sharer = test::make_sharer<P>(5, 2);
  const auto parties = sharer.parties();
  test::RandomValues<P> random(seed);
  Values values;
  std::unordered_map<std::string, std::size_t> counts;
  for (int i = 0; i < 12; ++i) {
    auto v = random.value();
    const std::string name = "v" + std::to_string(i);
    values.emplace(name, std::move(v));
  }
  // Types holding blobs cannot be counted, so the non-zero leaves are counted by walking.
  std::vector<const ClearValue*> stack;
  for (auto& [name, v] : values) {
    counts[name] = 0;
    stack.push_back(&v);
    while (!stack.empty()) {
      const auto* n = stack.back();
      stack.pop_back();
      if (n->to_type_kind() == K::SecretNonZeroInteger || n->to_type_kind() == K::SecretNonZeroUnsignedInteger) ++counts[name];
      if (const auto* a = n->as_array()) for (const auto& e : a->values) stack.push_back(&e);
      if (const auto* t = n->as_tuple()) stack.push_back(&*t->left), stack.push_back(&*t->right);
    }
  }
  auto factors = test::blinding_factors<P>(sharer, counts, random.rng());
  // Each name's factors as per-party lists, to follow which one every leaf took.
  std::unordered_map<std::string, std::vector<std::vector<RingShare<P>>>> by_name;
  for (const auto& [name, count] : counts) {
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<RingShare<P>> per_party;
      for (const auto& [party, map] : factors.elements()) per_party.push_back(map.at(name)[k]);
      by_name[name].push_back(std::move(per_party));
    }
  }
  const Values input = values;
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 5u);
  for (const auto& [name, clear] : input) {
    std::vector<const EncryptedValue<P>*> forms;
    for (const auto& [party, map] : jar->elements()) forms.push_back(&map.at(name));
    check_forms<P>(clear, forms, sharer, by_name[name]);
    EXPECT_TRUE(by_name[name].empty()) << name;
  }
}

TEST(ClearToEncrypted, RandomTreesKeepTheirShapeAndRecoverAtEveryPrime) {
  for (std::uint64_t seed : {1, 2, 3}) {
    check_random_trees<U64SafePrime>(seed);
    check_random_trees<U128SafePrime>(seed);
    check_random_trees<U256SafePrime>(seed);
  }
}

TEST(ClearToEncrypted, EmptyBlobAndEmptyArrayReachEveryParty) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  Values values;
  values.emplace("blob", ClearValue::new_secret_blob({}));
  values.emplace("array", ClearValue::new_array(LudraType::new_secret_integer(), {}).value());
  values.emplace("nested", new_array_non_empty({ClearValue::new_secret_blob({}), ClearValue::new_secret_blob({1})}).value());
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, BlindingFactors<P>{});
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 5u);
  for (const auto& [party, map] : jar->elements()) {
    ASSERT_EQ(map.size(), 3u);
    const auto* blob = map.at("blob").template get_if<K::SecretBlob>();
    ASSERT_NE(blob, nullptr);
    EXPECT_TRUE(blob->value.empty());
    EXPECT_EQ(blob->unencoded_size, 0u);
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
    EXPECT_EQ(*map.at("i").template get_if<K::Integer>(), math::ModularNumber<P>::max_value());
    EXPECT_EQ(*map.at("b").template get_if<K::Boolean>(), math::ModularNumber<P>::one());
    EXPECT_EQ(*map.at("u").template get_if<K::UnsignedInteger>(), math::ModularNumber<P>::from_u32(77));
  }
}

TEST(ClearToEncrypted, EmptyValuesGiveAnEmptyJar) {
  using P = U64SafePrime;
  DeterministicRng rng(3);
  const auto sharer = test::make_sharer<P>(3, 1);
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>({}, sharer, test::blinding_factors<P>(sharer, {{"x", 2}}, rng));
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->stored_party_count(), 0u);
  EXPECT_EQ(jar->expected_party_count(), 0u);
}

TEST(ClearToEncrypted, SetsAreTakenFromTheEndAndSurplusIsIgnored) {
  using P = U64SafePrime;
  DeterministicRng rng(11);
  const auto sharer = test::make_sharer<P>(3, 1);
  auto factors = test::blinding_factors<P>(sharer, {{"a", 3}, {"s", 3}, {"unused", 1}}, rng);
  std::vector<std::vector<RingShare<P>>> a_sets(3), s_sets(3);
  for (const auto& [party, map] : factors.elements()) {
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
    for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(a[e].template get_if<K::ShamirParticleInteger>()->second, a_sets[2 - e][i]);
    EXPECT_EQ(map.at("s").template get_if<K::ShamirParticleInteger>()->second, s_sets[2][i]);
  }
}

TEST(ClearToEncrypted, Refusals) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(3, 1);
  const auto parties = sharer.parties();
  const mpz_class p = P::modulus.to_biguint();
  struct Case {
    const char* name;
    ClearValue value;
    std::size_t factors;            // sets every party sends for "x"
    std::size_t drop_party = 99;    // this party's list for "x" is left out
    std::size_t short_party = 99;   // this party sends one ring share fewer
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({"no factors", snz(5), 0, 99, 99, "not enough blinding factor shares"});
  cases.push_back({"two leaves one set", new_array_non_empty({snz(5), snz(6)}).value(), 1, 99, 99,
                   "not enough blinding factor shares"});
  cases.push_back({"a party without shares", snz(5), 1, 1, 99, "not enough blinding factor shares"});
  cases.push_back({"lowest party without shares", snz(5), 1, 0, 99, "not enough blinding factor shares"});
  cases.push_back({"a party one share short", new_array_non_empty({snz(5), snz(6)}).value(), 2, 99, 2,
                   "not enough blinding factor shares"});
  cases.push_back({"public overflow", ClearValue::new_integer(LudraInt(mpz_class(p))), 0, 99, 99, "overflow"});
  cases.push_back({"secret overflow", ClearValue::new_secret_unsigned_integer(*LudraUint::from_mpz(p)), 0, 99, 99,
                   "overflow"});
  cases.push_back({"non-zero overflow", new_secret_non_zero_integer(LudraInt(mpz_class(-p))).value(), 1, 99, 99,
                   "overflow"});
  for (auto& c : cases) {
    DeterministicRng rng(5);
    BlindingFactors<P> factors(3);
    for (std::size_t i = 0; i < 3; ++i) {
      std::unordered_map<std::string, std::vector<RingShare<P>>> map;
      if (i != c.drop_party) {
        auto& list = map["x"];
        for (std::size_t k = 0; k < c.factors; ++k) list.push_back(test::ring_shares<P>(sharer, rng)[i]);
        if (i == c.short_party) list.pop_back();
      }
      ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
    }
    Values values;
    values.emplace("x", std::move(c.value));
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
    EXPECT_EQ(form.template get_if<K::SecretBlob>()->value.size(), 2u);
    EXPECT_EQ(form.template get_if<K::SecretBlob>()->unencoded_size, 32u);
  }
  const auto factor = test::ring_shares<P>(sharer, rng);
  const auto parties = sharer.parties();
  BlindingFactorSet<P> set(5);
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(set.add_element(parties[i], {factor[i]}));
  auto particles = ludra_value_to_particle<P>(snz(-8), sharer, std::move(set));
  ASSERT_TRUE(particles);
  ASSERT_EQ(particles->stored_party_count(), 5u);
  BlindingFactorSet<P> partial(5);
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(partial.add_element(parties[i], {factor[i]}));
  auto refused = ludra_value_to_particle<P>(snz(-8), sharer, std::move(partial));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not enough blinding factor shares");
}

}  // namespace
}  // namespace ludra_value
