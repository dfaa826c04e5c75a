#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "platform/result.h"

namespace basic_types {

// A party offered a second element.
struct DuplicatePartyShare {
  PartyId party;
  friend bool operator==(const DuplicatePartyShare&, const DuplicatePartyShare&) = default;
};

// "party <base58> already provided element".
inline std::string to_string(const DuplicatePartyShare& e) {
  return "party " + e.party.to_base58() + " already provided element";
}
// "DuplicatePartyShare(PartyId(<base58>))".
inline std::string debug_string(const DuplicatePartyShare& e) {
  return "DuplicatePartyShare(" + debug_string(e.party) + ")";
}

// One element per party, sorted by party, with the number of parties its owner expects.
// Any party is accepted: whether a sender belongs to the cluster is checked by the jar's owner.
template <class T>
class PartyJar {
 public:
  using Entry = std::pair<PartyId, T>;

  // An empty jar expecting no party.
  PartyJar() = default;
  // An empty jar expecting `expected_party_count` parties.
  explicit PartyJar(std::size_t expected_party_count) : expected_(expected_party_count) {
    elements_.reserve(expected_party_count);
  }

  // A full jar of the given pairs, in any order; fails at the first repeated party.
  template <std::ranges::input_range R>
    requires std::ranges::sized_range<R>
  static platform::Result<PartyJar, DuplicatePartyShare> new_with_elements(R&& pairs) {
    PartyJar jar(static_cast<std::size_t>(std::ranges::size(pairs)));
    // Elements are moved out of a range the caller gave away (or one that yields temporaries),
    // copied from any other.
    constexpr bool take = !std::is_lvalue_reference_v<std::ranges::range_reference_t<R>> ||
                          (!std::is_lvalue_reference_v<R> && !std::is_const_v<std::remove_reference_t<R>>);
    for (auto&& pair : pairs) {
      auto& [party, element] = pair;
      platform::Result<void, DuplicatePartyShare> added;
      if constexpr (take) {
        added = jar.add_element(PartyId(std::move(party)), T(std::move(element)));
      } else {
        added = jar.add_element(PartyId(party), T(element));
      }
      if (!added) return platform::fail(std::move(added.error()));
    }
    jar.expected_ = jar.elements_.size();
    return jar;
  }

  // Stores the element for a new party; a party already present keeps its first element.
  platform::Result<void, DuplicatePartyShare> add_element(PartyId party, T element) {
    auto at = std::lower_bound(elements_.begin(), elements_.end(), party,
                               [](const Entry& entry, const PartyId& p) { return entry.first < p; });
    if (at != elements_.end() && at->first == party) return platform::fail(DuplicatePartyShare{std::move(party)});
    elements_.emplace(at, std::move(party), std::move(element));
    return {};
  }

  // Exactly the expected number of parties delivered (more is not full either).
  [[nodiscard]] bool is_full() const { return elements_.size() == expected_; }
  [[nodiscard]] std::size_t stored_party_count() const { return elements_.size(); }
  [[nodiscard]] std::size_t expected_party_count() const { return expected_; }

  // The pairs in ascending party order.
  [[nodiscard]] const std::vector<Entry>& elements() const& { return elements_; }
  [[nodiscard]] std::vector<Entry> into_elements() && { return std::move(elements_); }

  [[nodiscard]] std::unordered_map<PartyId, T> into_hash_map() && {
    std::unordered_map<PartyId, T> map;
    map.reserve(elements_.size());
    for (auto& [party, element] : elements_) map.emplace(std::move(party), std::move(element));
    elements_.clear();
    return map;
  }

  friend bool operator==(const PartyJar&, const PartyJar&) = default;

 private:
  std::vector<Entry> elements_;
  std::size_t expected_ = 0;
};

}  // namespace basic_types
