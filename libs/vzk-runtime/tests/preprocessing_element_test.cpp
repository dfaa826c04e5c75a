/*
 * Checks the preprocessing element kinds, the iterator over them, and the two structures built on
 * them: a range with its batch size and a table of required counts. A kind's numeric value ties
 * these together, as it is the iteration order, the index on the wire and the sort order of the
 * table. Most wire checks use ConfigA, which writes small numbers in one byte, while ConfigC gives
 * each number a fixed width. The expected bytes are spelled out, so renumbering a kind breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "encoding/serialize.h"
#include "vzk_runtime/preprocessing_element.h"

namespace vzk_runtime {
namespace preprocessing_element_test {

using Bytes = std::vector<std::uint8_t>;
using E = PreprocessingElement;

template <class T>
Bytes wire(const T& v) {
  // A failed encoding is recorded as a test failure and gives an empty vector, so the caller's
  // comparison still runs without reading a missing result.
  auto out = encoding::serialize<encoding::ConfigA>(v);
  EXPECT_TRUE(out);
  return out ? *out : Bytes{};
}

TEST(PreprocessingElementTest, NamesParseAndDisplay) {
  struct Case {
    const char* text;
    std::optional<E> parsed;
  };
  // Matching is exact: lower case, the enumerator's own name and a trailing space are all refused.
  const Case cases[] = {
      {"PREP-S2P", E::PrepShareToParticle},
      {"PREP-PRIVATE-OUTPUT-EQUALITY", E::PrepEqualsIntegerSecret},
      {"PREP-DIV-INT-SECRET", E::PrepDivisionIntegerSecret},
      {"ALPHA", E::Alpha},
      {"PREP-TRUNC", E::PrepTrunc},
      {"PREP-TRUNCPR", E::PrepTruncPr},
      {"alpha", std::nullopt},
      {"PrepCompare", std::nullopt},
      {"ALPHA ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = preprocessing_element_from_str(c.text);
    if (c.parsed) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.parsed) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  EXPECT_EQ(name(E::PrepModulo), "PREP-MODULO");
  EXPECT_EQ(debug_name(E::PrepModulo), "PrepModulo");
  // The cast relies on the kinds being numbered from 0 without gaps. Each display name must parse
  // back to its own kind, so two kinds can't share a name.
  for (std::size_t i = 0; i < kPreprocessingElementCount; ++i) {
    auto e = static_cast<E>(i);
    auto back = preprocessing_element_from_str(to_string(e));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, e);
  }
}

TEST(PreprocessingElementTest, IteratorFromBothEnds) {
  auto it = iter();
  EXPECT_EQ(it.len(), 10u);
  EXPECT_EQ(it.debug_string(), "PreprocessingElementIter { len: 10 }");
  EXPECT_EQ(it.next(), E::Alpha);
  EXPECT_EQ(it.next(), E::Lambda);
  EXPECT_EQ(it.next(), E::PrepCompare);
  // The back end starts at index 9. After three kinds from the front and two from the back,
  // indices 3 to 7 are left, hence the length of 5.
  EXPECT_EQ(it.next_back(), E::PrepTrunc);
  EXPECT_EQ(it.next_back(), E::PrepTruncPr);
  EXPECT_EQ(it.len(), 5u);
  // A copy keeps its own two positions, so moving the original on leaves the copy at 5.
  auto copy = it;
  EXPECT_EQ(it.next(), E::PrepDivisionIntegerSecret);
  EXPECT_EQ(it.next_back(), E::PrepEqualsIntegerSecret);
  EXPECT_EQ(copy.len(), 5u);
  // nth counts from zero at the current front: the copy stands at index 3, so nth(1) skips that
  // one and gives index 4.
  EXPECT_EQ(copy.nth(1), E::PrepModulo);

  // The two ends meet without handing out a kind twice.
  std::vector<E> seen;
  auto all = iter();
  // Each pass takes one kind from each end, so ten kinds are used up in five passes and the sixth
  // call to next ends the loop.
  while (auto e = all.next()) {
    seen.push_back(*e);
    if (auto b = all.next_back()) seen.push_back(*b);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(all.len(), 0u);
  EXPECT_FALSE(all.next_back());

  auto skipped = iter();
  // Skipping past the end uses up the iterator; it does not leave the remaining kinds in place.
  EXPECT_FALSE(skipped.nth(20));
  EXPECT_EQ(skipped.len(), 0u);
  EXPECT_FALSE(skipped.next());
  auto last = iter();
  EXPECT_EQ(last.nth(9), E::PrepTrunc);
  EXPECT_FALSE(last.next());
}

TEST(PreprocessingElementTest, WireForms) {
  auto nine = encoding::deserialize<encoding::ConfigA, E>(Bytes{9});
  ASSERT_TRUE(nine);
  EXPECT_EQ(*nine, E::PrepTrunc);
  // Ten kinds have indices 0 to 9, so 10 is the first value to be refused.
  auto ten = encoding::deserialize<encoding::ConfigA, E>(Bytes{10});
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().to_string(), "invalid value: integer `10`, expected variant index 0 <= i < 10");

  PreprocessingElementRange range{{0, 100}, 10};
  // Start 0, end 100 and batch size 10 take one byte each in this order, with no length or tag
  // before them.
  EXPECT_EQ(wire(range), (Bytes{0x00, 0x64, 0x0A}));
  EXPECT_EQ(range.debug_string(), "PreprocessingElementRange { range: 0..100, batch_size: 10 }");
  auto c = encoding::serialize<encoding::ConfigC>(range);
  ASSERT_TRUE(c);
  // Three numbers of 8 bytes each make 24.
  EXPECT_EQ(c->size(), 24u);
  auto back = encoding::deserialize<encoding::ConfigC, PreprocessingElementRange>(*c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, range);
  auto short_read = encoding::deserialize<encoding::ConfigA, PreprocessingElementRange>(Bytes{0x00, 0x64});
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().to_string(), "io error: unexpected end of input");

  // A kind named twice keeps its later count; a bad kind fails the whole map.
  auto twice = encoding::deserialize<encoding::ConfigA, PreprocessingElementRequirements>(
      Bytes{0x02, 0x00, 0x05, 0x00, 0x03});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->elements_required(E::Alpha), 3u);
  // The first entry is good, but index 0x0B (11) names no kind, so no partial table is returned.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, PreprocessingElementRequirements>(
      Bytes{0x02, 0x00, 0x05, 0x0B, 0x03})));
  // A huge declared count in a few bytes fails before anything is reserved.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, PreprocessingElementRequirements>(
      Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x01})));

  PreprocessingElementRequirements req;
  req.add_requirement(E::PrepCompare, 10);
  req.add_requirement(E::Alpha, 4);
  // The entry count 2 comes first, then pairs of kind and amount. Alpha (0) precedes PrepCompare
  // (2) although it was added later, so the bytes don't depend on the order of the calls.
  EXPECT_EQ(wire(req), (Bytes{0x02, 0x00, 0x04, 0x02, 0x0A}));
  auto read = encoding::deserialize<encoding::ConfigA, PreprocessingElementRequirements>(wire(req));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, req);
}

TEST(PreprocessingElementTest, Requirements) {
  PreprocessingElementRequirements empty;
  EXPECT_EQ(empty.debug_string(), "requirements()");
  for (std::size_t i = 0; i < kPreprocessingElementCount; ++i) {
    EXPECT_EQ(empty.elements_required(static_cast<E>(i)), 0u);
  }

  PreprocessingElementRequirements req;
  req.add_requirement(E::PrepCompare, 10);
  req.add_requirement(E::Alpha, 5);
  req.add_requirement(E::Alpha, 4);
  // add_requirement replaces the earlier amount: 5 then 4 gives 4, not 9.
  EXPECT_EQ(req.elements_required(E::Alpha), 4u);
  EXPECT_EQ(req.debug_string(), "requirements(ALPHA=4, PREP-COMPARE=10)");

  PreprocessingElementRequirements other;
  other.add_requirement(E::Alpha, 3);
  other.add_requirement(E::Lambda, 2);
  // merge adds where add_requirement replaces: Alpha becomes 4 + 3 = 7. A kind found on one side
  // alone keeps its amount.
  req.merge(other);
  EXPECT_EQ(req.elements_required(E::Alpha), 7u);
  EXPECT_EQ(req.elements_required(E::Lambda), 2u);
  EXPECT_EQ(req.elements_required(E::PrepCompare), 10u);

  std::vector<std::pair<E, std::uint64_t>> entries(req.begin(), req.end());
  EXPECT_EQ(entries, (std::vector<std::pair<E, std::uint64_t>>{{E::Alpha, 7}, {E::Lambda, 2}, {E::PrepCompare, 10}}));

  // Merging near the top of the range must not wrap to a small requirement.
  PreprocessingElementRequirements big;
  big.add_requirement(E::PrepTrunc, std::numeric_limits<std::uint64_t>::max() - 1);
  PreprocessingElementRequirements more;
  more.add_requirement(E::PrepTrunc, 5);
  big.merge(more);
  // Wrapping would turn (max - 1) + 5 into 3; the sum stops at the maximum instead.
  EXPECT_EQ(big.elements_required(E::PrepTrunc), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace preprocessing_element_test
}  // namespace vzk_runtime
