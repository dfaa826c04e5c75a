/*
 * Checks how the text of a time-scale setting becomes a divisor and an optional warning, first
 * through the parser alone and then through the reader of the process environment. Text that is no
 * integer from 1 to 100 falls back to a divisor of 1. The second test changes the real environment
 * variable, so it clears it before and after, and compares the captured log with the parser's own
 * warnings.
 */
#include "client/time_scale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/capturing_recorder.h"

namespace time_scale_test {

using client::parse_time_scale;

TEST(TimeScale, ParsesIntegersFromOneToAHundred) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t divisor;
    // True for a valid value too: only the unset variable stays silent, so a scaled run can be
    // told from its log.
    bool warned;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1, false},
      {"1", 1, true},
      {"20", 20, true},
      {"100", 100, true},
      {"0", 1, true},
      {"101", 1, true},
      {"-5", 1, true},
      {"", 1, true},
      {"20x", 1, true},
      {" 20", 1, true},
      {"2.5", 1, true},
      {"fast", 1, true},
      {"99999999999999999999", 1, true},
  };
  for (const auto& c : cases) {
    const auto scale = parse_time_scale(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    const std::string name = c.text.value_or("<unset>");
    EXPECT_EQ(scale.divisor, c.divisor) << name;
    EXPECT_EQ(scale.warning.has_value(), c.warned) << name;
  }
  EXPECT_EQ(*parse_time_scale("20").warning, "TAVRIX_TIME_SCALE=20: time-outs and retry delays are divided by 20");
  EXPECT_EQ(*parse_time_scale("fast").warning,
            "TAVRIX_TIME_SCALE must be an integer from 1 to 100, not \"fast\": time-outs are not scaled");
}

TEST(TimeScale, ReadsTheVariableAndWarnsWhenSet) {
  ::testing::support::ScopedCapture capture;
  ::unsetenv(client::kTimeScaleVariable);
  EXPECT_EQ(client::read_time_scale(), 1u);
  EXPECT_TRUE(capture->events(platform::tracing::Level::Warn, "client").empty());
  ::setenv(client::kTimeScaleVariable, "20", 1);
  EXPECT_EQ(client::read_time_scale(), 20u);
  ::setenv(client::kTimeScaleVariable, "500", 1);
  EXPECT_EQ(client::read_time_scale(), 1u);
  ::unsetenv(client::kTimeScaleVariable);
  // The unset read logged nothing, so the reads of 20 and 500 leave two warnings, in that order.
  const auto warned = capture->events(platform::tracing::Level::Warn, "client");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].message, *parse_time_scale("20").warning);
  EXPECT_EQ(warned[1].message, *parse_time_scale("500").warning);
}

}  // namespace time_scale_test
