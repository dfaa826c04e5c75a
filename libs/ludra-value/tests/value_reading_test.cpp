// Reading long arrays: room follows the elements read and ends exactly at the declared count.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "ludra_value/encrypted.h"

namespace ludra_value {
namespace value_reading_test {

EncodedValue empty_array() { return detail::ValueAccess::array<Encrypted<Encoded>>(LudraType::new_boolean(), {}); }

TEST(ValueReading, LongArraysEndWithoutSpareRoom) {
  for (std::size_t count : {1u, 64u, 65u, 3000u}) {
    const auto value = detail::ValueAccess::array<Encrypted<Encoded>>(
        LudraType::new_array(LudraType::new_boolean(), 0).value(), std::vector<EncodedValue>(count, empty_array()));
    const auto bytes = encoding::serialize<encoding::ConfigA>(value).value();
    auto read = encoding::deserialize<encoding::ConfigA, EncodedValue>(bytes);
    ASSERT_TRUE(read) << count;
    EXPECT_EQ(*read, value) << count;
    EXPECT_EQ(read->as_array()->values.capacity(), count);
  }
}

TEST(ValueReading, ACountBeyondTheElementsSentFails) {
  // Declares 5,000,000 elements; two are sent, then bytes that start no value.
  std::vector<std::uint8_t> bytes = encoding::serialize<encoding::ConfigA>(std::uint32_t{14}).value();
  const auto inner = encoding::serialize<encoding::ConfigA>(LudraType::new_array(LudraType::new_boolean(), 0).value()).value();
  bytes.insert(bytes.end(), inner.begin(), inner.end());
  const auto count = encoding::serialize<encoding::ConfigA>(std::uint64_t{5'000'000}).value();
  bytes.insert(bytes.end(), count.begin(), count.end());
  const auto element = encoding::serialize<encoding::ConfigA>(empty_array()).value();
  for (int i = 0; i < 2; ++i) bytes.insert(bytes.end(), element.begin(), element.end());
  bytes.resize(bytes.size() + 5'000'000, 0xff);
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, EncodedValue>(bytes)));
}

// A long array is walked over before it is collected: a fault in any element fails the read with
// the same text as when that element stands alone, wherever in the array it sits.
TEST(ValueReading, FaultsInLongArraysFailAsTheElementAlone) {
  using Bytes = std::vector<std::uint8_t>;
  const auto wire = [](const auto& v) { return encoding::serialize<encoding::ConfigA>(v).value(); };
  const Bytes good = wire(empty_array());
  // `depth` arrays of one element each around an empty array: a value `depth + 1` levels deep.
  const auto nested = [&](std::size_t depth) {
    Bytes out;
    for (std::size_t i = 0; i < depth; ++i) {
      out.push_back(14);
      out.push_back(2);  // a Boolean inner type; the reader does not compare it with the elements
      out.push_back(1);
    }
    out.insert(out.end(), good.begin(), good.end());
    return out;
  };
  struct Case {
    std::string name;
    Bytes element;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"index 16", {16}, "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"a clear secret", {3, 0}, "cannot deserialize a never type"},
      {"a count with the reserved marker", {14, 2, 255},
       "Invalid value (reserved marker byte 255): you may have a version or configuration disagreement?"},
      // The outer array is the first level, so 98 wrappers around an empty array reach level 100.
      {"nested one level too deep", nested(99), "maximum recursion depth of 100 exceeded"},
  };
  const LudraType boolean_array = LudraType::new_array(LudraType::new_boolean(), 0).value();
  for (const auto& c : cases) {
    auto alone = encoding::deserialize<encoding::ConfigA, EncodedValue>(
        [&] {
          Bytes one = wire(std::uint32_t{14});
          const Bytes inner = wire(boolean_array);
          one.insert(one.end(), inner.begin(), inner.end());
          one.push_back(1);
          one.insert(one.end(), c.element.begin(), c.element.end());
          return one;
        }());
    ASSERT_FALSE(alone) << c.name;
    EXPECT_EQ(alone.error().to_string(), c.text) << c.name;
    for (std::size_t at : {std::size_t{0}, std::size_t{150}, std::size_t{299}}) {
      Bytes bytes = wire(std::uint32_t{14});
      const Bytes inner = wire(boolean_array);
      bytes.insert(bytes.end(), inner.begin(), inner.end());
      const Bytes count = wire(std::uint64_t{300});
      bytes.insert(bytes.end(), count.begin(), count.end());
      for (std::size_t i = 0; i < 300; ++i) {
        const Bytes& e = i == at ? c.element : good;
        bytes.insert(bytes.end(), e.begin(), e.end());
      }
      auto read = encoding::deserialize<encoding::ConfigA, EncodedValue>(bytes);
      ASSERT_FALSE(read) << c.name << " at " << at;
      EXPECT_EQ(read.error().to_string(), c.text) << c.name << " at " << at;
    }
  }
  // Just within the depth limit, the same long array reads back whole.
  Bytes bytes = wire(std::uint32_t{14});
  const Bytes inner = wire(boolean_array);
  bytes.insert(bytes.end(), inner.begin(), inner.end());
  bytes.push_back(200);
  for (std::size_t i = 0; i < 200; ++i) {
    const Bytes e = i == 100 ? nested(98) : good;
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  auto read = encoding::deserialize<encoding::ConfigA, EncodedValue>(bytes);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->as_array()->values.size(), 200u);
  EXPECT_EQ(read->recursion_depth(), 100u);
  // Cut inside its last element, it fails as any short input does.
  bytes.pop_back();
  auto cut = encoding::deserialize<encoding::ConfigA, EncodedValue>(bytes);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().to_string(), "io error: unexpected end of input");
}

}  // namespace value_reading_test
}  // namespace ludra_value
