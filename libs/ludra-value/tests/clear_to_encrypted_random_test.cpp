/*
 * Converts randomly built trees of clear values for five parties and checks the result against the
 * input at every position. The driver counts the non-zero secrets under each name, makes that many
 * blinding factors, keeps its own record of them, and runs the conversion. The checker then walks
 * the clear tree and all parties' forms together. Both sides share the list of remaining factors:
 * each non-zero leaf removes one from the end, so the walk has to visit leaves in the order the
 * conversion does.
 */
#include "ludra_value/clear_to_encrypted.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "testing/conversion_fixture.h"

namespace ludra_value {
namespace test = ::testing::support::conversion;
namespace clear_to_encrypted_random_test {

using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using K = LudraTypeKind;
using Values = std::unordered_map<std::string, ClearValue>;
using test::unmask_with;

// Checks every party's forms of one clear value position by position: public leaves equal, shares
// recover (from any degree + 1 parties) to the encoded element, particles unmask to it.
template <class P>
void check_forms(const ClearValue& clear, const std::vector<const EncryptedValue<P>*>& forms,
                 const shamir::ShamirSecretSharer<P>& sharer,
                 std::vector<std::vector<RingShare<P>>>& factors_left) {
  // Position i of this list, of forms and of each factor must mean the same party, since shares
  // are paired with party ids by index alone.
  const auto parties = sharer.parties();
  const std::size_t need = sharer.degree() + 1;
  // Reads one share from each of degree + 1 parties, starting at offset and wrapping around. With
  // 5 parties and degree 2, offset 4 uses parties 4, 0 and 1. Varying the offset between calls
  // keeps the checks from resting on one group of parties.
  auto recover = [&](auto get_share, std::size_t offset) {
    std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>> shares;
    for (std::size_t k = 0; k < need; ++k) {
      const std::size_t i = (offset + k) % parties.size();
      shares.emplace_back(parties[i], get_share(*forms[i]));
    }
    return sharer.recover(std::move(shares)).value();
  };
  // This has to come first: once the types agree, the kind each branch asks for is the one the
  // form holds, so the get_if results below can be dereferenced. The assertion also requires this
  // function to return void.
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
      // The chunk counts are asserted for every party before the loop below indexes into the
      // lists.
      for (const auto* f : forms) {
        EXPECT_EQ(f->template get_if<K::SecretBlob>()->unencoded_size, bytes.size());
        ASSERT_EQ(f->template get_if<K::SecretBlob>()->value.size(), chunks.size());
      }
      // Each chunk is shared on its own, so each is recovered on its own, and using c as the
      // offset moves the group of parties along with it.
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        EXPECT_EQ(recover([c](const auto& f) { return f.template get_if<K::SecretBlob>()->value[c]; }, c), chunks[c]);
      }
      return;
    }
    case K::SecretNonZeroInteger:
    case K::SecretNonZeroUnsignedInteger: {
      const bool is_signed = clear.to_type_kind() == K::SecretNonZeroInteger;
      // The signed and unsigned particles hold the same pair type: first is the masked value,
      // second the party's share of the blinding factor.
      auto pair = [&](const EncryptedValue<P>& f) {
        return is_signed ? *f.template get_if<K::ShamirParticleInteger>() : *f.template get_if<K::ShamirParticleUnsignedInteger>();
      };
      // The leaf took the last of the remaining factors.
      ASSERT_FALSE(factors_left.empty());
      const auto factor = factors_left.back();
      factors_left.pop_back();
      for (std::size_t i = 0; i < forms.size(); ++i) {
        // The masked value is common to all parties while the factor share is each party's own.
        // That is why one copy of the masked value is enough for the unmasking below.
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
      // Index order matters here, as does left before right for tuples: another order would pair
      // leaves with the wrong factors.
      for (std::size_t e = 0; e < elements.size(); ++e) {
        std::vector<const EncryptedValue<P>*> parts;
        for (const auto* f : forms) parts.push_back(&f->as_array()->values[e]);
        check_forms<P>(elements[e], parts, sharer, factors_left);
      }
      return;
    }
    case K::Tuple: {
      std::vector<const EncryptedValue<P>*> left, right;
      // These point into the parties' existing trees, so the forms must stay alive during the
      // recursion.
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
  // The same generator later produces the factors, so the seed fixes the whole run.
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
    // Names without non-zero leaves stay in the map with 0 and so are passed on to the factor
    // helper too.
    counts[name] = 0;
    stack.push_back(&v);
    while (!stack.empty()) {
      const auto* n = stack.back();
      stack.pop_back();
      // Only the total matters, so it does no harm that this stack reaches the right side of a
      // tuple before the left.
      if (n->to_type_kind() == K::SecretNonZeroInteger || n->to_type_kind() == K::SecretNonZeroUnsignedInteger) ++counts[name];
      if (const auto* a = n->as_array()) for (const auto& e : a->values) stack.push_back(&e);
      if (const auto* t = n->as_tuple()) stack.push_back(&*t->left), stack.push_back(&*t->right);
    }
  }
  auto factors = test::blinding_factors<P>(sharer, counts, random.rng());
  // Each name's factors as per-party lists, to follow which one every leaf took.
  std::unordered_map<std::string, std::vector<std::vector<RingShare<P>>>> by_name;
  // Regroups the factors from party, name, index to name, index, party. This must happen before
  // factors is moved into the conversion. With two factors recorded for a name, its first leaf is
  // checked against index 1 and its second against index 0.
  for (const auto& [name, count] : counts) {
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<RingShare<P>> per_party;
      for (const auto& [party, map] : factors.elements()) per_party.push_back(map.at(name)[k]);
      by_name[name].push_back(std::move(per_party));
    }
  }
  // The conversion consumes values, so the checks need this copy of the clear input.
  const Values input = values;
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), 5u);
  for (const auto& [name, clear] : input) {
    std::vector<const EncryptedValue<P>*> forms;
    for (const auto& [party, map] : jar->elements()) forms.push_back(&map.at(name));
    check_forms<P>(clear, forms, sharer, by_name[name]);
    // A factor left over means that some non-zero leaf counted earlier was never reached by the
    // check.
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

}  // namespace clear_to_encrypted_random_test
}  // namespace ludra_value
