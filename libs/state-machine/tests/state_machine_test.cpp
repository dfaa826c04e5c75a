/*
 * Drives a `StateMachine` with scripted messages and checks what comes back and what stays inside.
 * Each message carries a list of acts indexed by the state's phase, so the same message can be
 * held in one phase and answered in the next. After the calls a test compares the rendered output,
 * the shared log of offered messages, the messages still held and the case of the state holder.
 * The last test works on the holder alone.
 */
#include "state_machine/state_machine.h"

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "toy_state.h"

namespace state_machine {
namespace state_machine_test {

using test::Act;
using test::toy;
using test::ToyState;
using Machine = StateMachine<ToyState>;

// "Empty", "Final(<v>)", "Messages[<a>,<b>]" or "Error(<text>)".
std::string show(const platform::Result<Machine::Output, StateMachineError>& r) {
  if (!r) return "Error(" + r.error().to_string() + ")";
  if (r->is_empty()) return "Empty";
  if (const auto* f = r->as_final()) return "Final(" + *f + ")";
  std::vector<std::string> texts;
  // The output is neither empty nor final here, so it holds messages and the pointer is not null.
  for (const auto& m : *r->as_messages()) texts.push_back(m.contents());
  return "Messages[" + fmt::format("{}", fmt::join(texts, ",")) + "]";
}

std::string holder(const Machine& machine) {
  // Indexed by the variant's position, so the names must follow the order of the alternatives in
  // `StateMachineInner::Variant`.
  constexpr const char* names[] = {"Uninitialized", "Taken", "Live", "Terminal"};
  return names[machine.inner().cases().index()];
}

// Names of the messages held back, oldest first, which is the order the next replay offers them
// in.
std::vector<std::string> held(const Machine& machine) {
  std::vector<std::string> names;
  for (const auto& m : machine.out_of_order_messages()) names.push_back(m.message.name);
  return names;
}

TEST(StateMachine, DriverTable) {
  struct Case {
    std::string name;
    std::vector<test::ToyMessage> feed;  // all but the last answer as `before`
    // Needs one entry fewer than `feed`, since the loop below reads it at the same index.
    std::vector<std::string> before;
    std::string last;
    std::vector<std::string> offered;  // every message the state saw, in order
    std::vector<std::string> held_after;
    std::string holder_after;
  };
  // Held at phase 0 and answered from phase 1 on, as the last act also serves later phases.
  const test::ToyMessage a{"A", {Act::Hold, Act::Emit}};
  const test::ToyMessage b{"B", {Act::Hold, Act::Emit}};
  const test::ToyMessage c{"C", {Act::Hold, Act::Emit}};
  // The nested replay row, traced: B and A are held at phase 0, then X yields X@0 and moves to
  // phase 1. The replay offers B, which is held again, then A, which yields A@1 and moves to phase
  // 2. That starts an inner replay of B alone, giving B@2, so the joined list is X@0, A@1, B@2. In
  // the `Final` and error rows the pass stops at A, and B, already taken off the held list, is
  // dropped without being offered.
  const std::vector<Case> cases = {
      {"a step's own messages come first, then those of the replayed messages in held order",
       {a, b, c, {"X", {Act::Advance}}},
       {"Empty", "Empty", "Empty"},
       "Messages[X@0,A@1,B@1,C@1]",
       {"A", "B", "C", "X", "A", "B", "C"},
       {},
       "Live"},
      {"an empty message list still replays",
       {a, b, c, {"X", {Act::AdvanceSilently}}},
       {"Empty", "Empty", "Empty"},
       "Messages[A@1,B@1,C@1]",
       {"A", "B", "C", "X", "A", "B", "C"},
       {},
       "Live"},
      {"a step that yields Empty replays nothing",
       {a, b, c, {"X", {Act::Keep}}},
       {"Empty", "Empty", "Empty"},
       "Empty",
       {"A", "B", "C", "X"},
       {"A", "B", "C"},
       "Live"},
      {"a message held back again is not offered again in the same pass",
       {{"A", {Act::Hold, Act::Hold, Act::Emit}}, {"B", {Act::Hold, Act::Keep}}, {"X", {Act::Advance}}},
       {"Empty", "Empty"},
       "Messages[X@0]",
       {"A", "B", "X", "A", "B"},
       {"A"},
       "Live"},
      {"a replayed message that yields messages replays what was held back since the pass began",
       {{"B", {Act::Hold, Act::Hold, Act::Emit}}, {"A", {Act::Hold, Act::Advance, Act::Emit}},
        {"X", {Act::Advance}}},
       {"Empty", "Empty"},
       "Messages[X@0,A@1,B@2]",
       {"B", "A", "X", "B", "A", "B"},
       {},
       "Live"},
      {"Final during a replay returns Final alone",
       {{"A", {Act::Hold, Act::Finish}}, b, {"X", {Act::Advance}}},
       {"Empty", "Empty"},
       "Final(A@1)",
       {"A", "B", "X", "A"},
       {},
       "Terminal"},
      {"an error during a replay returns the error alone",
       {{"A", {Act::Hold, Act::Fail}}, b, {"X", {Act::Advance}}},
       {"Empty", "Empty"},
       "Error(A failed)",
       {"A", "B", "X", "A"},
       {},
       "Taken"},
      {"Final", {{"X", {Act::Finish}}}, {}, "Final(X@0)", {"X"}, {}, "Terminal"},
      {"an error leaves the holder taken", {{"X", {Act::Fail}}}, {}, "Error(X failed)", {"X"}, {}, "Taken"},
      {"a completed state runs its transition in the same call",
       {{"X", {Act::Complete}}},
       {},
       "Final(next@0)",
       {"X", "try_next"},
       {},
       "Terminal"},
  };
  for (const auto& c : cases) {
    ToyState initial;
    // Shares the log before the state moves into the machine, which gives no mutable access to it.
    auto log = initial.log;
    Machine machine(std::move(initial));
    // Stops before the last message, whose answer is compared with `last`. Writing `i + 1 < size`
    // avoids the wraparound that `size - 1` would have on an empty feed, though `back()` below
    // still needs at least one message.
    for (std::size_t i = 0; i + 1 < c.feed.size(); ++i) {
      EXPECT_EQ(show(machine.handle_message(toy(c.feed[i].name, c.feed[i].acts))), c.before[i]) << c.name;
    }
    EXPECT_EQ(show(machine.handle_message(toy(c.feed.back().name, c.feed.back().acts))), c.last) << c.name;
    EXPECT_EQ(*log, c.offered) << c.name;
    EXPECT_EQ(held(machine), c.held_after) << c.name;
    EXPECT_EQ(holder(machine), c.holder_after) << c.name;
  }
}

// A is held at phase 0, and again at phase 1 when X triggers a replay. Y then answers as Y@1 and
// moves to phase 2, where the replayed A reaches its third act and yields A@2.
TEST(StateMachine, HeldMessagesWaitForTheNextReplay) {
  ToyState initial;
  auto log = initial.log;
  Machine machine(std::move(initial));
  ASSERT_EQ(show(machine.handle_message(toy("A", {Act::Hold, Act::Hold, Act::Emit}))), "Empty");
  ASSERT_EQ(show(machine.handle_message(toy("X", {Act::Advance}))), "Messages[X@0]");
  EXPECT_EQ(held(machine), std::vector<std::string>{"A"});
  EXPECT_EQ(show(machine.handle_message(toy("Y", {Act::Advance}))), "Messages[Y@1,A@2]");
  EXPECT_TRUE(machine.out_of_order_messages().empty());
}

TEST(StateMachine, RefusesEveryMessageOnceEnded) {
  const std::string terminal = "Error(state unavailable: state machine reached terminal state)";
  const std::string taken = "Error(state unavailable: state is taken)";

  ToyState finished_state;
  auto finished_log = finished_state.log;
  Machine finished(std::move(finished_state));
  ASSERT_EQ(show(finished.handle_message(toy("X", {Act::Finish}))), "Final(X@0)");
  EXPECT_EQ(show(finished.handle_message(toy("Y", {Act::Keep}))), terminal);
  // The refusal of Y already turned the holder from `Terminal` to `Taken`, because `take_state`
  // swaps in `Taken` whatever it finds. The terminal text is therefore reported once, and later
  // messages get the other one.
  EXPECT_EQ(show(finished.handle_message(toy("Z", {Act::Keep}))), taken);
  EXPECT_EQ(holder(finished), "Taken");
  // Y and Z are refused before the state's step runs, so neither is logged.
  EXPECT_EQ(*finished_log, std::vector<std::string>{"X"});

  Machine failed{ToyState{}};
  ASSERT_EQ(show(failed.handle_message(toy("X", {Act::Fail}))), "Error(X failed)");
  // Two rounds show that the refusal repeats with the same text: a failed step hands no state
  // back, so the holder stays `Taken`.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(show(failed.handle_message(toy("Y", {Act::Keep}))), taken);
}

TEST(StateMachineInner, UnavailabilityTexts) {
  StateMachineInner<ToyState> uninitialized;
  // A default-constructed holder is `Uninitialized`, the variant's first alternative. The error
  // describes what was held before the call, while `as_error` afterwards describes the holder as
  // it is now.
  auto taken = uninitialized.take_state();
  ASSERT_FALSE(taken);
  EXPECT_EQ(StateMachineError(taken.error()).to_string(), "state unavailable: state is uninitialized");
  EXPECT_EQ(uninitialized.cases().index(), 1u);  // Taken afterwards
  EXPECT_EQ(uninitialized.as_error().to_string(), "state unavailable: state is taken");
  // `reason()` is the bare text, without the "state unavailable: " prefix that `to_string` adds.
  EXPECT_EQ(StateMachineInner<ToyState>::terminal().as_error().reason(), "state machine reached terminal state");

  auto live = StateMachineInner<ToyState>::live(ToyState{3, false});
  auto state = live.take_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, 3u);
  // A successful take also leaves `Taken`, at index 1, until a new holder is assigned.
  EXPECT_EQ(live.cases().index(), 1u);
}

}  // namespace state_machine_test
}  // namespace state_machine
