/*
 * Checks the pure parts of tracking, without a server: form encoding, the text of numbers and
 * times, the pairs an event yields, and the message for a failed request. Events are built with
 * chained setters and compared as ordered pairs. Tests that need a time install a fixed wall clock
 * before they ask the event to fill in r.
 */
#include "client_metrics/track_event.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "client_metrics/form_encoding.h"
#include "client_metrics/piwik_client.h"
#include "platform/wall_clock.h"

namespace client_metrics {
namespace track_event_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormEncoding, EncodesBytesAsTheFormSerializerDoes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Letters, digits and *-._ pass through, a space becomes + and other bytes become % with two
  // uppercase hex digits. Encoding goes byte by byte, so the two bytes of one character give
  // %C3%A9, and a zero byte inside the text does not end it.
  const Case cases[] = {
      {"a b", "a+b"},
      {"tavsdk://x/y", "tavsdk%3A%2F%2Fx%2Fy"},
      {"*-._", "*-._"},
      {"AZaz09", "AZaz09"},
      {"a&b=c+d%", "a%26b%3Dc%2Bd%25"},
      {"~!'()", "%7E%21%27%28%29"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
  EXPECT_EQ(form_urlencode_pairs({{"a b", "c/d"}, {"e", ""}}), "a+b=c%2Fd&e=");
}

TEST(FloatValue, ShortestRoundTripInTheFieldLayout) {
  struct Case {
    double in;
    const char* out;
  };
  // The neighbours mark where the layout changes: 9999999999999998.0 is written out but 1e16 takes
  // an exponent, and 0.00001 is written out but 1e-6 takes one. Whole numbers in the plain layout
  // keep their .0, and negative zero keeps its sign.
  const Case cases[] = {
      {2.0, "2.0"},
      {0.25, "0.25"},
      {1e16, "1e16"},
      {1.5e-6, "1.5e-6"},
      {1e-6, "1e-6"},
      {1e-5, "0.00001"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {-3.5, "-3.5"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {-1.25e20, "-1.25e20"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Comparing the texts also makes the NaN case work, as NaN is not equal to itself.
  for (const auto& c : cases) EXPECT_EQ(format_float_value(c.in), c.out) << c.out;
}

// Unlike the float layout, a whole time has no .0 (10.0 gives 10) and a large one has no exponent
// (1e17 is written out in full). Negative times become 0.
TEST(TimeValue, PlainShortestAndZeroBeforeTheEpoch) {
  EXPECT_EQ(format_time_value(10.25), "10.25");
  EXPECT_EQ(format_time_value(10.0), "10");
  EXPECT_EQ(format_time_value(1765000000.5), "1765000000.5");
  EXPECT_EQ(format_time_value(1e17), "100000000000000000");
  EXPECT_EQ(format_time_value(-4.0), "0");
}

TEST(TrackEvent, EmptyEventHasNoPairs) { EXPECT_TRUE(TrackEvent().query_pairs().empty()); }

TEST(TrackEvent, PairsFollowTheTableOrderWhateverTheSetterOrder) {
  // The setters are called in a mixed order, yet idsite comes first and rmip last; a server or
  // test may rely on the fixed order, not on the order of calls.
  auto event = TrackEvent().ua("agent").cvar("{}")._id("7").action_name("a").url("u").rmip(1).idsite("s").lat(2.0);
  EXPECT_EQ(event.query_pairs(), (Pairs{{"idsite", "s"},
                                        {"url", "u"},
                                        {"action_name", "a"},
                                        {"_id", "7"},
                                        {"cvar", "{}"},
                                        {"ua", "agent"},
                                        {"lat", "2.0"},
                                        {"rmip", "1"}}));
}

TEST(TrackEvent, ValuesOfEachKind) {
  auto event = TrackEvent().e_n("").h(-5).revenue(1e-6).e_v(-std::numeric_limits<double>::infinity());
  // Setting a field again with the same value must not add a second pair: h and e_n appear once
  // below. The empty e_n still counts as set.
  event.h(-5);
  event.e_n("");
  EXPECT_EQ(event.query_pairs(), (Pairs{{"h", "-5"}, {"revenue", "1e-6"}, {"e_n", ""}, {"e_v", "-inf"}}));
}

TEST(TrackEvent, LaterValueReplacesEarlier) {
  auto event = TrackEvent().url("first").url("second");
  EXPECT_EQ(event.query_pairs(), (Pairs{{"url", "second"}}));
}

TEST(TrackEvent, FillsOnlyAbsentFields) {
  platform::ScopedWallClock clock(std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint(std::chrono::milliseconds(10'250))));
  auto filled = TrackEvent();
  filled.set_idsite_if_none("site").set_rec_if_none().set_r_if_none();
  EXPECT_EQ(filled.query_pairs(), (Pairs{{"idsite", "site"}, {"rec", "1"}, {"r", "10.25"}}));

  auto own = TrackEvent().idsite("mine").rec(0).r("later");
  // The same three calls as above now change nothing. A rec of 0 counts as present, so it is not
  // replaced by the default 1.
  own.set_idsite_if_none("site").set_rec_if_none().set_r_if_none();
  EXPECT_EQ(own.query_pairs(), (Pairs{{"idsite", "mine"}, {"rec", "0"}, {"r", "later"}}));
}

TEST(TrackEvent, ClockBeforeTheEpochGivesZero) {
  // 30 s before the epoch would be -30, which r gives as 0.
  platform::ScopedWallClock clock(std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint(std::chrono::seconds(-30))));
  EXPECT_EQ(TrackEvent().set_r_if_none().query_pairs(), (Pairs{{"r", "0"}}));
}

// The last argument says whether the body was read to its end. In the ill-formed body, FF gives
// one replacement character and the unfinished sequence E2 82 together gives one more, while a and
// z remain.
TEST(FailedToTrack, StatusWithReasonAndBody) {
  EXPECT_EQ(failed_to_track_message(500, "x", true), "Failed to track: Status: 500 Internal Server Error Body: \n x");
  EXPECT_EQ(failed_to_track_message(404, "", true), "Failed to track: Status: 404 Not Found Body: \n ");
  EXPECT_EQ(failed_to_track_message(599, "y", true), "Failed to track: Status: 599 <unknown status code> Body: \n y");
  // Ill-formed UTF-8 is replaced, not passed on.
  EXPECT_EQ(failed_to_track_message(400, "a\xFF\xE2\x82z", true),
            "Failed to track: Status: 400 Bad Request Body: \n a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(FailedToTrack, LongBodyIsCutOnACharacterBoundary) {
  const std::string prefix = "Failed to track: Status: 500 Internal Server Error Body: \n ";
  // Exactly 1024 bytes still fit, so no ellipsis is added.
  std::string exact(1024, 'a');
  EXPECT_EQ(failed_to_track_message(500, exact, true), prefix + exact);

  // 1023 ASCII bytes then a two-byte character: the character would end past 1 KiB.
  std::string straddling = std::string(1023, 'b') + "\xC3\xA9" + "tail";
  // 1023 + 2 is 1025, over the limit of 1024, so the cut moves back to 1023 bytes rather than
  // split the character.
  EXPECT_EQ(failed_to_track_message(500, straddling, true), prefix + std::string(1023, 'b') + "…");

  // A body that was not read to its end is marked even when what was read is short.
  EXPECT_EQ(failed_to_track_message(500, "short", false), prefix + "short…");
}

}  // namespace track_event_test
}  // namespace client_metrics
