/*
 * Pins the exact bytes of an ActionResult in two encodings and reads them back. A success is tag 0
 * followed by the value, if there is one; an error is tag 1 followed by the error's own variant
 * index. Decoding yields two layers, so the tests first check that the bytes could be read and
 * only then look at the outcome inside.
 */
#include "vzk_runtime/actions/action_result.h"

#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "vzk_runtime/authentication_error.h"

namespace action_result_test {

using encoding::ConfigA;
using encoding::ConfigC;
using vzk_runtime::ActionResult;
using vzk_runtime::AuthenticationError;
using Bytes = std::vector<std::uint8_t>;
using UuidResult = ActionResult<boost::uuids::uuid, AuthenticationError>;
using EmptyResult = ActionResult<void, AuthenticationError>;

const boost::uuids::uuid kId{{0x6f, 0x1c, 0x2a, 0x90, 0x33, 0x4e, 0x4b, 0x8d, 0x9a, 0x01, 0xfe, 0x10, 0x22, 0x5b, 0xc7,
                              0x44}};

Bytes id_bytes() { return Bytes(kId.begin(), kId.end()); }

TEST(ActionResult, SuccessForms) {
  // Braces matter: Bytes{0} is one zero byte, whereas Bytes(0) would be an empty vector.
  EXPECT_EQ(*encoding::serialize<ConfigA>(EmptyResult{}), Bytes{0});
  EXPECT_EQ(*encoding::serialize<ConfigC>(EmptyResult{}), (Bytes{0, 0, 0, 0}));

  // The success tag, then the UUID's length, 16, ahead of its raw bytes: 18 bytes in all. The
  // codec puts one more byte in front, which makes 19.
  Bytes expected{0, 16};
  const auto id = id_bytes();
  expected.insert(expected.end(), id.begin(), id.end());
  EXPECT_EQ(*encoding::serialize<ConfigA>(UuidResult(kId)), expected);
  EXPECT_EQ(encoding::MessageCodec{}.encode(UuidResult(kId))->size(), 1 + expected.size());

  auto read = encoding::deserialize<ConfigA, UuidResult>(expected);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->result.has_value());
  EXPECT_EQ(*read->result, kId);

  auto empty = encoding::deserialize<ConfigA, EmptyResult>(Bytes{0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->result.has_value());
}

TEST(ActionResult, ErrorIsTagOneThenTheErrorsOwnForm) {
  const UuidResult failed(platform::fail(AuthenticationError::InvalidTimestamp));
  EXPECT_EQ(*encoding::serialize<ConfigA>(failed), (Bytes{1, 7}));
  // ConfigC writes each index as four bytes, low byte first, so the pair 1, 7 takes eight bytes
  // where ConfigA takes two.
  EXPECT_EQ(*encoding::serialize<ConfigC>(failed), (Bytes{1, 0, 0, 0, 7, 0, 0, 0}));
  for (bool fixed : {false, true}) {
    const auto bytes = fixed ? *encoding::serialize<ConfigC>(failed) : *encoding::serialize<ConfigA>(failed);
    auto read = fixed ? encoding::deserialize<ConfigC, UuidResult>(bytes)
                      : encoding::deserialize<ConfigA, UuidResult>(bytes);
    ASSERT_TRUE(read.has_value()) << fixed;
    ASSERT_FALSE(read->result.has_value());
    EXPECT_EQ(read->result.error(), AuthenticationError::InvalidTimestamp);
  }
}

TEST(ActionResult, RefusesBadTagsAndShortInput) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;
  };
  // The last two rows differ in what fails: length 16 with three bytes behind it runs out of
  // input, while length 15 with all fifteen present is refused for the length itself.
  const Case cases[] = {
      {"case index 2", {2}, "variant index 0 <= i < 2"},
      {"nested index out of range", {1, 8}, "variant index 0 <= i < 8"},
      {"empty", {}, "unexpected end"},
      {"uuid cut short", {0, 16, 1, 2, 3}, "unexpected end"},
      {"uuid of 15 bytes", {0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "16 bytes"},
  };
  for (const auto& c : cases) {
    auto read = encoding::deserialize<ConfigA, UuidResult>(c.bytes);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_NE(read.error().to_string().find(c.text), std::string::npos) << c.what << ": " << read.error().to_string();
  }
  EXPECT_FALSE((encoding::deserialize<ConfigA, EmptyResult>(Bytes{2})).has_value());
}

}  // namespace action_result_test
