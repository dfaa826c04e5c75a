#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actask/ac_task.h"
#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/task_status.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/notifier.h"
#include "platform/queue.h"
#include "platform/result.h"

// The sequencing of an actor's life does not depend on the actor's type: its start and stop
// sequences, the plain runner's loop, the run loop with its metrics, spans, status and logs, and
// the decision that follows an error. It is compiled once, in the library (src/life.cpp), over the
// interfaces below; each actor type compiles only their implementation, which keeps the actor's
// errors in their own types so that the actor's error hook gets them as they were.
namespace actask {

struct StopSignal;

namespace rt::detail {

// The case of TaskError that ends a run, as the library's sequences decide it; the error it
// carries (if any) is the one the typed side kept.
enum class Failure : std::uint8_t { Start, Stop, Message, StatusChannelClosed };

// What looking at the message queue found: nothing yet, its end, or an envelope, now taken.
enum class Polled : std::uint8_t { Empty, Ended, Taken };

// One actor as its sequences and the plain runner's loop see it: its hooks, its message queue and
// the envelope last taken from it. Each operation that can fail keeps the actor's own error and
// says only whether it failed; `fail` then makes that error the case of the run's failure.
class ActorOps {
 public:
  ActorOps(const ActorOps&) = delete;
  ActorOps& operator=(const ActorOps&) = delete;
  virtual ~ActorOps() = default;

  // The actor type's full name (constant text).
  [[nodiscard]] std::string_view type_name() const { return type_name_; }

  // Run the start or stop hook; false when it failed.
  virtual platform::Awaitable<bool> start() = 0;
  virtual platform::Awaitable<bool> stop() = 0;
  // The display text of the error kept.
  [[nodiscard]] virtual std::string error_text() const = 0;
  // Records the failure of this run as `failure`, carrying the error kept (Start, Stop, Message).
  virtual void fail(Failure failure) = 0;

  virtual void set_notifier(platform::Notifier wake) = 0;
  virtual Polled poll() = 0;
  // Hands the envelope taken to the actor; false when the handler failed.
  virtual platform::Awaitable<bool> dispatch() = 0;

 protected:
  explicit ActorOps(std::string_view full_type_name) : type_name_(full_type_name) {}

 private:
  std::string_view type_name_;
};

// One life of an actor that owns the actor and the actor's side of its channels.
class LifeOps : public ActorOps {
 public:
  [[nodiscard]] virtual const void* actor_address() const = 0;
  virtual TaskStatusReporter& status() = 0;
  // The actor's runner; false when the run failed, its failure recorded.
  virtual platform::Awaitable<bool> run(const std::string& id) = 0;
  // The display text of the failure recorded.
  [[nodiscard]] virtual std::string failure_text() const = 0;
  // The actor's error hook, given the actor and the failure: true when it answered with a
  // replacement, which this life then keeps.
  virtual platform::Awaitable<bool> on_error() = 0;
  [[nodiscard]] virtual const void* replacement_address() const = 0;
  // A new life of the replacement on this life's channels.
  virtual std::unique_ptr<LifeOps> respawn() = 0;
  // The metric label of the actor's type: its long name, unless the actor names its own.
  [[nodiscard]] virtual std::string task_type() const { return util::long_name_of(type_name()); }

 protected:
  using ActorOps::ActorOps;
};

// The id of an actor of the type named `full_type_name` lying at `where`, as actask::id gives it.
std::string actor_id(std::string_view full_type_name, const void* where);

// Completes with `value` the first time it runs.
platform::Awaitable<bool> ready(bool value);

// The start sequence: the start hook, then Started published; the stop sequence: Stopped
// published, then the stop hook. Each runs inside a debug span ("rt.start_task", "rt.stop_task")
// when debug is enabled, and nothing happens until it first runs.
platform::Awaitable<bool> start_sequence(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id);
platform::Awaitable<bool> stop_sequence(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id);

// The plain runner's loop (see AcTaskRunner).
platform::Awaitable<bool> plain_loop(ActorOps& ops, platform::queue::Receiver<StopSignal>& stop, const std::string& id);

// The task of one life named `id` (see rt::run_task).
platform::Awaitable<void> life_task(std::unique_ptr<LifeOps> life, std::string id);

// Starts `life` as a detached task of the current runtime, named by the actor's id.
void spawn_life(std::unique_ptr<LifeOps> life);

// Awaits a hook or a handler; false when it failed, its error then in `*error`.
template <class E, class R>
platform::Awaitable<bool> settle(platform::Awaitable<R> op, std::optional<E>* error) {
  platform::Result<void, E> result = co_await std::move(op);
  if (result) co_return true;
  error->emplace(std::move(result.error()));
  co_return false;
}

// The operations of an actor of type T that lies elsewhere, on its message queue (absent for the
// start and stop sequences alone). `Base` is ActorOps, or LifeOps for a life.
template <AcTask T, class Base = ActorOps>
class TypedOps : public Base {
 public:
  using Error = typename T::Error;
  using Messages = platform::queue::Receiver<BoxedEnvelope<T>>;

  TypedOps(T* actor, Messages* messages) : Base(util::type_name_full<T>()), actor_(actor), messages_(messages) {}

  platform::Awaitable<bool> start() override {
    if constexpr (requires { actor_->start(); }) {
      return settle<Error>(actor_->start(), &error_);
    } else {
      return ready(true);
    }
  }
  platform::Awaitable<bool> stop() override {
    if constexpr (requires { actor_->stop(); }) {
      return settle<Error>(actor_->stop(), &error_);
    } else {
      return ready(true);
    }
  }
  [[nodiscard]] std::string error_text() const override {
    using actask::to_string;
    using platform::to_string;
    return std::string(to_string(*error_));
  }
  void fail(Failure failure) override {
    using E = TaskError<T>;
    switch (failure) {
      case Failure::Start: failure_.emplace(typename E::StartError{std::move(*error_)}); break;
      case Failure::Stop: failure_.emplace(typename E::StopError{std::move(*error_)}); break;
      case Failure::Message:
        failure_.emplace(typename E::RunningErrorHandlingMessage{message_name_, std::move(*error_)});
        break;
      case Failure::StatusChannelClosed: failure_.emplace(typename E::StatusChannelClosed{}); break;
    }
  }

  void set_notifier(platform::Notifier wake) override { messages_->set_notifier(std::move(wake)); }
  Polled poll() override {
    auto next = messages_->poll();
    if (!next) return Polled::Empty;
    if (!*next) return Polled::Ended;
    taken_ = std::move(**next);
    return Polled::Taken;
  }
  platform::Awaitable<bool> dispatch() override {
    message_name_ = taken_->get_msg_name();
    return settle<Error>(dispatch_envelope(std::move(taken_), *actor_), &error_);
  }

  // The failure recorded.
  TaskError<T> take_failure() { return std::move(*failure_); }

 protected:
  T* actor_;
  Messages* messages_;
  std::optional<TaskError<T>> failure_;
  std::optional<Error> error_;
  BoxedEnvelope<T> taken_;
  std::string_view message_name_;
};

}  // namespace rt::detail
}  // namespace actask
