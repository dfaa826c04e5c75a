/*
 * Converts dealt forms back to clear without asking for the dealt-degree check and pins down what
 * is refused, with the exact error text, and what is still accepted. Most inputs are real forms
 * from through_nodes, taken apart into entries, tampered with and packed into a jar again. The
 * faults sit in one table; the remaining tests cover missing parties, huge declared sizes, empty
 * jars, names sent by some parties and the reading of public values. At degree 2 three shares are
 * needed, which decides how many parties a test may drop.
 */
#include "ludra_value/encrypted_to_clear.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/conversion_fixture.h"
#include "encoding/serialize.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "ludra_value/encoder.h"
#include "node_forms.h"

namespace ludra_value {
namespace encrypted_to_clear_test {


using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using DeterministicRng = test::Rng;
using K = LudraTypeKind;
using Values = std::unordered_map<std::string, ClearValue>;
using EncodedValues = basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>>;
using test::through_nodes;

// The constructor can refuse its argument, so v must not be zero for .value() to have a result.
ClearValue snz(std::int64_t v) { return new_secret_non_zero_integer(LudraInt(v)).value(); }
ClearValue secret(std::int64_t v) { return ClearValue::new_secret_integer(LudraInt(v)); }

// Every party's encoded form of one value, ready to be tampered with.
template <class P>
basic_types::PartyJar<EncodedValue> forms_of(const ClearValue& value, const shamir::ShamirSecretSharer<P>& sharer,
                                             DeterministicRng& rng) {
  Values values;
  values.emplace("x", value);
  auto named = through_nodes<P>(values, sharer, rng);
  // The count is read before the next line moves the elements out of `named`.
  basic_types::PartyJar<EncodedValue> jar(named.stored_party_count());
  for (auto& [party, map] : std::move(named).into_elements()) EXPECT_TRUE(jar.add_element(party, std::move(map.at("x"))));
  return jar;
}

using Entries = std::vector<std::pair<basic_types::PartyId, EncodedValue>>;

basic_types::PartyJar<EncodedValue> to_jar(Entries entries) {
  return basic_types::PartyJar<EncodedValue>::new_with_elements(std::move(entries)).value();
}

// The encoding carries the tag of the 64-bit prime, so it fits the tests whose P is U64SafePrime.
math::EncodedModularNumber encoded_u64(std::uint32_t v) {
  return math::Codec<U64SafePrime>::encode(math::ModularNumber<U64SafePrime>::from_u32(v));
}

// Edits a copy of the elements and keeps the declared inner type, so a change of length is the
// only thing the other parties could notice when `change` just drops an element.
EncodedValue with_array(const EncodedValue& array, std::function<void(std::vector<EncodedValue>&)> change) {
  auto values = array.as_array()->values;
  change(values);
  return detail::ValueAccess::array<Encrypted<Encoded>>(array.as_array()->inner_type, std::move(values));
}

// Each case deals an honest value, lets `tamper` edit the entries and expects one complete error
// text. A new case needs a fault that is met before any other, since a single text is compared.
TEST(EncryptedToClear, FaultsAreRefusedWithTheirTexts) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  struct Case {
    const char* name;
    ClearValue value;
    // Changes the forms as the nodes returned them.
    std::function<void(Entries&)> tamper;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"public values differ", ClearValue::new_integer(LudraInt(std::int64_t{5})),
                   [](Entries& e) { e[3].second = EncodedValue::new_integer(encoded_u64(6)); },
                   "provided encrypted Integer do not match"});
  // The number 5 is the same everywhere; the kind alone differs, and that is already a mismatch.
  cases.push_back({"public kinds differ", ClearValue::new_integer(LudraInt(std::int64_t{5})),
                   [](Entries& e) { e[2].second = EncodedValue::new_unsigned_integer(encoded_u64(5)); },
                   "provided encrypted Integer do not match"});
  // The particle is common to all parties, unlike the factor share beside it, so a single party
  // with another particle is refused.
  cases.push_back({"a differing particle", snz(42),
                   [](Entries& e) {
                     auto pair = *e[4].second.get_if<K::ShamirParticleInteger>();
                     pair.first = vzk::EncodedParticle(encoded_u64(1234));
                     e[4].second = EncodedValue::new_shamir_particle_integer(pair);
                   },
                   "provided encrypted ShamirParticleInteger do not match"});
  // The pair moves over unchanged. The error names the kind that does not belong, not the one the
  // other parties hold.
  cases.push_back({"mixed particle kinds", snz(42),
                   [](Entries& e) {
                     e[1].second = EncodedValue::new_shamir_particle_unsigned_integer(*e[1].second.get_if<K::ShamirParticleInteger>());
                   },
                   "invalid type: ShamirParticleUnsignedInteger"});
  cases.push_back({"a wrong modulus tag", secret(9),
                   [](Entries& e) {
                     // The bytes are still those of the 64-bit prime; only the tag claims another
                     // modulus.
                     auto share = *e[0].second.get_if<K::ShamirShareInteger>();
                     share.modulo = math::EncodedModulo::U128SafePrime;
                     e[0].second = EncodedValue::new_shamir_share_integer(share);
                   },
                   "modulo mismatch"});
  cases.push_back({"a short share", secret(9),
                   [](Entries& e) {
                     auto share = *e[2].second.get_if<K::ShamirShareInteger>();
                     // The tag stays right here, so the number of bytes has to be checked
                     // separately from it.
                     share.value.pop_back();
                     e[2].second = EncodedValue::new_shamir_share_integer(share);
                   },
                   "invalid value length"});
  cases.push_back({"an extra blob chunk", ClearValue::new_secret_blob(std::vector<std::uint8_t>(10, 3)),
                   [](Entries& e) {
                     auto blob = *e[3].second.get_if<K::SecretBlob>();
                     // A copy of a well-formed chunk, so that nothing but the number of chunks is
                     // wrong.
                     blob.value.push_back(blob.value.back());
                     e[3].second = EncodedValue::new_secret_blob(blob);
                   },
                   "wrong blob size"});
  // The same fault at entry 0, where a count taken from the first form would itself be the short
  // one.
  cases.push_back({"a missing blob chunk at the lowest party", ClearValue::new_secret_blob(std::vector<std::uint8_t>(10, 3)),
                   [](Entries& e) {
                     auto blob = *e[0].second.get_if<K::SecretBlob>();
                     blob.value.pop_back();
                     e[0].second = EncodedValue::new_secret_blob(blob);
                   },
                   "wrong blob size"});
  cases.push_back({"a differing blob size", ClearValue::new_secret_blob(std::vector<std::uint8_t>(10, 3)),
                   [](Entries& e) {
                     auto blob = *e[1].second.get_if<K::SecretBlob>();
                     // The chunks still match those of the other parties; the declared length is
                     // 11 against their 10.
                     blob.unencoded_size = 11;
                     e[1].second = EncodedValue::new_secret_blob(blob);
                   },
                   "wrong blob size"});
  // All parties claim 15 bytes, so comparing them with each other shows nothing. The size has to
  // be measured against the chunks made for ten bytes.
  cases.push_back({"a size beyond the chunks everywhere", ClearValue::new_secret_blob(std::vector<std::uint8_t>(10, 3)),
                   [](Entries& e) {
                     for (auto& [party, form] : e) {
                       auto blob = *form.get_if<K::SecretBlob>();
                       blob.unencoded_size = 15;
                       form = EncodedValue::new_secret_blob(blob);
                     }
                   },
                   "wrong blob size"});
  // The text gives the length the other parties hold, 3, while the altered array has two elements
  // left.
  cases.push_back({"a differing array length", new_array_non_empty({secret(1), secret(2), secret(3)}).value(),
                   [](Entries& e) { e[2].second = with_array(e[2].second, [](auto& v) { v.pop_back(); }); },
                   "provided encrypted Array [ShamirShareInteger:3] do not match"});
  cases.push_back({"an integer where an array was", new_array_non_empty({secret(1), secret(2)}).value(),
                   [](Entries& e) { e[4].second = EncodedValue::new_integer(encoded_u64(1)); },
                   "invalid type: Integer"});
  cases.push_back({"a tuple where an array was", new_array_non_empty({secret(1), secret(2)}).value(),
                   [](Entries& e) {
                     e[1].second = EncodedValue::new_tuple(EncodedValue::new_integer(encoded_u64(1)),
                                                           EncodedValue::new_integer(encoded_u64(1))).value();
                   },
                   "invalid type: Tuple (Integer, Integer)"});
  // Two shares remain, one fewer than a polynomial of degree 2 needs.
  cases.push_back({"too few shares", secret(9), [](Entries& e) { e.resize(2); },
                   "SecretInteger could not be recovered from shares"});
  cases.push_back({"too few blob shares", ClearValue::new_secret_blob({1, 2, 3}), [](Entries& e) { e.resize(2); },
                   "blob could not be recovered from shares"});
  // The two particles left are complete and equal; what falls short is the number of factor shares
  // needed to remove the mask.
  cases.push_back({"too few factor shares", snz(3), [](Entries& e) { e.resize(2); },
                   "SecretNonZeroInteger could not be recovered from shares"});
  // There are still five shares, but one comes under an id the sharer does not know.
  cases.push_back({"a share from a stranger", ClearValue::new_secret_boolean(true),
                   [](Entries& e) { e[0].first = basic_types::PartyId::from_u64(1); },
                   "SecretBoolean could not be recovered from shares"});
  // Every party gets the same zero particle, so the comparison passes. Zero times any mask is
  // zero, and the fault shows only when the non-zero value is built.
  cases.push_back({"a non-zero value that unmasks to zero", snz(42),
                   [](Entries& e) {
                     for (auto& [party, form] : e) {
                       auto pair = *form.get_if<K::ShamirParticleInteger>();
                       pair.first = vzk::EncodedParticle(encoded_u64(0));
                       form = EncodedValue::new_shamir_particle_integer(pair);
                     }
                   },
                   "providing zero is not possible"});

