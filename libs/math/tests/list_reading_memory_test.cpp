// Reading lists from a peer: memory follows the elements actually read, not the declared count.
// This test binary counts every global allocation.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "math/encoded_modular_number.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "math/ring_tuple.h"
#include "testing/allocation_counter.h"

namespace math {
namespace list_reading_memory_test {

using Bytes = std::vector<std::uint8_t>;

EncodedModularNumber chunk(std::uint32_t v) { return Codec<U64SafePrime>::encode(ModularNumber<U64SafePrime>::from_u32(v)); }

// A declared count, a few real elements, then bytes that are no element at all, up to `total` bytes.
template <class T>
Bytes hostile_list(std::uint64_t declared, const T& element, std::size_t total) {
  Bytes out = encoding::serialize<encoding::ConfigA>(declared).value();
  const Bytes one = encoding::serialize<encoding::ConfigA>(element).value();
  for (int i = 0; i < 3; ++i) out.insert(out.end(), one.begin(), one.end());
  out.resize(total, 0xff);
  return out;
}

struct HostileCase {
  std::string name;
  Bytes input;
  // Reads the input and tells whether it was accepted.
  std::function<bool(const Bytes&)> read;
};

template <class T>
std::function<bool(const Bytes&)> reader() {
  return [](const Bytes& b) { return encoding::deserialize<encoding::ConfigA, std::vector<T>>(b).has_value(); };
}

TEST(ListReadingMemory, DeclaredCountsCostOnlyWhatWasRead) {
  std::vector<HostileCase> cases;
  cases.push_back({"8,000,000 blob chunks in 16 MB", hostile_list(8'000'000, chunk(7), 16'000'000),
                   reader<EncodedModularNumber>()});
  cases.push_back({"5,000,000 ring tuples in 15 MB",
                   hostile_list(5'000'000, EncodedRingTuple{chunk(9), 3}, 15'000'000), reader<EncodedRingTuple>()});
  cases.push_back({"2,000,000 integers in 2 MB", hostile_list(2'000'000, std::uint64_t{5}, 2'000'000),
                   reader<std::uint64_t>()});
  for (const auto& c : cases) {
    const std::size_t before = testing::support::live_bytes();
    testing::support::reset_peak_live_bytes();
    EXPECT_FALSE(c.read(c.input)) << c.name;
    const std::size_t grown = testing::support::peak_live_bytes() - before;
    EXPECT_LE(grown, 4 * c.input.size() + (std::size_t{1} << 20)) << c.name << ": " << grown << " bytes";
  }
}

TEST(ListReadingMemory, ListsLongerThanTheFirstStepReadBackWhole) {
  std::vector<EncodedModularNumber> chunks;
  std::vector<std::uint64_t> integers;
  for (std::uint32_t i = 0; i < 20'000; ++i) {
    chunks.push_back(chunk(i));
    integers.push_back(std::uint64_t{i} << (i % 57));
  }
  const auto chunk_bytes = encoding::serialize<encoding::ConfigA>(chunks).value();
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, std::vector<EncodedModularNumber>>(chunk_bytes).value()), chunks);
  const auto integer_bytes = encoding::serialize<encoding::ConfigA>(integers).value();
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, std::vector<std::uint64_t>>(integer_bytes).value()), integers);
  // A list that ends early fails rather than coming back short.
  const Bytes cut(integer_bytes.begin(), integer_bytes.end() - 1);
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, std::vector<std::uint64_t>>(cut)));
}

}  // namespace list_reading_memory_test
}  // namespace math
