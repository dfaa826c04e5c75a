#include "encoding/serialize.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Config, class T>
Bytes ser(const T& v) {
  auto out = encoding::serialize<Config>(v);
  EXPECT_TRUE(out.has_value());
  return out ? *out : Bytes{};
}

TEST(SerializeSmoke, VarintForms) {
  EXPECT_EQ(ser<encoding::ConfigA>(std::uint64_t{250}), (Bytes{250}));
  EXPECT_EQ(ser<encoding::ConfigA>(std::uint64_t{251}), (Bytes{251, 251, 0}));
  EXPECT_EQ(ser<encoding::ConfigC>(std::string("abc")), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 97, 98, 99}));
  auto back = encoding::deserialize<encoding::ConfigA, std::map<std::string, std::vector<std::uint32_t>>>(
      ser<encoding::ConfigA>(std::map<std::string, std::vector<std::uint32_t>>{{"x", {1, 70000}}}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at("x"), (std::vector<std::uint32_t>{1, 70000}));
}

}  // namespace
