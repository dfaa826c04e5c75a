#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/rt.h"
#include "actask/runner.h"
#include "actask/task_handler.h"
#include "actask/task_status.h"
#include "actask/type_name.h"
#include "metrics/gauge.h"
#include "metrics/maybe.h"
#include "metrics/metrics.h"
#include "metrics/timing.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/in_span.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace actask {

// The runner an actor type runs on: the one it names as `T::Runner`, else the plain runner.
template <class T>
struct runner_of {
  using type = AcTaskRunner;
};
template <class T>
  requires requires { typename T::Runner; }
struct runner_of<T> {
  using type = typename T::Runner;
};
template <class T>
using runner_of_t = typename runner_of<T>::type;

namespace rt {

// Reads the clock of the runtime current on the reading thread, so that lifetimes follow virtual
// time in tests; outside any runtime, real monotonic time. Looked up at each reading rather than
// kept, since a task's frame may be released while its runtime is being torn down.
struct RuntimeClock {
  [[nodiscard]] platform::Clock::TimePoint now() const {
    auto* runtime = platform::Runtime::current();
    return runtime ? runtime->clock().now() : std::chrono::steady_clock::now();
  }
};

// The run loop's metrics: actors alive now and how long each life lasted, per actor type.
struct RuntimeMetrics {
  using ActiveGauge = metrics::ScopedGauge<metrics::MaybeSingleMetric<metrics::SingleGaugeMetric>>;
  using AliveTimer =
      metrics::ScopedTimer<metrics::MaybeSingleMetric<metrics::SingleHistogramMetric<metrics::Duration>>, RuntimeClock>;

  metrics::MaybeMetric<metrics::GaugeMetric> active_tasks;
  metrics::MaybeMetric<metrics::HistogramMetric<metrics::Duration>> task_duration;

  static RuntimeMetrics make();
  // Raises the gauge of `task_type` now and lowers it when the hold is released.
  [[nodiscard]] ActiveGauge active_tasks_gauge(std::string_view task_type) const;
  // Observes, when released, the time since this call.
  [[nodiscard]] AliveTimer task_timer(std::string_view task_type) const;
};

// The process-wide record, built once on first use with the back end installed then.
const RuntimeMetrics& runtime_metrics();

// Starts the run loop of `actor` on queues that already exist, as a detached task of the current
// runtime. Never waits.
template <AcTask T>
void spawn(TaskHandlerReceiver<T> receiver, T actor);

namespace detail {

// The actor and its side of the channels, as one life holds them. When the life ends (or its task
// is aborted) the queues close before the status watch does, so a watcher that sees the watch
// close knows that sends to the actor already fail; the actor goes last.
template <AcTask T>
struct LifeHold {
  T actor;
  TaskHandlerReceiver<T> side;

  // By reference: the actor, a large value for most types, is moved once, straight into place.
  LifeHold(TaskHandlerReceiver<T>&& receiver, T&& held) : actor(std::move(held)), side(std::move(receiver)) {}
  LifeHold(const LifeHold&) = delete;
  LifeHold& operator=(const LifeHold&) = delete;
  ~LifeHold() {
    [[maybe_unused]] auto messages = std::move(side.receiver);
    [[maybe_unused]] auto stops = std::move(side.stop_receiver);
  }
};

// One life of an actor of type T: what its run loop (rt::detail::life_task, compiled once in the
// library) needs of the type. Only its runner, when not the plain one, and its own error hook, if
// it has one, are coroutines of the type.
template <AcTask T>
class ActorLife final : LifeHold<T>, public TypedOps<T, LifeOps> {
 public:
  using Runner = runner_of_t<T>;

  ActorLife(TaskHandlerReceiver<T>&& receiver, T&& actor)
      : LifeHold<T>(std::move(receiver), std::move(actor)),
        TypedOps<T, LifeOps>(&this->LifeHold<T>::actor, &this->side.receiver) {}

  [[nodiscard]] const void* actor_address() const override { return &this->LifeHold<T>::actor; }
  TaskStatusReporter& status() override { return this->side.status_reporter; }

  platform::Awaitable<bool> run(const std::string& id) override {
    if constexpr (std::is_same_v<Runner, AcTaskRunner>) {
      return plain_loop(*this, this->side.stop_receiver, id);
    } else {
      return run_on_runner(this, &id);
    }
  }

  [[nodiscard]] std::string failure_text() const override { return this->failure_->to_string(); }

  [[nodiscard]] std::string task_type() const override {
    if constexpr (requires(const T& actor) { std::string(actor.task_type()); }) {
      return std::string(this->LifeHold<T>::actor.task_type());
    } else {
      return LifeOps::task_type();
    }
  }

  platform::Awaitable<bool> on_error() override {
    T& actor = this->LifeHold<T>::actor;
    if constexpr (requires { T::on_error(std::move(actor), std::move(*this->failure_)); }) {
      return own_error_hook(this);
    } else {
      // As actask::default_on_error: one warning naming the actor, then the actor dies.
      actask::detail::warn_will_die(actor_id(this->type_name(), &actor), this->failure_->to_string());
      {
        // Locals go in reverse order: the error is released before the actor.
        [[maybe_unused]] auto released_actor = std::move(actor);
        [[maybe_unused]] auto released_error = std::move(*this->failure_);
      }
      return ready(false);
    }
  }

  [[nodiscard]] const void* replacement_address() const override { return &replacement(); }
  std::unique_ptr<LifeOps> respawn() override {
    return std::make_unique<ActorLife>(std::move(this->side), std::move(replacement()));
  }

 private:
  static platform::Awaitable<bool> run_on_runner(ActorLife* self, const std::string* id) {
    T& actor = self->LifeHold<T>::actor;
    RunResult<T> ran = co_await Runner::run(actor, self->side.receiver, self->side.stop_receiver, *id);
    if (ran) co_return true;
    self->failure_.emplace(std::move(ran.error()));
    co_return false;
  }

  static platform::Awaitable<bool> own_error_hook(ActorLife* self) {
    OnError<T> decision = co_await T::on_error(std::move(self->LifeHold<T>::actor), std::move(*self->failure_));
    self->decision_.emplace(std::move(decision));
    co_return !self->decision_->is_die();
  }

  [[nodiscard]] T& replacement() { return std::get<typename OnError<T>::Respawn>(decision_->value).actor; }
  [[nodiscard]] const T& replacement() const {
    return std::get<typename OnError<T>::Respawn>(decision_->value).actor;
  }

  std::optional<OnError<T>> decision_;
};

}  // namespace detail

// One life of an actor: start sequence, its runner, stop sequence; on an error the actor's error
// hook decides between ending (status Error) and a replacement on the same queues. A fault that
// aborts the task unwinds through here: the metrics are released and the queues and status close,
// with nothing published. The task spawned for an actor is this one, named by the actor's id.
template <AcTask T>
platform::Awaitable<void> run_task(T actor, TaskHandlerReceiver<T> receiver, std::string id) {
  return detail::life_task(std::make_unique<detail::ActorLife<T>>(std::move(receiver), std::move(actor)),
                           std::move(id));
}

}  // namespace rt
}  // namespace actask

#include "actask/spawn.h"
