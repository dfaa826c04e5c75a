/*
 * Tests program bindings at two levels: the exact bytes they are written as, and the lookups and
 * lists they offer. The recurring concern is that hash maps have no fixed order, so the byte tests
 * demand sorted names whatever the insertion order, and the list tests sort before comparing or
 * avoid depending on order. The last test checks the sorting writers on their own.
 */
#include "basic_types/program_bindings.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basic_types/ordered.h"
#include "encoding/serialize.h"

namespace program_bindings_test {

using basic_types::PartyId;
using basic_types::ProgramBindings;
using Bytes = std::vector<std::uint8_t>;

PartyId party(std::uint8_t b) { return PartyId({b}); }

template <class Config>
Bytes bytes_of(const ProgramBindings& b) {
  auto out = encoding::serialize<Config>(b);
  EXPECT_TRUE(out);
  // EXPECT_TRUE records a failure without stopping, so an empty result is returned instead of
  // reading a missing value.
  return out ? *out : Bytes{};
}

TEST(ProgramBindings, EmptyBindingsAreTheIdAndTwoZeroCounts) {
  const ProgramBindings b("p1");
  EXPECT_EQ(bytes_of<encoding::ConfigA>(b), (Bytes{2, 'p', '1', 0, 0}));
  // The same three parts as above, with each length or count widened to eight little-endian bytes.
  EXPECT_EQ(bytes_of<encoding::ConfigC>(b),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'p', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ProgramBindings, ExactBytesWithNamesInAscendingByteOrder) {
  ProgramBindings b("x");
  // Names are added out of order and in both cases, so neither insertion order nor a
  // case-insensitive sort could produce the expected bytes: 'A' and 'B' (0x41, 0x42) come before
  // 'a' and 'b' (0x61, 0x62).
  b.add_input_party("b", party(2));
  b.add_input_party("B", party(1));
  b.add_input_party("a", party(3));
  b.add_input_party("A", party(4));
  b.add_output_party("o", party(9));
  b.add_output_party("o", party(8));
  b.add_output_party("o", party(9));
  // Each input entry is a name length, the name, an identifier length and the identifier, so 1,
  // 'A', 1, 4 binds "A" to party {4}. An output entry has a list count after the name: 3, then
  // three one-byte identifiers.
  const Bytes want = {
      1, 'x',                                          // program id
      4,                                               // input entries, ascending: A, B, a, b
      1, 'A', 1, 4, 1, 'B', 1, 1, 1, 'a', 1, 3, 1, 'b', 1, 2,
      1,                                               // output entries
      1, 'o', 3, 1, 9, 1, 8, 1, 9,                     // the list keeps its own order and duplicates
  };
  EXPECT_EQ(bytes_of<encoding::ConfigA>(b), want);
}

TEST(ProgramBindings, InsertionOrderDoesNotChangeTheBytes) {
  std::vector<std::string> names;
  // Numbers without padding make byte order differ from numeric order: "name10" sorts before
  // "name2".
  for (int i = 0; i < 40; ++i) names.push_back("name" + std::to_string(i));
  names.push_back("\xc3\xa9");  // non-ASCII sorts after every ASCII name
  // The empty name is a legal key and sorts first.
  names.push_back("");

  ProgramBindings forward("prog");
  for (std::size_t i = 0; i < names.size(); ++i) {
    forward.add_input_party(names[i], PartyId::from_u64(i));
    forward.add_output_party(names[i], PartyId::from_u64(i));
    forward.add_output_party(names[i], PartyId::from_u64(100 + i));
  }
  ProgramBindings backward("prog");
  // The decrement happens inside the condition, so the body sees the indices from size - 1 down to
  // 0 without the unsigned counter wrapping.
  for (std::size_t k = names.size(); k-- > 0;) {
    // Input and output calls are interleaved differently from the forward build, but each name
    // still receives k before 100 + k. The order within an output list is part of the value, so
    // swapping those two would make the bindings unequal.
    backward.add_output_party(names[k], PartyId::from_u64(k));
    backward.add_input_party(names[k], PartyId::from_u64(k));
    backward.add_output_party(names[k], PartyId::from_u64(100 + k));
  }
  // Equality comes first: the byte comparison means something only if both objects hold the same
  // bindings.
  ASSERT_EQ(forward, backward);
  EXPECT_EQ(bytes_of<encoding::ConfigA>(forward), bytes_of<encoding::ConfigA>(backward));
  EXPECT_EQ(bytes_of<encoding::ConfigC>(forward), bytes_of<encoding::ConfigC>(backward));

  // The written order is ascending: re-reading the names from the bytes finds them sorted.
  const auto encoded = bytes_of<encoding::ConfigA>(forward);
  // Reads by hand in wire order: program id, number of input entries, then name and party for each
  // entry. Decoding into ProgramBindings would put the names back into a hash map and lose the
  // written order.
  encoding::Reader<encoding::ConfigA> reader(encoded);
  ASSERT_EQ(reader.read<std::string>(), "prog");
  auto count = reader.len();
  ASSERT_TRUE(count);
  std::vector<std::string> written;
  for (std::size_t i = 0; i < *count; ++i) {
    auto name = reader.read<std::string>();
    ASSERT_TRUE(name);
    written.push_back(*name);
    // The party must be consumed even though its value is not needed, or the next read would start
    // in the middle of the entry.
    ASSERT_TRUE(reader.read<PartyId>());
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(written, sorted);
  EXPECT_EQ(written.back(), "\xc3\xa9");
}

TEST(ProgramBindings, RoundTripsInBothConfigurations) {
  ProgramBindings b("program/with/path");
  b.add_input_party("dealer", party(1));
  b.add_output_party("out", party(2));
  b.add_output_party("out", party(2));
  // Covers an empty identifier inside an output list, besides the repeated party above.
  b.add_output_party("other", PartyId());
  auto a = encoding::serialize<encoding::ConfigA>(b);
  ASSERT_TRUE(a);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, ProgramBindings>(*a)), b);
  auto c = encoding::serialize<encoding::ConfigC>(b);
  ASSERT_TRUE(c);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigC, ProgramBindings>(*c)), b);

  // Every proper prefix of the bytes is an input error, never a partial value.
  for (std::size_t n = 0; n < a->size(); ++n) {
    // The loop starts at zero bytes and stops one short of the full length, so the cut falls
    // inside the program id, the counts, the names and the identifiers in turn.
    auto cut = encoding::deserialize<encoding::ConfigA, ProgramBindings>(std::span(a->data(), n));
    ASSERT_FALSE(cut) << n;
    ASSERT_EQ(cut.error().kind(), encoding::DecodeError::Kind::Io) << n;
  }
}

