#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "actask/ac_task.h"
#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/runner.h"
#include "actask/runtime.h"
#include "actask/task_handler.h"
#include "platform/asio.h"
#include "platform/in_span.h"
#include "platform/notifier.h"
#include "platform/queue.h"
#include "platform/tracing.h"

namespace actask {

inline constexpr std::size_t kIdleClonePoolCapacity = 10000;
inline constexpr std::size_t kErrorQueueCapacity = 1000;

// An actor whose clones can each handle any message on their own.
template <class T>
concept CloneableAcTask = AcTask<T> && requires(const T& t) {
  { t.clone() } -> std::same_as<T>;
};

// Hands each message to an idle clone of the actor (or a fresh one) in a detached task of its own,
// so that messages are handled concurrently. The first handler failure reported ends the run;
// messages still queued stay in the queue. At every check: stop, then failures, then messages.
struct AcTaskParallelRunner {
  template <CloneableAcTask T>
  static platform::Awaitable<RunResult<T>> run(T& task, platform::queue::Receiver<BoxedEnvelope<T>>& messages,
                                               platform::queue::Receiver<StopSignal>& stop, const std::string& id) {
    return run_loop(&task, &messages, &stop, &id);
  }

 private:
  template <class T>
  struct FailureReport {
    typename T::Error error;
    std::string_view message_name;
  };

  template <CloneableAcTask T>
  static platform::Awaitable<void> handle_one(T clone, BoxedEnvelope<T> envelope, platform::queue::Sender<T> pool,
                                              platform::queue::Sender<FailureReport<T>> errors) {
    const std::string_view name = envelope->get_msg_name();
    HandleResult<T> handled = co_await dispatch_envelope(std::move(envelope), clone);
    if (!handled) {
      auto sent = errors.try_send(FailureReport<T>{std::move(handled.error()), name});
      if (!sent) {
        TAVRIX_WARN("actask::task_runner", "Error sending error to error channel: {}", sent.error().to_string());
      }
    }
    // A pool that is full or gone (the run has ended) drops the clone.
    (void)pool.try_send(std::move(clone));
  }

  template <CloneableAcTask T>
  static platform::Awaitable<RunResult<T>> run_loop(T* task, platform::queue::Receiver<BoxedEnvelope<T>>* messages,
                                                    platform::queue::Receiver<StopSignal>* stop, const std::string* id) {
    auto [pool_tx, pool_rx] = platform::queue::channel<T>(kIdleClonePoolCapacity);
    auto [errors_tx, errors_rx] = platform::queue::channel<FailureReport<T>>(kErrorQueueCapacity);
    auto received = task_runner_metrics().task_messages_received_metric(util::type_name_short<T>());
    platform::Notifier wake;
    stop->set_notifier(wake);
    errors_rx.set_notifier(wake);
    messages->set_notifier(wake);
    for (;;) {
      if (stop->poll()) co_return RunResult<T>{};
      if (auto report = errors_rx.poll()) {
        if (!*report) co_return platform::fail(TaskError<T>(typename TaskError<T>::RunningError{runner_error_t<T>{}}));
        co_return platform::fail(TaskError<T>(
            typename TaskError<T>::RunningErrorHandlingMessage{(*report)->message_name, std::move((*report)->error)}));
      }
      auto next = messages->poll();
      if (!next) {
        co_await wake.wait();
        continue;
      }
      if (!*next) co_return RunResult<T>{};
      BoxedEnvelope<T> envelope = std::move(**next);
      TAVRIX_DEBUG("actask::task_runner", "Received message in Task {}", *id);
      received.inc();
      std::optional<T> idle = pool_rx.try_recv();
      T clone = idle ? std::move(*idle) : task->clone();
      auto body = handle_one<T>(std::move(clone), std::move(envelope), pool_tx.clone(), errors_tx.clone());
      auto span = platform::tracing::enabled(platform::tracing::Level::Info)
                      ? platform::tracing::make_span("Task", {platform::tracing::field("id", *id)})
                      : nullptr;
      spawn_raw(platform::in_span(std::move(span), std::move(body))).detach();
    }
  }
};

}  // namespace actask
