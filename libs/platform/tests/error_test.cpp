/*
 * Pins how an Error gathers context, each call putting a new outermost text before the older ones,
 * and how typed errors become such text.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace error_test {

TEST(ErrorTest, DisplaysOutermostContextAndChainOnRequest) {
  Error e = Error("connection refused").context("dialing node").context("storing values");
  EXPECT_EQ(e.to_string(), "storing values");
  EXPECT_EQ(fmt::format("{}", e), "storing values");
  EXPECT_EQ(e.to_string_chain(), "storing values: dialing node: connection refused");
  EXPECT_EQ(e.root_cause(), "connection refused");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"storing values", "dialing node", "connection refused"}));
}

// The success passes through with its value; the failure gains "parsing" in front of its own text.
TEST(ErrorTest, WithContextLeavesSuccessAlone) {
  Result<int> ok = 5;
  EXPECT_EQ(with_context(ok, "ignored").value(), 5);
  Result<int> bad = fail(Error::format("bad value {}", 7));
  auto wrapped = with_context(bad, "parsing");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().to_string_chain(), "parsing: bad value 7");
}

// Its text comes from the free function below, which argument-dependent lookup finds in this
// namespace.
enum class FreeTextError { Broken };
std::string_view to_string(FreeTextError) { return "broken"; }

// Offers its text as a member instead, the other route that Error::from must take.
struct MemberTextError {
  std::string to_string() const { return "member text"; }
};

TEST(ErrorTest, FromTakesTheDisplayTextOfTypedErrors) {
  EXPECT_EQ(Error::from(FreeTextError::Broken).to_string(), "broken");
  EXPECT_EQ(Error::from(MemberTextError{}).to_string(), "member text");
}

}  // namespace error_test
}  // namespace platform
