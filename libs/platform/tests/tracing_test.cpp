/*
 * Checks when events are recorded and which span they carry. ScopedCapture installs a recorder for
 * one scope, the macros send events to it, and SpanGuard sets the current span until its own scope
 * closes. The first test needs no recorder to be installed.
 */
#include "platform/tracing.h"

#include <gtest/gtest.h>

#include "testing/capturing_recorder.h"

namespace platform::tracing {
namespace tracing_test {

TEST(TracingTest, NothingIsEnabledWithoutARecorder) {
  EXPECT_FALSE(enabled(Level::Error));
  int built = 0;
  auto count = [&] { return ++built; };
  // The counter sits in the argument list, so it stays 0 only if the macro tests the level before
  // evaluating its arguments.
  TAVRIX_ERROR("test", "{}", count());
  EXPECT_EQ(built, 0);
}

TEST(TracingTest, RecordsEnabledLevelsWithFieldsAndSpan) {
  testing::support::ScopedCapture capture(Level::Info);
  int built = 0;
  auto count = [&] { return ++built; };
  TAVRIX_DEBUG("test", "skipped {}", count());
  EXPECT_EQ(built, 0);

  auto span = make_span("request", {field("id", 7)});
  {
    SpanGuard guard(span);
    // The parentheses hand the braced field list to the macro as one argument.
    TAVRIX_EVENT(Level::Warn, "test::target", ({field("attempt", 3)}), "retrying {}", "now");
  }
  TAVRIX_INFO("test", "outside");

  auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].target, "test::target");
  EXPECT_EQ(events[0].message, "retrying now");
  // Field values are kept as text: the integer 3 is compared as "3".
  EXPECT_EQ(events[0].fields, (std::vector<Field>{{"attempt", "3"}}));
  ASSERT_TRUE(events[0].span);
  EXPECT_EQ(events[0].span->name, "request");
  EXPECT_EQ(events[1].span, nullptr);
  EXPECT_EQ(capture->events(Level::Info, "test").size(), 1u);
}

TEST(TracingTest, SpanGuardsNestAndRestore) {
  EXPECT_EQ(current_span(), nullptr);
  auto outer = make_span("outer");
  {
    SpanGuard g1(outer);
    auto inner = make_span("inner");
    // The parent is whichever span was current when make_span ran, here outer through g1.
    EXPECT_EQ(inner->parent, outer);
    {
      SpanGuard g2(inner);
      EXPECT_EQ(current_span(), inner);
    }
    EXPECT_EQ(current_span(), outer);
  }
  EXPECT_EQ(current_span(), nullptr);
}

}  // namespace tracing_test
}  // namespace platform::tracing