TEST(ProgramBindings, InputBindingReplacesAndOutputBindingAppends) {
  ProgramBindings b("p");
  b.add_input_party("a", party(1));
  b.add_input_party("a", party(2));
  // The second binding of "a" wins, and the list below shows that the first left no extra entry.
  EXPECT_EQ(b.input_party("a"), party(2));
  EXPECT_EQ(b.input_parties(), std::vector<PartyId>{party(2)});

  b.add_output_party("o", party(1));
  b.add_output_party("o", party(2));
  b.add_output_party("o", party(1));
  // Unlike inputs, the repeated party is kept, and the list stays in the order of the calls.
  EXPECT_EQ(b.output_parties_by_name("o"), (std::vector<PartyId>{party(1), party(2), party(1)}));

  EXPECT_EQ(b.input_party("missing"), std::nullopt);
  EXPECT_EQ(b.output_parties_by_name("missing"), std::nullopt);
  EXPECT_EQ(b.input_party("o"), std::nullopt);  // input and output names are separate
}

TEST(ProgramBindings, ListsCoverEveryBinding) {
  ProgramBindings b("p");
  b.add_input_party("x", party(7));
  b.add_input_party("y", party(7));  // one party under two names appears twice
  b.add_output_party("o1", party(1));
  b.add_output_party("o1", party(2));
  b.add_output_party("o2", party(3));
  b.add_output_party("o2", party(3));
  b.add_output_party("o2", party(4));

  auto inputs = b.input_parties();
  // Needs no sorting, since both names are bound to the same party and either order gives an equal
  // list.
  EXPECT_EQ(inputs, (std::vector<PartyId>{party(7), party(7)}));
  auto outputs = b.output_parties();
  // The name order is unspecified, so o2's parties may come before o1's; sorting makes the
  // comparison stable while duplicates remain.
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<PartyId>{party(1), party(2), party(3), party(3), party(4)}));

  auto in_names = b.input_bindings();
  // The views refer to keys inside b, which stays alive and unmodified for the rest of the test.
  std::sort(in_names.begin(), in_names.end());
  EXPECT_EQ(in_names, (std::vector<std::string_view>{"x", "y"}));
  auto out_names = b.output_bindings();
  std::sort(out_names.begin(), out_names.end());
  EXPECT_EQ(out_names, (std::vector<std::string_view>{"o1", "o2"}));
}

// The sorting writers match the ordinary writer of an already sorted container.
TEST(Ordered, WritesLikeTheSortedContainer) {
  std::unordered_map<PartyId, std::uint32_t> map;
  std::map<PartyId, std::uint32_t> sorted_map;
  std::unordered_set<PartyId> set;
  std::set<PartyId> sorted_set;
  // The same entries go into a hashed and a sorted container, and the values are listed out of
  // order, so a writer that merely kept insertion order would not match.
  for (std::uint8_t b : {0x80, 0x01, 0xff, 0x00, 0x7f}) {
    map.emplace(PartyId({b, b}), 1000u * b);
    sorted_map.emplace(PartyId({b, b}), 1000u * b);
    set.insert(PartyId({b}));
    sorted_set.insert(PartyId({b}));
  }
  for (bool fixed : {false, true}) {
    // Runs a writing function with the configuration chosen by fixed and returns its bytes. The
    // function is generic because the two writers are different types.
    auto via = [&](auto write) {
      Bytes out;
      if (fixed) {
        encoding::Writer<encoding::ConfigC> w(out);
        write(w);
      } else {
        encoding::Writer<encoding::ConfigA> w(out);
        write(w);
      }
      return out;
    };
    // The sorted container's own writer supplies the reference bytes, covering the count as well
    // as the order of the entries.
    EXPECT_EQ(via([&](auto& w) { basic_types::ordered_map(w, map); }), via([&](auto& w) { encode(w, sorted_map); }));
    EXPECT_EQ(via([&](auto& w) { basic_types::ordered_set(w, set); }), via([&](auto& w) { encode(w, sorted_set); }));
  }
}

}  // namespace program_bindings_test
