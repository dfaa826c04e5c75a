#pragma once

// The messages, responders and helpers the substitute tests share.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actask/substitute.h"
#include "life_actor.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace substitute_test {

using actask::MockTaskBuilder;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

struct Note {
  int value = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
struct Label {
  std::string text;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Ask {
  using Response = std::string;
  std::string question;
  friend bool operator==(const Ask&, const Ask&) = default;
};
struct Count {
  using Response = int;
  friend bool operator==(const Count&, const Count&) = default;
};
struct Unanswered {
  using Response = int;
  friend bool operator==(const Unanswered&, const Unanswered&) = default;
};

// A responder with its own state: answers 1, 2, 3, ...
class Counter final : public actask::ResponderFor<Count> {
 public:
  int respond(const Count&) override { return ++count_; }

 private:
  int count_ = 0;
};

inline MockTaskBuilder builder() {
  return MockTaskBuilder{}
      .respond_with<Ask>([](const Ask& a) { return "answer to " + a.question; })
      .responder<Count>(std::make_unique<Counter>());
}

template <class M>
std::vector<M> read(Runtime& rt, const actask::MockTaskHandler& handler) {
  auto got = platform::block_on(rt, handler.messages<M>());
  EXPECT_TRUE(got.has_value() && got->has_value());
  if (!got.has_value() || !got->has_value()) return {};
  return std::move(**got);
}

template <class M>
void send(Runtime& rt, actask::TaskSender<actask::MockReceiverTask>& sender, M message) {
  auto sent = platform::block_on(rt, sender.send(std::move(message)));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
}

template <class M>
platform::Result<actask::response_t<M>, actask::RequestError> ask(Runtime& rt,
                                                                  actask::TaskSender<actask::MockReceiverTask>& sender,
                                                                  M message) {
  auto answered = platform::block_on(rt, sender.send_and_receive(std::move(message)));
  EXPECT_TRUE(answered.has_value());
  if (!answered.has_value()) return platform::fail(actask::RequestError::dropped_reply());
  return std::move(*answered);
}

inline void stop_both(Runtime& rt, actask::MockTaskHandler& handler) {
  ASSERT_TRUE(handler.receiver.stop().has_value());
  ASSERT_TRUE(handler.mock.stop().has_value());
  life_test::wait_end(rt, handler.receiver);
  life_test::wait_end(rt, handler.mock);
}

}  // namespace substitute_test
