/*
 * Deals clear values to five parties, alters what one party holds and expects the conversion back
 * to clear to answer with an error. A test takes the parties' entries from forms_of or
 * named_forms, edits them by index, packs them into a jar and converts them with the sharer that
 * dealt them. Honest cases take the same path, so a conversion that refused everything would fail
 * as well. The last test turns to the dealing side: it builds blinding factor shares by hand and
 * expects the clear to encrypted conversion to refuse those that do not mask or do not fit
 * together.
 */
#include "ludra_value/encrypted_to_clear.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ludra_value/clear_to_encrypted.h"
#include "node_forms.h"
#include "testing/conversion_fixture.h"

// One node lying about what it holds, seen from the client: every lie is an error, never a value.
namespace ludra_value {
namespace encrypted_to_clear_lies_test {

using K = LudraTypeKind;
using Entries = std::vector<std::pair<basic_types::PartyId, EncodedValue>>;
using Named = std::vector<std::pair<basic_types::PartyId, std::unordered_map<std::string, EncodedValue>>>;
using Values = std::unordered_map<std::string, ClearValue>;

// The fixture holds no state; it is there so that each test body below is compiled and run once
// per prime.
template <class P>
class Lies : public ::testing::Test {};
using SafePrimes = ::testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
TYPED_TEST_SUITE(Lies, SafePrimes);

// Five parties at degree 1, as the smallest cluster where one lie can be seen.
constexpr std::size_t kParties = 5;
// Two shares fix a line, so three of the five are redundant, and one share moved off the line no
// longer fits the other four.
constexpr std::uint64_t kDegree = 1;

ClearValue secret(std::int64_t v) { return ClearValue::new_secret_integer(LudraInt(v)); }
ClearValue secret_unsigned(std::uint64_t v) { return ClearValue::new_secret_unsigned_integer(LudraUint(v)); }
ClearValue secret_boolean(bool v) { return ClearValue::new_secret_boolean(v); }
ClearValue public_integer(std::int64_t v) { return ClearValue::new_integer(LudraInt(v)); }
// The constructor can refuse its argument, and .value() needs a result, so v must not be zero; the
// tests pass 1000 and 3.
ClearValue non_zero_unsigned(std::uint64_t v) { return new_secret_non_zero_unsigned_integer(LudraUint(v)).value(); }

template <class P>
Named named_forms(const Values& values, const shamir::ShamirSecretSharer<P>& sharer, test::Rng& rng) {
  // Unpacked from the jar into a plain vector, because the tests rewrite, rename and drop entries
  // before they build a new jar.
  return std::move(test::through_nodes<P>(values, sharer, rng)).into_elements();
}

// Runs one value through named_forms under the name "x" and strips the name again, leaving one
// form per party. The tests pick the liar by its index in this vector.
template <class P>
Entries forms_of(const ClearValue& value, const shamir::ShamirSecretSharer<P>& sharer, test::Rng& rng) {
  Values values;
  values.emplace("x", value);
  Entries out;
  for (auto& [party, map] : named_forms<P>(values, sharer, rng)) out.emplace_back(party, std::move(map.at("x")));
  return out;
}

// The last leaf of a form (the form itself, or the last element of an array), changed by `change`.
void at_last_leaf(EncodedValue& form, const std::function<void(EncodedValue&)>& change) {
  // Recurses into the last element until a form is no array. For the array {5, -6} the share of -6
  // is changed and the share of 5 stays honest. Each array on the way must hold at least one
  // element, since back() is taken without a check.
  if (const auto* array = form.as_array()) {
    auto values = array->values;
    at_last_leaf(values.back(), change);
    // The array keeps its old inner_type even when the changed leaf is now of another kind, so the
    // declared type stays honest and the element alone lies. `array` points into `form`, so it
    // must not be read after this assignment.
    form = detail::ValueAccess::array<Encrypted<Encoded>>(array->inner_type, std::move(values));
    return;
  }
  change(form);
}

// The same share, labelled as another share kind.
std::function<void(EncodedValue&)> relabel_as(K kind) {
  // The number and its modulus tag stay as dealt, so the shares would still interpolate and
  // nothing but the label can give the lie away. A kind other than the three below leaves the form
  // as it was.
  return [kind](EncodedValue& form) {
    // Copied out first, because the form it is read from is overwritten below.
    const math::EncodedModularNumber share = *detail::scalar_of(form);
    if (kind == K::ShamirShareInteger) form = EncodedValue::new_shamir_share_integer(share);
    if (kind == K::ShamirShareUnsignedInteger) form = EncodedValue::new_shamir_share_unsigned_integer(share);
    if (kind == K::ShamirShareBoolean) form = EncodedValue::new_shamir_share_boolean(share);
  };
}

// Adds one modulo the prime, which gives a well-formed share that is off the dealt polynomial. The
// result is labelled as an integer share whatever came in, so it suits shares of secret integers.
template <class P>
std::function<void(EncodedValue&)> shift_share() {
  return [](EncodedValue& form) {
    auto v = math::Codec<P>::decode(*detail::scalar_of(form)).value() + math::ModularNumber<P>::one();
    form = EncodedValue::new_shamir_share_integer(math::Codec<P>::encode(v));
  };
}

template <class P>
basic_types::PartyJar<EncodedValue> jar_of(Entries entries) {
  // Building a jar can fail, and .value() relies on the entries still naming each party once; the
  // lies told through this helper change forms, not party ids.
  return basic_types::PartyJar<EncodedValue>::new_with_elements(std::move(entries)).value();
}

// The first four cases are honest and must return the dealt value. In the others one party
// relabels its share, which must be refused although the numbers themselves still lie on one
// polynomial.
TYPED_TEST(Lies, EverySharesKindMustAgree) {
  using P = TypeParam;
  const auto sharer = test::make_sharer<P>(kParties, kDegree);
  struct Case {
    const char* name;
    ClearValue value;
    std::optional<K> relabel;  // the lying party's share kind; none: every party is honest
    std::string text;          // empty: the value comes back
  };
  // Two elements, so that at_last_leaf leaves the first one honest and the walk has to get past it
  // to meet the lie.
  const auto array = new_array_non_empty({secret(5), secret(-6)}).value();
  // The expected texts are endings, compared with ends_with, so the type name printed before them
  // is left open: it may depend on which party lied.
  const std::vector<Case> cases = {
      {"integer", secret(-42), std::nullopt, ""},
      {"unsigned", secret_unsigned(7), std::nullopt, ""},
      {"boolean", secret_boolean(false), std::nullopt, ""},
      {"array", array, std::nullopt, ""},
      {"integer as unsigned", secret(-42), K::ShamirShareUnsignedInteger, "could not be recovered from shares"},
      {"integer as boolean", secret(-42), K::ShamirShareBoolean, "could not be recovered from shares"},
      {"unsigned as integer", secret_unsigned(7), K::ShamirShareInteger, "could not be recovered from shares"},
      {"boolean as integer", secret_boolean(false), K::ShamirShareInteger, "could not be recovered from shares"},
      {"array element as boolean", array, K::ShamirShareBoolean, "could not be recovered from shares"},
  };
  // One generator runs through all cases, so a case added in the middle changes the shares dealt
  // to those after it.
  test::Rng rng(64);
  for (const auto& c : cases) {
    // The lowest party, whose form the walk looks at first, and one further up.
    for (std::size_t liar : {std::size_t{0}, std::size_t{3}}) {
      // Dealt anew for each liar, so that the lie of the previous pass is not still in place.
      auto entries = forms_of<P>(c.value, sharer, rng);
      if (c.relabel) at_last_leaf(entries[liar].second, relabel_as(*c.relabel));
      auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(std::move(entries)), sharer,
                                                                 ShareCheck::dealt_degree);
      if (c.text.empty()) {
        ASSERT_TRUE(clear) << c.name << ": " << clear.error().to_string();
        EXPECT_EQ(*clear, c.value) << c.name;
        // An honest case has no liar, so a second pass would only repeat the first.
        break;
      }
      // The streamed part is evaluated only when the assertion fails, which is exactly when
      // `clear` holds a value whose type can be printed.
      ASSERT_FALSE(clear) << c.name << " from party " << liar << " gave " << clear->to_type().to_string();
      EXPECT_EQ(clear.error().kind(), EncryptedToClearError::Kind::NotRecovered) << c.name;
      EXPECT_TRUE(clear.error().to_string().ends_with(c.text)) << c.name << ": " << clear.error().to_string();
    }
  }
}

// Both lies here concern declared types and are expected to be refused without asking for
// ShareCheck::dealt_degree. Index 0 makes the first form the odd one out, index 2 one in the
// middle.
TYPED_TEST(Lies, ParticleKindsAndEmptyArrayTypesMustAgree) {
  using P = TypeParam;
  const auto sharer = test::make_sharer<P>(kParties, kDegree);
  test::Rng rng(65);
  for (std::size_t liar : {std::size_t{0}, std::size_t{2}}) {
    auto entries = forms_of<P>(non_zero_unsigned(1000), sharer, rng);
    // The particle and its factor share are carried over unchanged; the signed label is the whole
    // lie.
    entries[liar].second = EncodedValue::new_shamir_particle_integer(
        *entries[liar].second.template get_if<K::ShamirParticleUnsignedInteger>());
    auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(std::move(entries)), sharer);
    ASSERT_FALSE(clear) << "particle relabelled at party " << liar;
    EXPECT_EQ(clear.error().kind(), EncryptedToClearError::Kind::InvalidType);

    // An empty array carries no leaf: its declared element type is all the parties send.
    auto empty = forms_of<P>(ClearValue::new_array(LudraType::new_secret_integer(), {}).value(), sharer, rng);
    // ValueAccess sets the element type directly. The honest parties hold an empty array of
    // integer shares, this one an empty array of boolean shares.
    empty[liar].second = detail::ValueAccess::array<Encrypted<Encoded>>(LudraType::new_shamir_share_boolean(), {});
    auto typed = ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(std::move(empty)), sharer);
    ASSERT_FALSE(typed) << "empty array retyped at party " << liar;
    EXPECT_EQ(typed.error().kind(), EncryptedToClearError::Kind::EncryptedMismatch);
  }
}

