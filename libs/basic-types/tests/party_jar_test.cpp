/*
 * Exercises the jar that keeps one element per party in party order: when it counts as full, how
 * it treats a repeated party, and how it is built from and turned into other containers. The
 * helpers build one-byte parties and list a jar's parties in stored order.
 */
#include "basic_types/party_jar.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace party_jar_test {

using basic_types::DuplicatePartyShare;
using basic_types::PartyId;
using basic_types::PartyJar;

PartyId party(std::uint8_t b) { return PartyId({b}); }

std::vector<PartyId> parties_of(const PartyJar<std::string>& jar) {
  std::vector<PartyId> out;
  for (const auto& [p, _] : jar.elements()) out.push_back(p);
  return out;
}

TEST(PartyJar, EmptyJarExpectingNoPartyIsFull) {
  // The loop takes each jar by value because adding an element needs a mutable jar. Both
  // constructors must give an expected count of zero, which zero stored elements already meet.
  for (PartyJar<int> jar : {PartyJar<int>(), PartyJar<int>(0)}) {
    EXPECT_TRUE(jar.is_full());
    ASSERT_TRUE(jar.add_element(party(1), 1));
    // One stored against zero expected: fullness is equality, not "at least".
    EXPECT_FALSE(jar.is_full());
  }
}

TEST(PartyJar, FullOnlyAtExactlyTheExpectedCountAndSortedInAnyInsertionOrder) {
  std::vector<std::uint8_t> order = {0x80, 0x02, 0x11};
  // next_permutation runs through all six orders only when it starts from the sorted one.
  std::sort(order.begin(), order.end());
  do {
    PartyJar<std::string> jar(3);
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_FALSE(jar.is_full());
      // The value is the party's byte in decimal (0x80 gives "128"), so the check further down can
      // tell whether each element stayed with its party while entries were shifted.
      ASSERT_TRUE(jar.add_element(party(order[i]), std::to_string(order[i])));
    }
    EXPECT_TRUE(jar.is_full());
    EXPECT_EQ(jar.stored_party_count(), 3u);
    EXPECT_EQ(parties_of(jar), (std::vector<PartyId>{party(0x02), party(0x11), party(0x80)}));
    for (const auto& [p, value] : jar.elements()) EXPECT_EQ(value, std::to_string(p.bytes()[0]));

    // A party outside the expected set is still stored, and the jar is then no longer full.
    ASSERT_TRUE(jar.add_element(party(0x01), "1"));
    EXPECT_EQ(jar.stored_party_count(), 4u);
    EXPECT_FALSE(jar.is_full());
    // 0x01 is the smallest party, so it goes in front although it was added last.
    EXPECT_EQ(parties_of(jar).front(), party(0x01));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PartyJar, SecondElementForAPartyIsRefusedAndTheFirstStays) {
  PartyJar<std::string> jar(2);
  ASSERT_TRUE(jar.add_element(PartyId({0x00, 0x01}), "first"));
  auto again = jar.add_element(PartyId({0x00, 0x01}), "second");
  ASSERT_FALSE(again);
  // The error names the refused party but does not carry the rejected element.
  EXPECT_EQ(again.error(), DuplicatePartyShare{PartyId({0x00, 0x01})});
  // The zero byte prints as '1' and the byte 1 as '2', hence "12".
  EXPECT_EQ(to_string(again.error()), "party 12 already provided element");
  EXPECT_EQ(debug_string(again.error()), "DuplicatePartyShare(PartyId(12))");
  EXPECT_EQ(jar.stored_party_count(), 1u);
  EXPECT_EQ(jar.elements().front().second, "first");
}

TEST(PartyJar, EmptyIdentifierIsAnOrdinaryPartyAndSortsFirst) {
  PartyJar<int> jar(2);
  ASSERT_TRUE(jar.add_element(party(0x00), 1));
  // Added second but expected first: an empty byte string is a prefix of every other and sorts
  // before {0x00}.
  ASSERT_TRUE(jar.add_element(PartyId(), 0));
  EXPECT_EQ(jar.elements().front().first, PartyId());
  EXPECT_FALSE(jar.add_element(PartyId(), 2));
}

TEST(PartyJar, NewWithElements) {
  // With no pairs the expected count becomes zero, so the result is full at once.
  auto empty = PartyJar<int>::new_with_elements(std::vector<std::pair<PartyId, int>>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_full());
  EXPECT_EQ(empty->stored_party_count(), 0u);

  const std::vector<std::pair<PartyId, std::string>> pairs = {{party(3), "c"}, {party(1), "a"}, {party(2), "b"}};
  auto jar = PartyJar<std::string>::new_with_elements(pairs);
  ASSERT_TRUE(jar);
  EXPECT_TRUE(jar->is_full());
  // The expected count is taken from the input, so a jar built this way starts out full.
  EXPECT_EQ(jar->expected_party_count(), 3u);
  EXPECT_EQ(parties_of(*jar), (std::vector<PartyId>{party(1), party(2), party(3)}));
  EXPECT_EQ(pairs.front().second, "c");  // borrowed input is copied, not emptied

  // A const map yields const references to its pairs, which selects the copying branch.
  const std::map<PartyId, std::string> from_map = {{party(9), "x"}, {party(8), "y"}};
  auto jar_from_map = PartyJar<std::string>::new_with_elements(from_map);
  ASSERT_TRUE(jar_from_map);
  EXPECT_EQ(jar_from_map->stored_party_count(), 2u);

  auto duplicate = PartyJar<std::string>::new_with_elements(
      std::vector<std::pair<PartyId, std::string>>{{party(1), "a"}, {party(2), "b"}, {party(1), "c"}});
  ASSERT_FALSE(duplicate);
  // The third pair repeats the first one's party, and that party is reported; no partly filled jar
  // is returned.
  EXPECT_EQ(duplicate.error().party, party(1));
}

TEST(PartyJar, MovesOutOfAnOwnedInputAndKeepsMoveOnlyElements) {
  std::vector<std::pair<PartyId, std::unique_ptr<int>>> pairs;
  pairs.emplace_back(party(2), std::make_unique<int>(2));
  pairs.emplace_back(party(1), std::make_unique<int>(1));
  // This is also a compile-time check: unique_ptr cannot be copied, so the call builds only if the
  // moving branch is chosen for an rvalue range.
  auto jar = PartyJar<std::unique_ptr<int>>::new_with_elements(std::move(pairs));
  ASSERT_TRUE(jar);
  auto elements = std::move(*jar).into_elements();
  ASSERT_EQ(elements.size(), 2u);
  // The pairs went in as 2, 1 and come out sorted by party, each pointer still with its own party.
  EXPECT_EQ(*elements[0].second, 1);
  EXPECT_EQ(*elements[1].second, 2);
}

TEST(PartyJar, IntoHashMapKeepsEveryEntry) {
  PartyJar<int> jar(5);
  for (std::uint8_t b = 0; b < 5; ++b) ASSERT_TRUE(jar.add_element(PartyId::from_u64(b), b * 10));
  // Read beforehand, because into_hash_map empties the jar.
  const auto count = jar.stored_party_count();
  auto map = std::move(jar).into_hash_map();
  EXPECT_EQ(map.size(), count);
  // Party 3 was stored with 3 * 10.
  EXPECT_EQ(map.at(PartyId::from_u64(3)), 30);
}

}  // namespace party_jar_test
