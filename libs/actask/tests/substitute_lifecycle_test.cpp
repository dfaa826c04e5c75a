/*
 * Follows how the two actors behind a substitute end: the receiver that takes the messages and the
 * mock that holds the record of them. Each test spawns a pair, drives the receiver through a
 * sender, and then checks task statuses, late sends or metrics. The pair can end separately, so
 * the record is still readable after the receiver has failed.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "substitute_support.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace substitute_test {

// A namespace-scope initialiser installs the recorder, so it is in place before the tests spawn
// actors. It is shared by the whole test program.
auto& recording = testing::support::install_recording_metrics();

TEST(Substitute, RequestWithoutResponderEndsTheReceiverWithInvalidMessage) {
  testing::support::ScopedCapture capture(Level::Warn);
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  auto answer = ask(rt, sender, Unanswered{});
  ASSERT_FALSE(answer.has_value());
  // A null send error means the request did reach the queue; what failed was the wait for its
  // answer.
  EXPECT_EQ(answer.error().send_error(), nullptr);
  EXPECT_EQ(answer.error().to_string(), "Reply channel was dropped");
  // The caller can see the dropped reply before the receiver has finished, so its final status is
  // read only after this wait.
  life_test::wait_end(rt, handler.receiver);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Error);

  bool reported = false;
  for (const auto& event : capture->events(Level::Warn)) {
    if (event.message.find("invalid message type: expected TypeId(substitute_test::Unanswered)") !=
        std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  // The failed request is still in the record, and the recording actor lives on.
  EXPECT_EQ(read<Unanswered>(rt, handler).size(), 1u);
  EXPECT_EQ(handler.mock.status_handler.status(), TaskStatus::Started);
  // The dead receiver's queue is closed: later sends fail at once.
  auto late = platform::block_on(rt, sender.send(Note{9}));
  // The outer result belongs to block_on, the inner one to the send: the run succeeds while the
  // send fails.
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
  ASSERT_TRUE(handler.mock.stop().has_value());
  life_test::wait_end(rt, handler.mock);
}

TEST(Substitute, StoppingThroughTheHandlesEndsBothActors) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = MockTaskBuilder{}.spawn();
  // The test's own sender keeps the receiver's queue open; the stop still ends it.
  auto sender = handler.sender();
  send(rt, sender, Note{1});
  stop_both(rt, handler);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Stopped);
  EXPECT_EQ(handler.mock.status_handler.status(), TaskStatus::Stopped);
  auto late = platform::block_on(rt, sender.send(Note{2}));
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
}

TEST(Substitute, BothActorsRunInTheCommonLoopUnderTheirPlainTypeNames) {
  const metrics::Labels receiver_label{{"task_type", "MockReceiverTask"}};
  const metrics::Labels mock_label{{"task_type", "MockTask"}};
  Runtime rt(2);
  auto enter = rt.enter();
  // Earlier tests may have moved these metrics, so the checks below compare with starting values.
  const auto receiver_active = recording.gauge("active_tasks_total", receiver_label);
  const auto mock_active = recording.gauge("active_tasks_total", mock_label);
  const auto received = recording.counter("task_messages_received_total", receiver_label);
  {
    auto handler = builder().spawn();
    auto sender = handler.sender();
    send(rt, sender, Note{1});
    send(rt, sender, Note{2});
    ASSERT_TRUE(ask(rt, sender, Ask{"x"}).has_value());
    EXPECT_EQ(read<Note>(rt, handler).size(), 2u);
    // Two notes and one Ask make three; the awaited answer shows that all of them have been
    // received.
    EXPECT_EQ(recording.counter("task_messages_received_total", receiver_label), received + 3);
    EXPECT_EQ(recording.gauge("active_tasks_total", receiver_label), receiver_active + 1);
    EXPECT_EQ(recording.gauge("active_tasks_total", mock_label), mock_active + 1);
    stop_both(rt, handler);
  }
  // stop_both has waited for both ends, so the gauges must be back at their starting values.
  EXPECT_EQ(recording.gauge("active_tasks_total", receiver_label), receiver_active);
  EXPECT_EQ(recording.gauge("active_tasks_total", mock_label), mock_active);
}

}  // namespace substitute_test
