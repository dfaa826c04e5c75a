/*
 * Pins the exact texts of discovery messages and failures, so that a changed word, quote or
 * bracket fails here.
 */
#include <gtest/gtest.h>

#include "discovery/error.h"
#include "discovery/msg.h"
#include "platform/error.h"

namespace discovery {
namespace discovery_test {

TEST(DiscoveryMessages, DebugFormsQuoteKeysAndListValueBytes) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(msg::debug_string(msg::Query<std::string>{"ClusterDescriptor_1"}), "Query { key: \"ClusterDescriptor_1\" }");
  // A quote inside the key must come out escaped, or the key's end would be ambiguous.
  EXPECT_EQ(msg::debug_string(msg::UnRegister<std::string>{"a\"b"}), "UnRegister { key: \"a\\\"b\" }");
  // The extra parentheses stop the macro from splitting its arguments at the template's comma.
  EXPECT_EQ((msg::debug_string(msg::Register<std::string, Bytes>{"k", Bytes{1, 2, 255}})),
            "Register { key: \"k\", value: [1, 2, 255] }");
  EXPECT_EQ((msg::debug_string(msg::Register<std::string, Bytes>{"k", {}})), "Register { key: \"k\", value: [] }");

  msg::Query<std::string> query{"key"};
  // The copy must own its key: appending to it leaves the original unchanged.
  auto copy = query;
  copy.key += "2";
  EXPECT_EQ(query.key, "key");
}

TEST(DiscoveryErrors, DisplayTexts) {
  using error::QueryFailure;
  // Argument-dependent lookup finds to_string in the error namespace.
  EXPECT_EQ(to_string(error::RegistrationFailure{"no peers"}), "registration failed: no peers");
  EXPECT_EQ(to_string(error::UnRegistrationFailure{std::nullopt}), "unregistration failed: None");
  EXPECT_EQ(to_string(error::UnRegistrationFailure{"gone"}), "unregistration failed: Some(\"gone\")");
  EXPECT_EQ(to_string(QueryFailure::key_not_found()), "key not found");
  EXPECT_EQ(to_string(QueryFailure::query_interrupted()), "query interrupted");
  EXPECT_EQ(to_string(QueryFailure::internal("boom")), "internal: boom");
  // Converting to the platform error must keep the text, with no prefix added.
  EXPECT_EQ(platform::Error::from(QueryFailure::key_not_found()).to_string(), "key not found");
}

}  // namespace discovery_test
}  // namespace discovery
