#pragma once

#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/party_message.h"
#include "platform/result.h"
#include "state_machine/recipient_message.h"
#include "state_machine/state_machine_error.h"
#include "state_machine/state_machine_state.h"

namespace state_machine {

// What one incoming message made the machine do: send messages, end with a value, or nothing.
template <class I, class O, class F>
class StateMachineOutput {
 public:
  struct Messages {
    std::vector<RecipientMessage<I, O>> messages;
  };
  struct Final {
    F value;
  };
  struct Empty {};
  using Variant = std::variant<Messages, Final, Empty>;

  static StateMachineOutput messages(std::vector<RecipientMessage<I, O>> list) {
    return StateMachineOutput(std::in_place_type<Messages>, std::move(list));
  }
  static StateMachineOutput final_value(F value) { return StateMachineOutput(std::in_place_type<Final>, std::move(value)); }
  static StateMachineOutput empty() { return StateMachineOutput(std::in_place_type<Empty>); }

  [[nodiscard]] bool is_empty() const { return std::holds_alternative<Empty>(value_); }
  [[nodiscard]] const std::vector<RecipientMessage<I, O>>* as_messages() const {
    const auto* m = std::get_if<Messages>(&value_);
    return m ? &m->messages : nullptr;
  }
  [[nodiscard]] const F* as_final() const {
    const auto* f = std::get_if<Final>(&value_);
    return f ? &f->value : nullptr;
  }
  [[nodiscard]] const Variant& cases() const& { return value_; }
  [[nodiscard]] Variant into_cases() && { return std::move(value_); }

 private:
  template <class Case, class... Args>
  explicit StateMachineOutput(std::in_place_type_t<Case> at, Args&&... args)
      : value_(at, Case{std::forward<Args>(args)...}) {}
  Variant value_;
};

// Holds a machine's state between steps.
template <class S>
class StateMachineInner {
 public:
  struct Uninitialized {};
  // The state has been moved out for a step that has not handed it back.
  struct Taken {};
  struct Live {
    S state;
  };
  // The machine has yielded its final value.
  struct Terminal {};
  using Variant = std::variant<Uninitialized, Taken, Live, Terminal>;

  StateMachineInner() = default;
  static StateMachineInner live(S state) { return StateMachineInner(Live{std::move(state)}); }
  static StateMachineInner terminal() { return StateMachineInner(Terminal{}); }

  // Leaves the holder `Taken` whatever it held.
  platform::Result<S, StateUnavailableError> take_state() {
    Variant previous = std::exchange(value_, Taken{});
    if (auto* live = std::get_if<Live>(&previous)) return std::move(live->state);
    return platform::fail(as_error(previous));
  }

  [[nodiscard]] StateUnavailableError as_error() const { return as_error(value_); }
  [[nodiscard]] const Variant& cases() const { return value_; }

 private:
  explicit StateMachineInner(Variant value) : value_(std::move(value)) {}

  static StateUnavailableError as_error(const Variant& value) {
    if (std::holds_alternative<Uninitialized>(value)) return StateUnavailableError("state is uninitialized");
    if (std::holds_alternative<Terminal>(value)) return StateUnavailableError("state machine reached terminal state");
    return StateUnavailableError("state is taken");
  }

  Variant value_;
};

// Runs one state type: feeds it every incoming message, holds back the messages it hands back as
// too early and offers them again after the next step that yields messages. Owned by one actor and
// fed one message at a time.
template <StateMachineState S>
class StateMachine {
 public:
  using Input = basic_types::PartyMessage<typename S::InputMessage>;
  using Message = RecipientMessage<typename S::RecipientId, typename S::OutputMessage>;
  using Output = StateMachineOutput<typename S::RecipientId, typename S::OutputMessage, typename S::FinalResult>;

  explicit StateMachine(S initial) : inner_(StateMachineInner<S>::live(std::move(initial))) {}

  // After an error the machine refuses every later message; after `Final` likewise.
  platform::Result<Output, StateMachineError> handle_message(Input message) {
    auto state = inner_.take_state();
    if (!state) return platform::fail(StateMachineError(state.error()));
    auto step = S::handle_message(std::move(*state), std::move(message));
    if (!step) return platform::fail(std::move(step.error()));
    Output output = apply_state_output(std::move(*step));
    if (output.as_messages() == nullptr) return output;
    auto cases = std::move(output).into_cases();
    return apply_out_of_order_messages(std::move(std::get<typename Output::Messages>(cases).messages));
  }

  [[nodiscard]] const StateMachineInner<S>& inner() const { return inner_; }
  [[nodiscard]] const std::vector<Input>& out_of_order_messages() const { return out_of_order_messages_; }

 private:
  Output apply_state_output(StateMachineStateOutput<S> output) {
    using StateOutput = StateMachineStateOutput<S>;
    return std::visit(
        [this](auto&& step) -> Output {
          using Case = std::decay_t<decltype(step)>;
          if constexpr (std::is_same_v<Case, typename StateOutput::Empty>) {
            inner_ = StateMachineInner<S>::live(std::move(step.state));
            return Output::empty();
          } else if constexpr (std::is_same_v<Case, typename StateOutput::Messages>) {
            inner_ = StateMachineInner<S>::live(std::move(step.state));
            return Output::messages(std::move(step.messages));
          } else if constexpr (std::is_same_v<Case, typename StateOutput::OutOfOrder>) {
            inner_ = StateMachineInner<S>::live(std::move(step.state));
            out_of_order_messages_.push_back(std::move(step.message));
            return Output::empty();
          } else {
            inner_ = StateMachineInner<S>::terminal();
            return Output::final_value(std::move(step.value));
          }
        },
        std::move(output).into_cases());
  }

  // Replays the held messages, oldest first, on the state that has just yielded `list`. A message
  // held back again during the pass waits for the next replay.
  platform::Result<Output, StateMachineError> apply_out_of_order_messages(std::vector<Message> list) {
    std::vector<Input> held = std::exchange(out_of_order_messages_, {});
    for (auto& message : held) {
      auto replayed = handle_message(std::move(message));
      if (!replayed) return platform::fail(std::move(replayed.error()));
      auto cases = std::move(*replayed).into_cases();
      if (auto* more = std::get_if<typename Output::Messages>(&cases)) {
        list.insert(list.end(), std::make_move_iterator(more->messages.begin()),
                    std::make_move_iterator(more->messages.end()));
      } else if (auto* final = std::get_if<typename Output::Final>(&cases)) {
        return Output::final_value(std::move(final->value));
      }
    }
    return Output::messages(std::move(list));
  }

  StateMachineInner<S> inner_;
  std::vector<Input> out_of_order_messages_;
};

}  // namespace state_machine
