// Reading large arrays from a node: memory follows the bytes sent, for valid input as for hostile.
// This test binary counts every global allocation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "ludra_value/encrypted.h"
#include "testing/allocation_counter.h"

namespace ludra_value {
namespace value_reading_memory_test {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

template <class T>
Bytes wire(const T& v) {
  return encoding::serialize<encoding::ConfigA>(v).value();
}

// An array of `count` elements whose inner type is `inner` and whose elements are all `element`
// (already on the wire), followed by `padding` bytes that start no value.
Bytes array_bytes(const LudraType& inner, std::uint64_t declared, const Bytes& element, std::size_t sent,
                  std::size_t padding) {
  Bytes out = wire(std::uint32_t{14});
  append(out, wire(inner));
  append(out, wire(declared));
  // The elements are written by doubling the copies already made: millions of small appends took
  // longer than reading them back in the sanitizer build.
  const std::size_t total = sent * element.size();
  out.resize(out.size() + total + padding, 0xff);
  std::uint8_t* elements = out.data() + out.size() - total - padding;
  if (total > 0) std::copy(element.begin(), element.end(), elements);
  for (std::size_t done = element.size(); done < total; done *= 2) {
    std::copy_n(elements, std::min(done, total - done), elements + done);
  }
  return out;
}

// Peak growth of live heap bytes while reading `input`, and whether it was read.
std::pair<std::size_t, bool> peak_while_reading(const Bytes& input) {
  const std::size_t before = testing::support::live_bytes();
  testing::support::reset_peak_live_bytes();
  const bool ok = encoding::deserialize<encoding::ConfigA, EncodedValue>(input).has_value();
  return {testing::support::peak_live_bytes() - before, ok};
}

TEST(ValueReadingMemory, ManyEmptyArraysStayWithinSixteenTimesTheirBytes) {
  const LudraType boolean_array = LudraType::new_array(LudraType::new_boolean(), 0).value();
  const Bytes empty = wire(detail::ValueAccess::array<Encrypted<Encoded>>(LudraType::new_boolean(), {}));
  ASSERT_EQ(empty.size(), 3u);
  const Bytes input = array_bytes(boolean_array, 5'000'000, empty, 5'000'000, 0);
  const auto [grown, ok] = peak_while_reading(input);
  EXPECT_TRUE(ok);
  EXPECT_LE(grown, 16 * input.size()) << grown << " bytes for " << input.size() << " bytes of input";
}

// Hostile input: a declared count far beyond the elements sent, the rest bytes that start no value.
TEST(ValueReadingMemory, DeclaredCountsCostOnlyWhatWasSent) {
  struct Case {
    std::string name;
    Bytes input;
  };
  const LudraType boolean_array = LudraType::new_array(LudraType::new_boolean(), 0).value();
  const Bytes empty = wire(detail::ValueAccess::array<Encrypted<Encoded>>(LudraType::new_boolean(), {}));
  const Bytes number = wire(EncodedValue::new_integer(math::Codec<math::U64SafePrime>::encode(
      math::ModularNumber<math::U64SafePrime>::from_u32(7))));
  std::vector<Case> cases;
  cases.push_back({"5,000,000 empty arrays declared, 2 sent in 5 MB",
                   array_bytes(boolean_array, 5'000'000, empty, 2, 5'000'000)});
  cases.push_back({"5,000,000 empty arrays declared, 1,000,000 sent in 15 MB",
                   array_bytes(boolean_array, 5'000'000, empty, 1'000'000, 12'000'000)});
  cases.push_back({"1,000,000 integers declared, 100,000 sent in 11 MB",
                   array_bytes(LudraType::new_integer(), 1'000'000, number, 100'000, 10'000'000)});
  for (const auto& c : cases) {
    const auto [grown, ok] = peak_while_reading(c.input);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_LE(grown, 4 * c.input.size() + (std::size_t{1} << 20)) << c.name << ": " << grown << " bytes";
  }
}

// A wide tree of tuple types takes a byte or two of input per node and a heap node each: it is
// refused within the reader's bound, where a small tree of the same shape reads.
TEST(ValueReadingMemory, AWideTreeOfTypesStaysWithinTheBound) {
  const Bytes leaf = wire(LudraType::new_boolean());
  const Bytes pair = wire(LudraType::new_tuple(LudraType::new_boolean(), LudraType::new_boolean()).value());
  // A pair is its tuple tag and two leaves: the tag is what is left.
  const Bytes tag(pair.begin(), pair.end() - static_cast<std::ptrdiff_t>(2 * leaf.size()));
  auto tree = [&](int depth) {
    Bytes level = leaf;
    for (int d = 0; d < depth; ++d) {
      Bytes next = tag;
      append(next, level);
      append(next, level);
      level = std::move(next);
    }
    return level;
  };
  const Bytes small = tree(4);
  EXPECT_TRUE((encoding::deserialize_bounded<encoding::ConfigA, LudraType>(small).has_value()));
  const Bytes wide = tree(20);
  testing::support::reset_peak_live_bytes();
  const std::size_t before = testing::support::live_bytes();
  {
    auto read = encoding::deserialize_bounded<encoding::ConfigA, LudraType>(wide);
    EXPECT_FALSE(read.has_value());
  }
  EXPECT_LE(testing::support::peak_live_bytes() - before, 8 * wide.size() + 1024 * 1024);
}

}  // namespace value_reading_memory_test
}  // namespace ludra_value
