/*
 * Checks how PartyMapper numbers parties: it sorts them by id, counts abscissas up from 1 and
 * answers lookups in both directions. Each test builds a mapper from a short list and reads the
 * numbering back. Unsorted, empty, overlong and repeating lists are covered.
 */
#include "shamir/party_mapper.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "math/gf256.h"
#include "math/prime_field.h"

namespace shamir {
namespace party_mapper_test {

using math::BinaryExtField;
using math::PrimeField;
using math::U256SafePrime;
using math::U64SafePrime;

PartyId party(std::uint8_t b) { return PartyId(std::vector<std::uint8_t>{b}); }

TEST(PartyMapper, AssignsAbscissasInPartyOrderWhateverTheListOrder) {
  const PartyId a = party(1), b = party(2), c = party(3);
  for (const auto& list : {std::vector<PartyId>{b, c, a}, std::vector<PartyId>{a, b, c}, std::vector<PartyId>{c, a, b}}) {
    const auto mapper = PartyMapper<BinaryExtField>::create(list).value();
    EXPECT_EQ(*mapper.abscissa(a), 1);
    EXPECT_EQ(*mapper.abscissa(b), 2);
    EXPECT_EQ(*mapper.abscissa(c), 3);
    EXPECT_EQ(*mapper.party(2), b);
    // Zero is where a sharing polynomial holds its secret, so no party may own that abscissa; 4 is
    // one past the last party.
    EXPECT_EQ(mapper.party(0), nullptr);
    EXPECT_EQ(mapper.party(4), nullptr);
    EXPECT_EQ(mapper.abscissa(party(9)), nullptr);
    EXPECT_EQ(mapper.parties(), (std::vector<PartyId>{a, b, c}));
    EXPECT_EQ(mapper.abscissas(), (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(PartyMapper, PrimeFieldAbscissasAreTheSmallIntegers) {
  const auto mapper = PartyMapper<PrimeField<U256SafePrime>>::create({party(7), party(5)}).value();
  EXPECT_EQ(mapper.abscissas(), (std::vector<math::U256>{math::U256(1), math::U256(2)}));
  // The list is given as 7, 5; party 5 sorts first and so gets 1.
  EXPECT_EQ(*mapper.party(math::U256(1)), party(5));
}

TEST(PartyMapper, EmptyList) {
  const auto mapper = PartyMapper<PrimeField<U64SafePrime>>::create({}).value();
  EXPECT_EQ(mapper.party_count(), 0u);
  EXPECT_TRUE(mapper.abscissas().empty());
}

TEST(PartyMapper, BinaryFieldServesAtMost254Parties) {
  std::vector<PartyId> parties;
  // Ids 0 to 254 make 255 parties, one more than the binary field takes; after the pop below, 254
  // parties fill abscissas 1 to 254.
  for (std::uint64_t i = 0; i < 255; ++i) parties.push_back(PartyId::from_u64(i));
  const auto too_many = PartyMapper<BinaryExtField>::create(parties);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(to_string(too_many.error()), "too many parties");
  parties.pop_back();
  const auto ok = PartyMapper<BinaryExtField>::create(parties).value();
  EXPECT_EQ(ok.party_count(), 254u);
  EXPECT_EQ(ok.abscissas().front(), 1);
  EXPECT_EQ(ok.abscissas().back(), 254);
  // The prime fields take the same list and more.
  parties.push_back(PartyId::from_u64(1000));
  EXPECT_TRUE(PartyMapper<PrimeField<U64SafePrime>>::create(parties).has_value());
}

TEST(PartyMapper, ARepeatedPartyKeepsItsLaterAbscissa) {
  const PartyId a = party(1), b = party(2);
  // Sorted, the list is a, a, b at positions 1, 2, 3. The second a replaces the first, so abscissa
  // 1 belongs to nobody and the highest abscissa, 3, exceeds the party count of 2.
  const auto mapper = PartyMapper<BinaryExtField>::create({a, a, b}).value();
  EXPECT_EQ(mapper.party_count(), 2u);
  EXPECT_EQ(*mapper.abscissa(a), 2);
  EXPECT_EQ(*mapper.abscissa(b), 3);
  EXPECT_EQ(mapper.party(1), nullptr);
  EXPECT_EQ(mapper.abscissas(), (std::vector<std::uint8_t>{2, 3}));
}

}  // namespace party_mapper_test
}  // namespace shamir
