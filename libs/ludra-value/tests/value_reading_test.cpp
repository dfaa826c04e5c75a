// Reading long arrays: room follows the elements read and ends exactly at the declared count.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoding/serialize.h"
#include "ludra_value/encrypted.h"

namespace ludra_value {
namespace {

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

}  // namespace
}  // namespace ludra_value
