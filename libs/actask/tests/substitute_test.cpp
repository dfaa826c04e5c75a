#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "substitute_support.h"
#include "testing/capturing_recorder.h"

namespace substitute_test {

TEST(Substitute, MessagesAreRecordedPerTypeInArrivalOrder) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  send(rt, sender, Note{1});
  send(rt, sender, Label{"a"});
  send(rt, sender, Note{2});
  send(rt, sender, Label{"b"});
  send(rt, sender, Note{3});
  // The queue is in order: once this answer is back, everything sent before is recorded.
  auto answer = ask(rt, sender, Ask{"x"});
  ASSERT_TRUE(answer.has_value());

  EXPECT_EQ(read<Note>(rt, handler), (std::vector<Note>{{1}, {2}, {3}}));
  EXPECT_EQ(read<Label>(rt, handler), (std::vector<Label>{{"a"}, {"b"}}));
  EXPECT_EQ(read<Ask>(rt, handler), (std::vector<Ask>{{"x"}}));
  EXPECT_TRUE(read<Count>(rt, handler).empty());
  // Reading copies; the record stays.
  EXPECT_EQ(read<Note>(rt, handler).size(), 3u);
  stop_both(rt, handler);
}

TEST(Substitute, RequestsGetTheirRespondersAnswers) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto handler = builder().spawn();
  auto sender = handler.sender();

  auto first = ask(rt, sender, Ask{"life"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "answer to life");
  // The stateful responder keeps its state between requests, so it is one object kept by the actor.
  for (int expected : {1, 2, 3}) {
    auto counted = ask(rt, sender, Count{});
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, expected);
  }
  EXPECT_EQ(read<Count>(rt, handler).size(), 3u);
  EXPECT_EQ(handler.receiver.status_handler.status(), TaskStatus::Started);
  stop_both(rt, handler);
}

TEST(Substitute, InvalidMessageNamesTheExpectedType) {
  const actask::InvalidMessage e{actask::TypeIdentity::of<Unanswered>()};
  EXPECT_EQ(actask::to_string(e), "invalid message type: expected TypeId(substitute_test::Unanswered)");
  EXPECT_EQ(e.expected, actask::TypeIdentity::of<Unanswered>());
  EXPECT_FALSE(e.expected == actask::TypeIdentity::of<Count>());
}

}  // namespace substitute_test
