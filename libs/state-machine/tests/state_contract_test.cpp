/*
 * Checks the pieces that a state and its driver agree on, without running a `StateMachine`. States
 * go straight into `advance_if_completed`, and the log they share with the test shows whether the
 * transition ran. A message is taken apart to see that address and contents survive, and a table
 * compares the four texts of each kind of error.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "state_machine/recipient_message.h"
#include "state_machine/state_machine_error.h"
#include "state_machine/state_machine_state.h"
#include "toy_state.h"

namespace state_machine {
namespace state_contract_test {

using test::ToyState;

TEST(AdvanceIfCompleted, WaitsUntilCompleteThenReturnsTheTransition) {
  ToyState waiting{4, false};
  // Copies the shared pointer before the move, because the moved-from state's own `log` is null
  // afterwards. Both copies point to one vector, so whatever a step logs shows up here.
  auto log = waiting.log;
  auto kept = advance_if_completed(std::move(waiting));
  ASSERT_TRUE(kept);
  const auto* empty = std::get_if<ToyState::Output::Empty>(&kept->cases());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->state.phase, 4u);
  EXPECT_EQ(empty->state.log, log);
  EXPECT_TRUE(log->empty()) << "try_next must not run on an incomplete state";

  // The same log goes into a completed state at phase 2. The last check, a log of just "try_next",
  // therefore covers both calls: the first added nothing, the second one entry.
  auto advanced = advance_if_completed(ToyState{2, true, log});
  ASSERT_TRUE(advanced);
  const auto* final = std::get_if<ToyState::Output::Final>(&advanced->cases());
  ASSERT_NE(final, nullptr);
  EXPECT_EQ(final->value, "next@2");
  EXPECT_EQ(*log, std::vector<std::string>{"try_next"});
}

// Inherits the fields, `is_completed` and the message types from `ToyState`, but declares both
// steps anew: the concept asks for `StepResult<FailingState>`, while the inherited steps return
// `StepResult<ToyState>`.
struct FailingState : ToyState {
  using Output = StateMachineStateOutput<FailingState>;
  static StepResult<FailingState> handle_message(FailingState s, basic_types::PartyMessage<test::ToyMessage>) {
    return Output::empty(std::move(s));
  }
  static StepResult<FailingState> try_next(FailingState) { return platform::fail(InvalidStateError{}); }
};
static_assert(StateMachineState<FailingState>);

TEST(AdvanceIfCompleted, PassesTheTransitionErrorOn) {
  FailingState complete;
  complete.completed = true;
  auto r = advance_if_completed(std::move(complete));
  ASSERT_FALSE(r);
  // `try_next` fails with an `InvalidStateError`; its conversion to `StateMachineError` sets this
  // text.
  EXPECT_EQ(r.error().to_string(), "invalid state has been reached");
}

TEST(RecipientMessage, PartsComeBackUnchanged) {
  using Message = RecipientMessage<int, std::string>;
  // The parties are not in sorted order, so the checks below also fail if the list gets reordered.
  Message message(Recipient<int>::multiple({3, 1, 2}), "payload");
  EXPECT_EQ(message.contents(), "payload");
  EXPECT_EQ(message.recipient().as_multiple()->parties, (std::vector<int>{3, 1, 2}));
  auto [recipient, contents] = std::move(message).into_parts();
  ASSERT_NE(recipient.as_multiple(), nullptr);
  EXPECT_EQ(recipient.as_multiple()->parties, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(contents, "payload");

  auto single = Message(Recipient<int>::single(9), "x");
  EXPECT_EQ(single.recipient().as_single()->party, 9);
  EXPECT_EQ(single.recipient().as_multiple(), nullptr);
}

TEST(StateMachineError, Texts) {
  struct Case {
    StateMachineError error;
    std::string plain;
    std::string alternate;
    std::optional<std::string> source;
    std::string debug;
  };
  // `context` puts its text outside the earlier one, so "adding shares" becomes the plain text and
  // the first error becomes the source.
  const auto adding = platform::Error("party 2 already provided element").context("adding shares");
  const std::vector<Case> cases = {
      {StateMachineError::finished(), "final state", "final state", std::nullopt, "Finished"},
      {StateMachineError::state_is_not_completed(), "state is not completed", "state is not completed", std::nullopt,
       "StateIsNotCompleted"},
      {InvalidStateError{}, "invalid state has been reached", "invalid state has been reached", std::nullopt,
       "UnexpectedError(\"invalid state has been reached\")"},
      {StateUnavailableError("state is taken"), "state unavailable: state is taken",
       "state unavailable: state is taken", std::nullopt, "UnexpectedError(\"state unavailable: state is taken\")"},
      {adding, "adding shares", "adding shares: party 2 already provided element", "party 2 already provided element",
       "UnexpectedError(\"adding shares: party 2 already provided element\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.plain);
    EXPECT_EQ(c.error.to_string_alternate(), c.alternate);
    EXPECT_EQ(c.error.source(), c.source) << c.plain;
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  // Without the conversion the error keeps its own text, unlike in its table row.
  EXPECT_EQ(to_string(InvalidStateError{}), "invalid state");
  // The wrapped error keeps its whole chain.
  EXPECT_EQ(*StateMachineError(adding).unexpected(), adding);
  EXPECT_EQ(StateMachineError::finished().unexpected(), nullptr);
}

}  // namespace state_contract_test
}  // namespace state_machine
