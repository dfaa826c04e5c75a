/*
 * Checks the conversion between nanosecond instants and RFC 3339 text in both directions. Most
 * cases are offsets from kBase, so one known second anchors the formatting table and the parsing
 * table alike. format_utc is compared with literal text, parse with an expected instant, and a
 * further test feeds the output of the first into the second. Refusals are split by reason:
 * Malformed for text that breaks the grammar or the calendar, OutOfRange for a real date that the
 * nanosecond count cannot hold.
 */
#include "platform/rfc3339.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace rfc3339_test {

using namespace std::chrono;
using platform::rfc3339::ParseError;
using platform::rfc3339::TimePoint;

// 2024-08-28T12:30:45Z
constexpr TimePoint kBase{seconds(1724848245)};

TEST(Rfc3339, FormatsUtcWithTheShortestOfZeroThreeSixOrNineFractionDigits) {
  struct Case {
    nanoseconds offset;
    const char* text;
  };
  // The fraction grows in groups of three digits and keeps zeros inside a group: 1500us is
  // 1,500,000ns, which three digits cannot hold, so it prints as .001500 and not .0015.
  const Case cases[] = {
      {0ns, "2024-08-28T12:30:45Z"},
      {500ms, "2024-08-28T12:30:45.500Z"},
      {1500us, "2024-08-28T12:30:45.001500Z"},
      {123456us, "2024-08-28T12:30:45.123456Z"},
      {1ns, "2024-08-28T12:30:45.000000001Z"},
      {999'999'999ns, "2024-08-28T12:30:45.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::rfc3339::format_utc(kBase + c.offset), c.text);
  }
}

TEST(Rfc3339, FormatsCalendarEdges) {
  EXPECT_EQ(platform::rfc3339::format_utc(TimePoint{}), "1970-01-01T00:00:00Z");
  // Before the epoch the split into day and time must round down: -1ns belongs to the last second
  // of the previous day, with a positive fraction of 999999999.
  EXPECT_EQ(platform::rfc3339::format_utc(TimePoint{} - 1ns), "1969-12-31T23:59:59.999999999Z");
  const TimePoint leap_day = sys_days(year(2024) / February / 29) + 23h + 59min + 59s;
  EXPECT_EQ(platform::rfc3339::format_utc(leap_day), "2024-02-29T23:59:59Z");
  // 2000 is divisible by 400 and so is a leap year, which the plain century rule would miss.
  EXPECT_EQ(platform::rfc3339::format_utc(TimePoint(sys_days(year(2000) / March / 1))), "2000-03-01T00:00:00Z");
  // The day of the earliest instant starts before the 64-bit range.
  EXPECT_EQ(platform::rfc3339::format_utc(TimePoint::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(platform::rfc3339::format_utc(TimePoint::max()), "2262-04-11T23:47:16.854775807Z");
}

TEST(Rfc3339, ParsesOffsetsIntoUtc) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
  // The offset is subtracted to reach UTC: 14:30:45+02:00 and 07:00:45-05:30 both give 12:30:45Z,
  // and 00:00:45+11:30 falls back to the previous day. Second 60 counts as the first second of the
  // next minute, here the next year.
  const Case cases[] = {
      {"2024-08-28T12:30:45Z", kBase},
      {"2024-08-28t12:30:45z", kBase},
      {"2024-08-28T14:30:45+02:00", kBase},
      {"2024-08-28T07:00:45-05:30", kBase},
      {"2024-08-28T12:30:45.123456Z", kBase + 123456us},
      {"2024-08-28T12:30:45.5Z", kBase + 500ms},
      {"2024-08-28T12:30:45.1234567891Z", kBase + 123456789ns},  // digits past nanoseconds dropped
      {"2024-08-29T00:00:45+11:30", kBase},
      {"2016-12-31T23:59:60Z", TimePoint(sys_days(year(2017) / January / 1))},
  };
  for (const auto& c : cases) {
    auto t = platform::rfc3339::parse(c.text);
    // ASSERT leaves the test on failure, so the dereference below never sees an empty result.
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

TEST(Rfc3339, FormattedTextReadsBack) {
  for (nanoseconds offset : {nanoseconds(0), nanoseconds(1), nanoseconds(1500us), nanoseconds(500ms)}) {
    const auto text = platform::rfc3339::format_utc(kBase + offset);
    EXPECT_EQ(platform::rfc3339::parse(text), kBase + offset) << text;
  }
}

TEST(Rfc3339, RefusesMalformedText) {
  // The list mixes broken syntax with well-formed fields that name no real time, such as 29
  // February 2023. Second 61 is refused although 60 is accepted.
  for (const char* text : {"", "2024-08-28", "2024-08-28T12:30:45", "2024-08-28 12:30:45Z", "2024-08-28T12:30:45.Z",
                           "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-08-28T24:00:00Z",
                           "2024-08-28T12:60:00Z", "2024-08-28T12:30:61Z", "2024-08-28T12:30:45+2:00",
                           "2024-08-28T12:30:45+24:00", "2024-08-28T12:30:45Z ", "24-08-28T12:30:45Z",
                           "2024-08-00T12:30:45Z"}) {
    EXPECT_EQ(platform::rfc3339::parse(text), std::unexpected(ParseError::Malformed)) << text;
  }
}

TEST(Rfc3339, RefusesInstantsOutsideTheNanosecondRange) {
  EXPECT_EQ(platform::rfc3339::parse("9999-12-31T23:59:59Z"), std::unexpected(ParseError::OutOfRange));
  EXPECT_EQ(platform::rfc3339::parse("0001-01-01T00:00:00Z"), std::unexpected(ParseError::OutOfRange));
  // The latest instant is 23:47:16.854775807, so the whole second 16 still fits and 17 does not.
  EXPECT_TRUE(platform::rfc3339::parse("2262-04-11T23:47:16Z").has_value());
  EXPECT_EQ(platform::rfc3339::parse("2262-04-11T23:47:17Z"), std::unexpected(ParseError::OutOfRange));
}

}  // namespace rfc3339_test