template <class P>
using FactorLie = std::function<void(math::EncodedRingTuple&)>;

// Each lie touches one component of one party's factor share and leaves the particle as dealt, so
// comparing the particles finds nothing. The shares have to be tested against a polynomial, in the
// prime part and in the binary part.
TYPED_TEST(Lies, BlindingFactorSharesMustLieOnOnePolynomial) {
  using P = TypeParam;
  using Q = typename P::SophiePrime;
  const auto sharer = test::make_sharer<P>(kParties, kDegree);
  struct Case {
    const char* name;
    FactorLie<P> lie;
  };
  const std::vector<Case> cases = {
      {"prime part", [](math::EncodedRingTuple& t) {
         // Adding one modulo the smaller prime Q keeps the element decodable, so it cannot be
         // refused for its encoding.
         t.prime_element = math::Codec<Q>::encode(math::Codec<Q>::decode(t.prime_element).value() +
                                                  math::ModularNumber<Q>::one());
       }},
      {"parity bit", [](math::EncodedRingTuple& t) { t.binary_ext_element ^= 1; }},
      // The join keeps only the lowest bit, but a high bit changes what other sets recover.
      {"high binary bit", [](math::EncodedRingTuple& t) { t.binary_ext_element ^= 0x80; }},
  };
  const ClearValue value = non_zero_unsigned(1000);
  test::Rng rng(66);
  for (const auto& c : cases) {
    for (std::size_t liar : {std::size_t{0}, std::size_t{4}}) {
      auto entries = forms_of<P>(value, sharer, rng);
      // A copy is edited and a new form built from it, with the same kind and the same particle.
      auto pair = *entries[liar].second.template get_if<K::ShamirParticleUnsignedInteger>();
      c.lie(pair.second);
      entries[liar].second = EncodedValue::new_shamir_particle_unsigned_integer(pair);
      auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(std::move(entries)), sharer,
                                                                 ShareCheck::dealt_degree);
      ASSERT_FALSE(clear) << c.name << " at party " << liar;
      EXPECT_EQ(clear.error().to_string(), "SecretNonZeroUnsignedInteger could not be recovered from shares") << c.name;
    }
  }
  // Honest shares pass the check, also inside an array.
  const auto array = new_array_non_empty({value, non_zero_unsigned(3)}).value();
  // These are the counterpart of the cases above: the check must let correctly dealt factor shares
  // through, for a lone value and for each element of an array.
  for (const auto& honest : {value, array}) {
    auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(forms_of<P>(honest, sharer, rng)), sharer,
                                                               ShareCheck::dealt_degree);
    ASSERT_TRUE(clear) << clear.error().to_string();
    EXPECT_EQ(*clear, honest);
  }
  // With degree + 1 shares any set lies on one polynomial: nothing to check, nothing refused.
  auto entries = forms_of<P>(value, sharer, rng);
  // Two entries remain, and the second one lies. A line passes through two points wherever they
  // are, so the conversion is expected to succeed. The value is not compared, because the shifted
  // share leads to a different factor.
  entries.resize(kDegree + 1);
  auto pair = *entries[1].second.template get_if<K::ShamirParticleUnsignedInteger>();
  cases[0].lie(pair.second);
  entries[1].second = EncodedValue::new_shamir_particle_unsigned_integer(pair);
  EXPECT_TRUE(ludra_value_encrypted_to_ludra_value_clear<P>(jar_of<P>(std::move(entries)), sharer,
                                                            ShareCheck::dealt_degree));
}

