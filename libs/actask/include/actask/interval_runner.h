#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "actask/ac_task.h"
#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/runner.h"
#include "actask/task_handler.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/tracing.h"

namespace actask {

namespace interval_detail {
// Sleeps until `deadline` on the runtime's clock, then raises `fired` and pokes the runner.
inline platform::Awaitable<void> timer(platform::Clock::TimePoint deadline, std::shared_ptr<std::atomic<bool>> fired,
                                       platform::Notifier wake) {
  co_await platform::current_runtime().clock().sleep_until(deadline);
  fired->store(true, std::memory_order_release);
  wake.notify();
}

// How many messages already waiting are handled before a due tick: `T::kMessagesBeforeTick`, or
// none. A task whose tick judges what its messages report (a watchdog's time-out against the
// progress an actor has reported) sets it, so that a tick never runs on news still in the queue.
template <class T>
constexpr std::size_t messages_before_tick() {
  if constexpr (requires { T::kMessagesBeforeTick; }) {
    return T::kMessagesBeforeTick;
  } else {
    return 0;
  }
}
}  // namespace interval_detail

// The runner of actors with a periodic tick besides their messages. At every check the stop
// signal comes first, then a due tick (after at most `T::kMessagesBeforeTick` messages already
// waiting), then the next message. The next timer starts only after a tick has finished (a fixed
// delay, not a fixed rate); messages never restart it.
struct AcTaskIntervalRunner {
  template <IntervalAcTask T>
  static platform::Awaitable<RunResult<T>> run(T& task, platform::queue::Receiver<BoxedEnvelope<T>>& messages,
                                               platform::queue::Receiver<StopSignal>& stop, const std::string& id) {
    return run_loop(&task, &messages, &stop, &id);
  }

 private:
  template <IntervalAcTask T>
  static platform::Awaitable<RunResult<T>> run_loop(T* task, platform::queue::Receiver<BoxedEnvelope<T>>* messages,
                                                    platform::queue::Receiver<StopSignal>* stop, const std::string* id) {
    platform::Notifier wake;
    stop->set_notifier(wake);
    messages->set_notifier(wake);
    auto received = task_runner_metrics().task_messages_received_metric(util::type_name_short<T>());
    platform::Clock& clock = platform::current_runtime().clock();
    std::optional<RunResult<T>> outcome;
    while (!outcome) {
      auto fired = std::make_shared<std::atomic<bool>>(false);
      auto timer = platform::spawn(interval_detail::timer(clock.now() + task->get_interval(), fired, wake));
      outcome = co_await until_tick(task, messages, stop, id, received, *fired, wake);
      if (!outcome) {
        auto ticked = co_await task->run_interval();
        if (!ticked) {
          outcome = platform::fail(TaskError<T>(
              typename TaskError<T>::RunningErrorHandlingMessage{"run_interval", std::move(ticked.error())}));
        }
      } else {
        // The run is over: the timer goes with it, and nothing of it outlives the run.
        timer.abort();
        (void)co_await timer.join();
      }
    }
    co_return std::move(*outcome);
  }

  // Takes messages until the timer fires (nothing) or the run is over (its result).
  template <IntervalAcTask T, class Counter>
  static platform::Awaitable<std::optional<RunResult<T>>> until_tick(
      T* task, platform::queue::Receiver<BoxedEnvelope<T>>* messages, platform::queue::Receiver<StopSignal>* stop,
      const std::string* id, Counter& received, const std::atomic<bool>& fired, platform::Notifier& wake) {
    std::size_t before_tick = 0;
    for (;;) {
      if (stop->poll()) co_return RunResult<T>{};  // a stop signal, or every stop sender gone
      const bool tick_due = fired.load(std::memory_order_acquire);
      if (tick_due && before_tick >= interval_detail::messages_before_tick<T>()) co_return std::nullopt;
      auto next = messages->poll();
      if (!next) {
        if (tick_due) co_return std::nullopt;
        co_await wake.wait();
        continue;
      }
      if (tick_due) ++before_tick;
      if (!*next) co_return RunResult<T>{};  // the message queue ended
      BoxedEnvelope<T> envelope = std::move(**next);
      TAVRIX_DEBUG("actask::task_runner", "Received message in Task {}", *id);
      received.inc();
      const std::string_view name = envelope->get_msg_name();
      HandleResult<T> handled = co_await dispatch_envelope(std::move(envelope), *task);
      if (!handled) {
        co_return RunResult<T>(platform::fail(
            TaskError<T>(typename TaskError<T>::RunningErrorHandlingMessage{name, std::move(handled.error())})));
      }
    }
  }
};

}  // namespace actask
