#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/task.h"

namespace actask {

// The error type of actors whose hooks and handlers cannot fail: it has no values, so no error
// case that carries it can be built.
struct Infallible {
  Infallible() = delete;
};
[[noreturn]] inline std::string_view to_string(const Infallible&) { std::unreachable(); }

// The declared running error of the plain and interval runners; nothing makes it.
struct RunnerError {};
inline std::string_view to_string(const RunnerError&) { return "runner error"; }

// The parallel runner's error channel closed.
struct AcTaskParallelRunnerError {};
inline std::string_view to_string(const AcTaskParallelRunnerError&) { return "error channel is closed"; }

// A task was cancelled or failed with an internal fault.
using JoinError = platform::JoinError;
using platform::to_string;

// Failure of putting a message or a stop request into an actor's queue.
class SendError {
 public:
  // The stop queue refused a stop request; the reason is not kept.
  static SendError empty() { return SendError(std::nullopt); }
  // The message queue refused a message; the error carries the queue's own text.
  static SendError err(platform::Error error) { return SendError(std::move(error)); }

  [[nodiscard]] bool is_empty() const { return !error_; }
  [[nodiscard]] const platform::Error* error() const { return error_ ? &*error_ : nullptr; }

  // "empty", or exactly the free-form error's text.
  [[nodiscard]] std::string to_string() const { return error_ ? error_->to_string() : std::string("empty"); }
  [[nodiscard]] std::string debug() const {
    return error_ ? fmt::format("Err({})", error_->to_string_chain()) : std::string("Empty");
  }
  // The free-form error's cause (its next inner text), if any.
  [[nodiscard]] std::optional<std::string> cause() const {
    if (!error_) return std::nullopt;
    auto chain = error_->chain();
    if (chain.size() < 2) return std::nullopt;
    return chain[1];
  }

 private:
  explicit SendError(std::optional<platform::Error> e) : error_(std::move(e)) {}
  std::optional<platform::Error> error_;
};
inline std::string to_string(const SendError& e) { return e.to_string(); }

// A refused message handed back with the reason, so that it can be offered again without a copy.
template <class M>
struct Refused {
  SendError error;
  std::optional<M> message;
};

// The running-error type of an actor's runner: `T::RunnerErrorType` when the actor names one,
// else RunnerError (plain and interval runners).
template <class T>
struct runner_error {
  using type = RunnerError;
};
template <class T>
  requires requires { typename T::RunnerErrorType; }
struct runner_error<T> {
  using type = typename T::RunnerErrorType;
};
template <class T>
using runner_error_t = typename runner_error<T>::type;

namespace task_error {
template <class E>
struct StartError {
  E error;
};
template <class E>
struct RunningErrorHandlingMessage {
  std::string_view message_name;  // constant text of the program
  E error;
};
template <class E>
struct StopError {
  E error;
};
struct StatusChannelClosed {};
template <class R>
struct RunningError {
  R error;
};
}  // namespace task_error

// The error that ends one run of an actor, over its hook error E and its runner's error R.
template <class E, class R>
class BasicTaskError {
 public:
  using StartError = task_error::StartError<E>;
  using RunningErrorHandlingMessage = task_error::RunningErrorHandlingMessage<E>;
  using StopError = task_error::StopError<E>;
  using StatusChannelClosed = task_error::StatusChannelClosed;
  using RunningError = task_error::RunningError<R>;
  using Variant = std::variant<StartError, RunningErrorHandlingMessage, StopError, StatusChannelClosed, RunningError>;

  template <class Case>
    requires std::is_constructible_v<Variant, Case&&>
  BasicTaskError(Case&& c) : value_(std::forward<Case>(c)) {}  // NOLINT: cases convert implicitly

  [[nodiscard]] const Variant& value() const { return value_; }
  template <class Case>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<Case>(value_);
  }

  [[nodiscard]] std::string to_string() const {
    return std::visit(
        [](const auto& c) -> std::string {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, StartError>) {
            return fmt::format("start error: {}", text(c.error));
          } else if constexpr (std::is_same_v<C, RunningErrorHandlingMessage>) {
            return fmt::format("running error handling message {}: {}", c.message_name, text(c.error));
          } else if constexpr (std::is_same_v<C, StopError>) {
            return fmt::format("stop error: {}", text(c.error));
          } else if constexpr (std::is_same_v<C, StatusChannelClosed>) {
            return "status channel closed";
          } else {
            return fmt::format("running error: {}", text(c.error));
          }
        },
        value_);
  }

 private:
  template <class X>
  static std::string text(const X& x) {
    using actask::to_string;
    using platform::to_string;
    return std::string(to_string(x));
  }
  Variant value_;
};

template <class T>
using TaskError = BasicTaskError<typename T::Error, runner_error_t<T>>;

template <class E, class R>
std::string to_string(const BasicTaskError<E, R>& e) {
  return e.to_string();
}

}  // namespace actask
