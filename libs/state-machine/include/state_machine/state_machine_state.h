#pragma once

#include <concepts>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/party_message.h"
#include "platform/result.h"
#include "state_machine/recipient_message.h"
#include "state_machine/state_machine_error.h"

namespace state_machine {

// The result of one step of a state S: the next state (with messages to send, or with a message
// it cannot take yet), or the machine's final value.
template <class S>
class StateMachineStateOutput {
 public:
  using Input = basic_types::PartyMessage<typename S::InputMessage>;
  using Message = RecipientMessage<typename S::RecipientId, typename S::OutputMessage>;

  struct Empty {
    S state;
  };
  struct Messages {
    S state;
    std::vector<Message> messages;
  };
  struct OutOfOrder {
    S state;
    Input message;
  };
  struct Final {
    typename S::FinalResult value;
  };
  using Variant = std::variant<Empty, Messages, OutOfOrder, Final>;

  static StateMachineStateOutput empty(S state) { return StateMachineStateOutput(Empty{std::move(state)}); }
  static StateMachineStateOutput messages(S state, std::vector<Message> messages) {
    return StateMachineStateOutput(Messages{std::move(state), std::move(messages)});
  }
  static StateMachineStateOutput out_of_order(S state, Input message) {
    return StateMachineStateOutput(OutOfOrder{std::move(state), std::move(message)});
  }
  static StateMachineStateOutput final_value(typename S::FinalResult value) {
    return StateMachineStateOutput(Final{std::move(value)});
  }

  [[nodiscard]] const Variant& cases() const& { return value_; }
  [[nodiscard]] Variant into_cases() && { return std::move(value_); }

 private:
  explicit StateMachineStateOutput(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

template <class S>
using StepResult = platform::Result<StateMachineStateOutput<S>, StateMachineError>;

// The contract of a state type. Steps take the state by value: a state is moved from step to step,
// never copied or shared, and a failed step leaves no state behind.
template <class S>
concept StateMachineState =
    std::movable<S> &&
    requires(const S& state, S owned, basic_types::PartyMessage<typename S::InputMessage> message) {
      typename S::RecipientId;
      typename S::OutputMessage;
      typename S::FinalResult;
      { state.is_completed() } -> std::same_as<bool>;
      { S::handle_message(std::move(owned), std::move(message)) } -> std::same_as<StepResult<S>>;
      { S::try_next(std::move(owned)) } -> std::same_as<StepResult<S>>;
    };

// Performs the transition once the state holds everything it waits for; otherwise hands the state
// back unchanged.
template <class S>
StepResult<S> advance_if_completed(S state) {
  if (!state.is_completed()) return StateMachineStateOutput<S>::empty(std::move(state));
  return S::try_next(std::move(state));
}

}  // namespace state_machine
