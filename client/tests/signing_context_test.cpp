/*
 * Pins down which texts are accepted as a signing context, first through parse_signing_context on
 * given values and then through read_signing_context on the process environment. An unset value
 * gives the default, while a set one must be exactly 64 printable ASCII characters or is refused
 * with its first fault named.
 */
#include "client/signing_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vzk_runtime/user_credentials.h"

namespace signing_context_test {

using client::parse_signing_context;

const std::string kOther(64, 'x');

TEST(SigningContext, UnsetIsTheDefaultAndAValidTextIsTaken) {
  ASSERT_TRUE(parse_signing_context(std::nullopt).has_value());
  EXPECT_EQ(*parse_signing_context(std::nullopt), vzk_runtime::kDefaultSigningContext);
  // Space and tilde are the two ends of printable ASCII, 0x20 and 0x7e; with 62 letters they make
  // 64.
  const std::string edges = " ~" + std::string(62, 'a');
  for (const auto& text : {kOther, edges}) {
    auto taken = parse_signing_context(text);
    ASSERT_TRUE(taken.has_value()) << text;
    EXPECT_EQ(*taken, text);
  }
}

TEST(SigningContext, RefusesWhatIsNotSixtyFourPrintableCharacters) {
  struct Case {
    std::string text;
    const char* fault;
  };
  // Positions count bytes from 1. The accented letter takes two bytes, so 31 + 2 + 31 passes the
  // length check and fails at byte 32. The embedded NUL is built by count, since a literal would
  // end there; 10 + 1 + 53 is again 64.
  const Case cases[] = {
      {"", "it has 0 characters"},
      {std::string(63, 'x'), "it has 63 characters"},
      {std::string(65, 'x'), "it has 65 characters"},
      {std::string(63, 'x') + "\t", "character 64 is not printable ASCII"},
      {"\x7f" + std::string(63, 'x'), "character 1 is not printable ASCII"},
      {std::string(31, 'x') + "\xc3\xa9" + std::string(31, 'x'), "character 32 is not printable ASCII"},
      {std::string(10, 'x') + std::string(1, '\0') + std::string(53, 'x'), "character 11 is not printable ASCII"},
  };
  for (const auto& c : cases) {
    auto refused = parse_signing_context(c.text);
    ASSERT_FALSE(refused.has_value()) << c.fault;
    EXPECT_EQ(refused.error().to_string(),
              std::string("TAVRIX_SIGNING_CONTEXT must be 64 printable ASCII characters: ") + c.fault);
  }
}

// The environment belongs to the whole process, so the variable is cleared first and last, keeping
// "short" from later tests.
TEST(SigningContext, ReadsTheVariable) {
  ::unsetenv(client::kSigningContextVariable);
  EXPECT_EQ(client::read_signing_context().value(), vzk_runtime::kDefaultSigningContext);
  ::setenv(client::kSigningContextVariable, kOther.c_str(), 1);
  EXPECT_EQ(client::read_signing_context().value(), kOther);
  ::setenv(client::kSigningContextVariable, "short", 1);
  EXPECT_FALSE(client::read_signing_context().has_value());
  ::unsetenv(client::kSigningContextVariable);
}

}  // namespace signing_context_test
