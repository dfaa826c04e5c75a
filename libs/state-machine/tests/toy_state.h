#pragma once

// A scripted state for driving the machine: each message says what the state does with it in each
// phase (the last entry holds for later phases), and every message the state is offered is logged.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "platform/error.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_state.h"

namespace state_machine::test {

enum class Act {
  Keep,             // Empty
  Hold,             // OutOfOrder
  Emit,             // Messages with one message "<name>@<phase>", same phase
  Advance,          // Messages with one message, next phase
  AdvanceSilently,  // Messages with no message, next phase
  Finish,           // Final "<name>@<phase>"
  Fail,             // an error "<name> failed"
  Complete,         // marks the state complete and ends with advance_if_completed
};

struct ToyMessage {
  std::string name;
  std::vector<Act> acts;
};

struct ToyState {
  using RecipientId = std::string;
  using InputMessage = ToyMessage;
  using OutputMessage = std::string;
  using FinalResult = std::string;
  using Output = StateMachineStateOutput<ToyState>;
  using Message = RecipientMessage<std::string, std::string>;

  std::size_t phase = 0;
  bool completed = false;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  [[nodiscard]] bool is_completed() const { return completed; }

  static StepResult<ToyState> handle_message(ToyState state, basic_types::PartyMessage<ToyMessage> message) {
    const ToyMessage& m = message.message;
    state.log->push_back(m.name);
    const Act act = m.acts.at(std::min(state.phase, m.acts.size() - 1));
    const std::string text = m.name + "@" + std::to_string(state.phase);
    switch (act) {
      case Act::Keep:
        return Output::empty(std::move(state));
      case Act::Hold:
        return Output::out_of_order(std::move(state), std::move(message));
      case Act::Emit:
        return Output::messages(std::move(state), {Message(Recipient<std::string>::single(m.name), text)});
      case Act::Advance:
        ++state.phase;
        return Output::messages(std::move(state), {Message(Recipient<std::string>::single(m.name), text)});
      case Act::AdvanceSilently:
        ++state.phase;
        return Output::messages(std::move(state), {});
      case Act::Finish:
        return Output::final_value(text);
      case Act::Fail:
        return platform::fail(StateMachineError(platform::Error(m.name + " failed")));
      case Act::Complete:
        state.completed = true;
        return advance_if_completed(std::move(state));
    }
    return Output::empty(std::move(state));
  }

  static StepResult<ToyState> try_next(ToyState state) {
    state.log->push_back("try_next");
    return Output::final_value("next@" + std::to_string(state.phase));
  }
};

static_assert(StateMachineState<ToyState>);

inline basic_types::PartyMessage<ToyMessage> toy(std::string name, std::vector<Act> acts) {
  return {basic_types::PartyId::from_u64(7), ToyMessage{std::move(name), std::move(acts)}};
}

}  // namespace state_machine::test