// The named outputs of a computation: one secret and one public output from every party.
TYPED_TEST(Lies, EveryOutputComesFromEveryPartyAndAgrees) {
  using P = TypeParam;
  const auto sharer = test::make_sharer<P>(kParties, kDegree);
  struct Case {
    const char* name;
    std::function<void(Named&, std::size_t)> lie;
    std::string text;  // empty: the outputs come back
  };
  // The first three lies change which names or parties are present, the rest change what is held
  // under a name. With one party gone the other four still agree with each other, so the gap shows
  // only against the five parties of the sharer.
  const std::vector<Case> cases = {
      {"honest", [](Named&, std::size_t) {}, ""},
      {"an extra name", [](Named& n, std::size_t liar) { n[liar].second.emplace("extra", n[liar].second.at("public")); },
       "party values not found"},
      {"a missing name", [](Named& n, std::size_t liar) { n[liar].second.erase("secret"); }, "party values not found"},
      {"a missing party", [](Named& n, std::size_t liar) { n.erase(n.begin() + static_cast<std::ptrdiff_t>(liar)); },
       "party values not found"},
      {"another public value", [](Named& n, std::size_t liar) {
         // The other parties hold 5. A public value has no shares to interpolate, so the forms are
         // compared with each other and 6 is a mismatch.
         n[liar].second.at("public") = EncodedValue::new_integer(math::Codec<P>::encode(math::ModularNumber<P>::from_u32(6)));
       },
       "provided encrypted Integer do not match"},
      {"an altered secret share", [](Named& n, std::size_t liar) { shift_share<P>()(n[liar].second.at("secret")); },
       "SecretInteger could not be recovered from shares"},
      {"a relabelled secret share",
       [](Named& n, std::size_t liar) { relabel_as(K::ShamirShareBoolean)(n[liar].second.at("secret")); },
       "could not be recovered from shares"},
  };
  Values values;
  values.emplace("secret", secret(123));
  values.emplace("public", public_integer(5));
  test::Rng rng(67);
  for (const auto& c : cases) {
    for (std::size_t liar : {std::size_t{0}, std::size_t{3}}) {
      auto named = named_forms<P>(values, sharer, rng);
      c.lie(named, liar);
      auto jar = basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>>::new_with_elements(std::move(named));
      // The jar has to accept even the altered entries, so that the refusal below comes from the
      // conversion itself.
      ASSERT_TRUE(jar);
      auto clear = ludra_values_encrypted_to_ludra_values_clear<P>(std::move(*jar), sharer, ShareCheck::dealt_degree);
      if (c.text.empty()) {
        ASSERT_TRUE(clear) << c.name << ": " << clear.error().to_string();
        // The whole map is compared, so a lost or added name would fail here as well.
        EXPECT_EQ(*clear, values) << c.name;
        continue;
      }
      ASSERT_FALSE(clear) << c.name << " from party " << liar;
      EXPECT_TRUE(clear.error().to_string().ends_with(c.text)) << c.name << ": " << clear.error().to_string();
    }
  }
}

