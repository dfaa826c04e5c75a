#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <utility>
#include <variant>

#include "actask/errors.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/tracing.h"

namespace actask {

// The contract of an actor type: a movable value that declares the error type of its hooks and
// handlers (`Error`, with a display text). Its hooks `start`, `stop` and `on_error` are optional
// members; the library's defaults stand in for the missing ones:
//   platform::Awaitable<platform::Result<void, Error>> start();
//   platform::Awaitable<platform::Result<void, Error>> stop();
//   static platform::Awaitable<OnError<T>> on_error(T self, TaskError<T> error);
template <class T>
concept AcTask = std::movable<T> && requires { typename T::Error; };

// What the error hook decides: the actor ends for good, or a new actor runs in its place.
template <class T>
struct OnError {
  struct Die {};
  struct Respawn {
    T actor;
  };
  std::variant<Die, Respawn> value;

  static OnError die() { return OnError{Die{}}; }
  static OnError respawn(T actor) { return OnError{Respawn{std::move(actor)}}; }
  [[nodiscard]] bool is_die() const { return std::holds_alternative<Die>(value); }
};

template <AcTask T>
platform::Awaitable<platform::Result<void, typename T::Error>> start(T& actor) {
  if constexpr (requires { actor.start(); }) {
    co_return co_await actor.start();
  } else {
    co_return platform::Result<void, typename T::Error>{};
  }
}

template <AcTask T>
platform::Awaitable<platform::Result<void, typename T::Error>> stop(T& actor) {
  if constexpr (requires { actor.stop(); }) {
    co_return co_await actor.stop();
  } else {
    co_return platform::Result<void, typename T::Error>{};
  }
}

namespace detail {
// The default error hook's warning, naming the actor by its id and the error by its text.
void warn_will_die(const std::string& actor_id, const std::string& error_text);
}  // namespace detail

// The default error hook: one warning naming the actor, then the actor dies.
template <AcTask T>
platform::Awaitable<OnError<T>> default_on_error(T actor, TaskError<T> error) {
  detail::warn_will_die(id(actor), error.to_string());
  {
    // Locals go in reverse order: the error is released before the actor.
    [[maybe_unused]] auto released_actor = std::move(actor);
    [[maybe_unused]] auto released_error = std::move(error);
  }
  co_return OnError<T>::die();
}

template <AcTask T>
platform::Awaitable<OnError<T>> on_error(T actor, TaskError<T> error) {
  if constexpr (requires { T::on_error(std::move(actor), std::move(error)); }) {
    co_return co_await T::on_error(std::move(actor), std::move(error));
  } else {
    co_return co_await default_on_error(std::move(actor), std::move(error));
  }
}

// An actor that also acts on a timer: `get_interval` before each `run_interval`.
template <class T>
concept IntervalAcTask = AcTask<T> && requires(T& t, const T& ct) {
  { ct.get_interval() } -> std::convertible_to<std::chrono::steady_clock::duration>;
  { t.run_interval() } -> std::same_as<platform::Awaitable<platform::Result<void, typename T::Error>>>;
};

}  // namespace actask
