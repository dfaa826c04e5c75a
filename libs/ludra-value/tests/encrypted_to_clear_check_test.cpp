/*
 * Deals values into shares, alters some of them and checks when recovery notices. entries_of sends
 * a value through the nodes and lists each party's form, shift_leaf spoils chosen entries, and the
 * list then becomes a jar for recovery with ShareCheck::dealt_degree. A polynomial of degree d is
 * fixed by d + 1 shares, so only shares beyond that number can expose a wrong one. The last test
 * compares checked and unchecked recovery of shares that are consistent but of too high a degree.
 */
#include "ludra_value/encrypted_to_clear.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "node_forms.h"
#include "testing/conversion_fixture.h"

namespace ludra_value {
namespace encrypted_to_clear_check_test {

using P = math::U64SafePrime;
using K = LudraTypeKind;
using Entries = std::vector<std::pair<basic_types::PartyId, EncodedValue>>;

ClearValue secret(std::int64_t v) { return ClearValue::new_secret_integer(LudraInt(v)); }

// Case::wrong and Case::keep refer to positions in the returned vector, not to party identifiers.
Entries entries_of(const ClearValue& value, const shamir::ShamirSecretSharer<P>& sharer, test::Rng& rng) {
  std::unordered_map<std::string, ClearValue> values;
  values.emplace("x", value);
  Entries out;
  for (auto& [party, map] : std::move(test::through_nodes<P>(values, sharer, rng)).into_elements()) {
    out.emplace_back(party, std::move(map.at("x")));
  }
  return out;
}

// Adding one in the field gives another valid number that always differs from the dealt one, so a
// failure comes from the share check and not from decoding.
math::EncodedModularNumber shifted(const math::EncodedModularNumber& n) {
  auto v = math::Codec<P>::decode(n).value();
  return math::Codec<P>::encode(v + math::ModularNumber<P>::from_u32(1));
}

// A well-formed share that is not the one dealt: any primitive leaf at the top or in an array.
void shift_leaf(EncodedValue& form) {
  if (const auto* share = form.get_if<K::ShamirShareInteger>()) {
    form = EncodedValue::new_shamir_share_integer(shifted(*share));
  } else if (const auto* blob = form.get_if<K::SecretBlob>()) {
    auto changed = *blob;
    // Only the last chunk changes. The others still agree, so the check has to cover every chunk
    // to find it.
    changed.value.back() = shifted(changed.value.back());
    form = EncodedValue::new_secret_blob(changed);
  } else if (const auto* array = form.as_array()) {
    auto values = array->values;
    // The recursion spoils one element and leaves the rest as dealt.
    shift_leaf(values.back());
    form = detail::ValueAccess::array<Encrypted<Encoded>>(array->inner_type, std::move(values));
  } else {
    FAIL() << "no leaf to shift in " << form.to_type().to_string();
  }
}

TEST(EncryptedToClearShareCheck, DealtSharesMustLieOnOnePolynomial) {
  struct Case {
    const char* name;
    std::size_t parties;
    std::uint64_t degree;
    ClearValue value;
    std::size_t keep;                  // shares handed back
    std::vector<std::size_t> wrong;    // positions whose share is shifted
    std::string error;                 // empty: the value comes back
  };
  // Twenty bytes do not fit into one number below a 64-bit prime, so the blob spans several
  // chunks.
  const auto blob = ClearValue::new_secret_blob(std::vector<std::uint8_t>(20, 7));
  const auto array = new_array_non_empty({secret(1), secret(-2), secret(3)}).value();
  // With three parties and degree 1, two shares fix the line and the third is the only one that
  // can contradict it. A wrong share at position 0 shows that the first shares are not simply
  // taken as good.
  const std::vector<Case> cases = {
      {"consistent shares", 5, 1, secret(-41), 5, {}, ""},
      {"consistent blob", 5, 2, blob, 5, {}, ""},
      {"consistent array", 4, 1, array, 4, {}, ""},
      {"one wrong share", 5, 1, secret(-41), 5, {3}, "SecretInteger could not be recovered from shares"},
      {"the first share wrong", 5, 2, secret(9), 5, {0}, "SecretInteger could not be recovered from shares"},
      {"one wrong share, one spare", 3, 1, secret(9), 3, {1}, "SecretInteger could not be recovered from shares"},
      {"one wrong blob chunk", 5, 2, blob, 5, {4}, "blob could not be recovered from shares"},
      {"one wrong array element", 4, 1, array, 4, {2}, "SecretInteger could not be recovered from shares"},
      // With exactly degree + 1 shares any set lies on one polynomial: nothing to check.
      {"degree + 1 shares", 5, 2, secret(9), 3, {}, ""},
      {"degree + 1 shares, one wrong", 5, 2, secret(9), 3, {1}, ""},
  };
  test::Rng rng(17);
  for (const auto& c : cases) {
    const auto sharer = test::make_sharer<P>(c.parties, c.degree);
    auto entries = entries_of(c.value, sharer, rng);
    // Trimming comes before shifting, so each position in wrong has to be below keep.
    entries.resize(c.keep);
    for (std::size_t at : c.wrong) shift_leaf(entries[at].second);
    auto clear = ludra_value_encrypted_to_ludra_value_clear<P>(
        basic_types::PartyJar<EncodedValue>::new_with_elements(std::move(entries)).value(), sharer,
        ShareCheck::dealt_degree);
    if (c.error.empty()) {
      ASSERT_TRUE(clear) << c.name << ": " << clear.error().to_string();
      // When a wrong share goes unnoticed, recovery succeeds but yields some other number, so the
      // value is compared only if nothing was shifted.
      if (c.wrong.empty()) {
        EXPECT_EQ(*clear, c.value) << c.name;
      }
    } else {
      ASSERT_FALSE(clear) << c.name;
      EXPECT_EQ(clear.error().to_string(), c.error) << c.name;
    }
  }
}

// Without the check, shares of a higher degree still recover: only the count is looked at.
TEST(EncryptedToClearShareCheck, UncheckedSharesOfAHigherDegreeRecover) {
  const auto sharer = test::make_sharer<P>(5, 2);
  const auto value = math::ModularNumber<P>::from_u32(123456);
  // These shares were not altered. They lie on one polynomial, but its degree is above the
  // sharer's 2.
  auto shares = sharer.generate_shares(value, true).value();
  Entries entries;
  for (const auto& [party, share] : shares) {
    entries.emplace_back(party, EncodedValue::new_shamir_share_integer(math::Codec<P>::encode(share)));
  }
  // Recovery consumes its jar, so each call gets a fresh one built from a copy of the entries.
  auto jar = [&] { return basic_types::PartyJar<EncodedValue>::new_with_elements(entries).value(); };
  auto unchecked = ludra_value_encrypted_to_ludra_value_clear<P>(jar(), sharer);
  ASSERT_TRUE(unchecked) << unchecked.error().to_string();
  // The right number comes back, which three shares, enough for degree 2, would not in general
  // give.
  EXPECT_EQ(*unchecked, ClearValue::new_secret_integer(LudraInt(value)));
  // The same shares fail here because five points of a higher degree polynomial do not fit one of
  // degree 2.
  auto checked = ludra_value_encrypted_to_ludra_value_clear<P>(jar(), sharer, ShareCheck::dealt_degree);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().to_string(), "SecretInteger could not be recovered from shares");
}

}  // namespace encrypted_to_clear_check_test
}  // namespace ludra_value