  DeterministicRng rng(99);
  for (auto& c : cases) {
    auto entries = std::move(forms_of<P>(c.value, sharer, rng)).into_elements();
    // Done on the loose entries, before they are packed into a jar for the conversion.
    c.tamper(entries);
    auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(to_jar(std::move(entries)), sharer);
    ASSERT_FALSE(clear) << c.name;
    EXPECT_EQ(clear.error().to_string(), c.text) << c.name;
  }
}

TEST(EncryptedToClear, EnoughPartiesAreEnough) {
  using P = U128SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  DeterministicRng rng(4);
  // Nested on purpose: the array needs factor shares for two masked values, the blob needs shares
  // of its chunks, and both must work with the same three parties.
  const auto value = ClearValue::new_tuple(new_array_non_empty({snz(-4), snz(6)}).value(),
                                           ClearValue::new_secret_blob({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}))
                         .value();
  auto entries = std::move(forms_of<P>(value, sharer, rng)).into_elements();
  entries.erase(entries.begin() + 1);
  // The indices have moved after the first erase: {0, 2, 3, 4} is left, so this drops party 3 and
  // keeps 0, 2 and 4, exactly degree + 1.
  entries.erase(entries.begin() + 2);
  auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(to_jar(std::move(entries)), sharer);
  ASSERT_TRUE(clear) << clear.error().to_string();
  EXPECT_EQ(*clear, value);
}