// Each party's share of the ring element (prime, binary): the binary part on a polynomial over
// GF(2^8) of the sharer's degree, at the parties' abscissas 1..n.
template <class P>
std::vector<RingShare<P>> shares_of_factor(const shamir::ShamirSecretSharer<P>& sharer,
                                           const math::ModularNumber<typename P::SophiePrime>& prime, math::GF256 binary,
                                           test::Rng& rng) {
  // The order of this list ties everything together: party i gets abscissa i + 1, and the result
  // is indexed the same way by the caller.
  const auto parties = sharer.parties();
  auto q_shares = sharer.generate_shares(prime, false, rng).value();
  // The constant term is the secret, so the polynomial takes the value `binary` at 0. One random
  // coefficient per degree follows.
  std::vector<math::GF256> coefficients{binary};
  for (std::uint64_t i = 0; i < sharer.degree(); ++i) coefficients.push_back(math::GF256::gen_random_with_rng(rng));
  std::vector<RingShare<P>> out;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    // Counting starts at 1 because the share at 0 would be the secret itself. The cast to one byte
    // keeps abscissas distinct for up to 255 parties.
    const math::GF256 x(static_cast<std::uint8_t>(i + 1));
    math::GF256 y(0);
    // Horner's rule from the highest coefficient down. At degree 1 with coefficients {1, c}, y
    // becomes c and then c * x + 1. The decrement inside the condition lets the unsigned k reach 0
    // and stop.
    for (std::size_t k = coefficients.size(); k-- > 0;) y = y * x + coefficients[k];
    out.emplace_back(q_shares.at(parties[i]), y);
  }
  return out;
}

