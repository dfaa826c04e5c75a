#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"

namespace state_machine {

// A step needed its state in one particular case and found it in another.
struct InvalidStateError {
  friend bool operator==(const InvalidStateError&, const InvalidStateError&) = default;
};
inline std::string to_string(const InvalidStateError&) { return "invalid state"; }

// Why a machine had no state to hand a message to: "state unavailable: <reason>".
class StateUnavailableError {
 public:
  explicit StateUnavailableError(std::string reason) : reason_(std::move(reason)) {}
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] std::string to_string() const { return "state unavailable: " + reason_; }
  friend bool operator==(const StateUnavailableError&, const StateUnavailableError&) = default;

 private:
  std::string reason_;
};
inline std::string to_string(const StateUnavailableError& e) { return e.to_string(); }

// The error of every state step and of the driver. An unexpected error shows exactly as the error
// it wraps, so the texts that reach the nodes are those of the step that failed.
class StateMachineError {
 public:
  enum class Kind : std::uint8_t { Finished, StateIsNotCompleted, UnexpectedError };

  static StateMachineError finished() { return StateMachineError(Kind::Finished); }
  static StateMachineError state_is_not_completed() { return StateMachineError(Kind::StateIsNotCompleted); }

  StateMachineError(platform::Error error)  // NOLINT: plain conversion
      : kind_(Kind::UnexpectedError), error_(std::move(error)) {}
  // Deliberately not the error's own text: the nodes see "invalid state has been reached".
  StateMachineError(InvalidStateError)  // NOLINT: plain conversion
      : StateMachineError(platform::Error("invalid state has been reached")) {}
  StateMachineError(const StateUnavailableError& e)  // NOLINT: plain conversion
      : StateMachineError(platform::Error(e.to_string())) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The wrapped error of an unexpected error; null for the other cases.
  [[nodiscard]] const platform::Error* unexpected() const {
    return kind_ == Kind::UnexpectedError ? &error_ : nullptr;
  }

  // "final state", "state is not completed", or the wrapped error's outermost text.
  [[nodiscard]] std::string to_string() const;
  // The wrapped error's whole chain; the same as `to_string` for the other cases.
  [[nodiscard]] std::string to_string_alternate() const;
  // The text of the wrapped error's cause, if it has one.
  [[nodiscard]] std::optional<std::string> source() const;
  // "Finished", "StateIsNotCompleted" or "UnexpectedError(<chain>)".
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const StateMachineError&, const StateMachineError&) = default;

 private:
  explicit StateMachineError(Kind kind) : kind_(kind) {}
  Kind kind_;
  platform::Error error_;
};

inline std::string to_string(const StateMachineError& e) { return e.to_string(); }

}  // namespace state_machine