TEST(EncryptedToClear, DeclaredSizesAreNeverExpanded) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  DeterministicRng rng(8);
  // Each party's outer array declares its elements to be arrays of 2^63 shares but holds one array
  // of one share.
  auto entries = std::move(forms_of<P>(new_array_non_empty({new_array_non_empty({secret(1)}).value()}).value(), sharer, rng))
                     .into_elements();
  // The length is just a number in the type, so building it costs nothing. Code that reserved or
  // looped over 2^63 elements on its word would never finish.
  const auto huge = detail::TypeAccess::array(LudraType::new_shamir_share_integer(), std::uint64_t{1} << 63);
  for (auto& [party, form] : entries) {
    // All parties declare the same type, so they do not contradict each other; the refusal must
    // come from counting the one element really held.
    form = detail::ValueAccess::array<Encrypted<Encoded>>(huge, form.as_array()->values);
  }
  auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(to_jar(std::move(entries)), sharer);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().to_string(), "not enough values");
}

// A single value without forms has no type to return, so it is an error. A set of named values
// without parties has no names, so it is an empty map.
TEST(EncryptedToClear, EmptyInputs) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(3, 1);
  auto single = ludra_value_encrypted_to_ludra_value_clear<P>(basic_types::PartyJar<EncodedValue>(3), sharer);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().to_string(), "party jar provided is empty");
  auto named = ludra_values_encrypted_to_ludra_values_clear<P>(EncodedValues(3), sharer);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->empty());
}

