/*
 * Gives the substitute tests blocking helpers around an asynchronous mock actor pair. A test takes
 * a handler from a builder and a sender from the handler, then calls send or ask to reach the
 * receiver and read to fetch what was recorded. The helpers run the coroutine to its end on the
 * caller's runtime and unwrap two layers of result: whether the run worked, and whether the
 * operation did. Message types with a Response alias are requests; those without one are only
 * sent.
 */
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

// The defaulted comparison lets a test compare a whole recorded vector with the expected one.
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
// A request like Count in shape, but builder() registers no responder for it.
struct Unanswered {
  using Response = int;
  friend bool operator==(const Unanswered&, const Unanswered&) = default;
};

// A responder with its own state: answers 1, 2, 3, ...
class Counter final : public actask::ResponderFor<Count> {
 public:
  int respond(const Count&) override { return ++count_; }

 private:
  // Incremented before it is returned, so the first answer is 1. The count lives as long as the
  // responder object.
  int count_ = 0;
};

// Answers Ask with "answer to <question>" and Count with 1, 2, 3, ...
MockTaskBuilder builder();

template <class M>
std::vector<M> read(Runtime& rt, const actask::MockTaskHandler& handler) {
  auto got = platform::block_on(rt, handler.messages<M>());
  // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function with a
  // result. The check is therefore repeated to leave early with an empty vector.
  EXPECT_TRUE(got.has_value() && got->has_value());
  if (!got.has_value() || !got->has_value()) return {};
  return std::move(**got);
}

// Returns once the send has completed, which does not mean that the receiver has handled the
// message.
template <class M>
void send(Runtime& rt, actask::TaskSender<actask::MockReceiverTask>& sender, M message) {
  auto sent = platform::block_on(rt, sender.send(std::move(message)));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
}

// The request's own failure is handed back for the test to inspect; only a failed run counts as a
// test failure here.
template <class M>
platform::Result<actask::response_t<M>, actask::RequestError> ask(Runtime& rt,
                                                                  actask::TaskSender<actask::MockReceiverTask>& sender,
                                                                  M message) {
  auto answered = platform::block_on(rt, sender.send_and_receive(std::move(message)));
  EXPECT_TRUE(answered.has_value());
  if (!answered.has_value()) return platform::fail(actask::RequestError::dropped_reply());
  return std::move(*answered);
}

// Stops both actors of the pair and waits until each has ended.
void stop_both(Runtime& rt, actask::MockTaskHandler& handler);

// The messages every substitute test sends are compiled once, in substitute_support.cpp: each use
// otherwise instantiates its own envelopes, handlers and coroutine frames.
extern template void send<Note>(Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Note);
extern template void send<Label>(Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Label);
extern template platform::Result<std::string, actask::RequestError> ask<Ask>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Ask);
extern template platform::Result<int, actask::RequestError> ask<Count>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Count);
extern template platform::Result<int, actask::RequestError> ask<Unanswered>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Unanswered);
extern template std::vector<Note> read<Note>(Runtime&, const actask::MockTaskHandler&);
extern template std::vector<Label> read<Label>(Runtime&, const actask::MockTaskHandler&);
extern template std::vector<Ask> read<Ask>(Runtime&, const actask::MockTaskHandler&);
extern template std::vector<Count> read<Count>(Runtime&, const actask::MockTaskHandler&);
extern template std::vector<Unanswered> read<Unanswered>(Runtime&, const actask::MockTaskHandler&);

}  // namespace substitute_test