// A factor must really change the value, and its shares must agree, before a dealer may use it.
// The cases give the factor as its remainder modulo Q and its parity: 77 with parity 1 stands for
// 77, zero with parity 0 for zero, which masks nothing.
TYPED_TEST(Lies, DealersRefuseFactorsThatWouldNotHideTheValue) {
  using P = TypeParam;
  using Q = typename P::SophiePrime;
  const auto sharer = test::make_sharer<P>(kParties, kDegree);
  const auto parties = sharer.parties();
  struct Case {
    const char* name;
    math::ModularNumber<Q> prime;
    math::GF256 binary;
    std::optional<std::size_t> liar;  // this party's share is shifted
    std::string text;                 // empty: the value is dealt
  };
  const std::vector<Case> cases = {
      {"a factor that masks", math::ModularNumber<Q>::from_u32(77), math::GF256(1), std::nullopt, ""},
      {"a zero factor", math::ModularNumber<Q>::zero(), math::GF256(0), std::nullopt,
       "blinding factor leaves the value unmasked"},
      // q: the mask is its own inverse, so the particle is the value or its negation.
      {"a factor of q", math::ModularNumber<Q>::zero(), math::GF256(1), std::nullopt,
       "blinding factor leaves the value unmasked"},
      {"one shifted share", math::ModularNumber<Q>::from_u32(77), math::GF256(1), 0,
       "blinding factor shares do not lie on one polynomial"},
      {"one shifted share, not the lowest", math::ModularNumber<Q>::from_u32(77), math::GF256(1), 3,
       "blinding factor shares do not lie on one polynomial"},
  };
  test::Rng rng(68);
  for (const auto& c : cases) {
    auto shares = shares_of_factor<P>(sharer, c.prime, c.binary, rng);
    // Tests whether a liar is set, not its number, so party 0 counts. The prime part alone moves;
    // the binary shares still fit their polynomial.
    if (c.liar) shares[*c.liar] = RingShare<P>(shares[*c.liar].prime_part() + math::ModularNumber<Q>::one(),
                                                shares[*c.liar].binary_part());
    BlindingFactors<P> factors(parties.size());
    for (std::size_t i = 0; i < parties.size(); ++i) {
      std::unordered_map<std::string, std::vector<RingShare<P>>> map;
      // One factor share for the one non-zero value, filed under the name that value has below.
      map["x"].push_back(shares[i]);
      ASSERT_TRUE(factors.add_element(parties[i], std::move(map)));
    }
    Values values;
    values.emplace("x", non_zero_unsigned(1000));
    // Values and factors are moved in, which is why both are built again for each case.
    auto dealt = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(factors));
    if (c.text.empty()) {
      ASSERT_TRUE(dealt) << c.name << ": " << dealt.error().to_string();
      const auto& pair = *dealt->elements().front().second.at("x").template get_if<K::ShamirParticleUnsignedInteger>();
      // This and the next check belong together: the particle must differ from 1000, and removing
      // the mask rebuilt from the shares must give 1000 again.
      EXPECT_NE(pair.first.value(), math::ModularNumber<P>::from_u32(1000)) << c.name;
      EXPECT_EQ(test::unmask_with<P>(sharer, shares, pair.first), math::ModularNumber<P>::from_u32(1000)) << c.name;
      continue;
    }
    ASSERT_FALSE(dealt) << c.name;
    EXPECT_EQ(dealt.error().to_string(), c.text) << c.name;
  }
}

}  // namespace encrypted_to_clear_lies_test
}  // namespace ludra_value