TEST(EncryptedToClear, NamesDeliveredBySomePartiesOnly) {
  using P = U64SafePrime;
  const auto sharer = test::make_sharer<P>(5, 2);
  DeterministicRng rng(6);
  Values values;
  values.emplace("a", secret(-77));
  values.emplace("b", ClearValue::new_boolean(false));
  auto named = std::move(through_nodes<P>(values, sharer, rng)).into_elements();
  // "a" reaches us from three parties, "b" from one.
  named[0].second.erase("a");
  named[3].second.erase("a");
  // Party 0 now holds "b" alone, parties 1, 2 and 4 hold "a", and party 3 an empty map. Three
  // shares are enough for "a" at degree 2, and one copy is enough for the public "b".
  for (std::size_t i = 1; i < named.size(); ++i) named[i].second.erase("b");
  auto clear = ludra_values_encrypted_to_ludra_values_clear<P>(EncodedValues::new_with_elements(std::move(named)).value(), sharer);
  ASSERT_TRUE(clear) << clear.error().to_string();
  EXPECT_EQ(*clear, values);
}

TEST(EncryptedToClear, PublicReadings) {
  using P = U64SafePrime;
  const auto parties = test::make_parties(2);
  // The largest element, p - 1, reads differently by kind: as a signed integer it is -1, as an
  // unsigned one p - 1.
  const auto top = math::Codec<P>::encode(math::ModularNumber<P>::max_value());
  struct Case {
    EncodedValue form;
    ClearValue expected;
  };
  // The last case fixes that a boolean is true for a number other than 1 too: 2 is read as true, 0
  // as false.
  const std::vector<Case> cases = {
      {EncodedValue::new_integer(top), ClearValue::new_integer(LudraInt(std::int64_t{-1}))},
      {EncodedValue::new_unsigned_integer(top), ClearValue::new_unsigned_integer(*LudraUint::from_mpz(P::modulus.to_biguint() - 1))},
      {EncodedValue::new_boolean(encoded_u64(0)), ClearValue::new_boolean(false)},
      {EncodedValue::new_boolean(encoded_u64(2)), ClearValue::new_boolean(true)},
  };
  for (const auto& c : cases) {
    // The forms are pointers, so `parties` and the case must outlive this list.
    const std::vector<PartyForm> forms = {{&parties[0], &c.form}, {&parties[1], &c.form}};
    auto got = encrypted_values_to_public_variable<P>(forms);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
  }
  // The number 1 would fit the 64-bit prime, yet its tag names the 128-bit one, and the tag
  // decides.
  auto other_prime = EncodedValue::new_integer(math::Codec<U128SafePrime>::encode(math::ModularNumber<U128SafePrime>::one()));
  const std::vector<PartyForm> forms = {{&parties[0], &other_prime}};
  EXPECT_EQ(encrypted_values_to_public_variable<P>(forms).error().to_string(), "modulo mismatch");
  EXPECT_EQ(encrypted_values_to_public_variable<P>({}).error().to_string(), "party values not found");
}

}  // namespace encrypted_to_clear_test
}  // namespace ludra_value
