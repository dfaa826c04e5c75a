#pragma once

#include <string>
#include <utility>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/task_status.h"
#include "platform/asio.h"
#include "platform/in_span.h"
#include "platform/result.h"
#include "platform/tracing.h"

// The common phases of every actor's run: the start sequence before its messages are handled and
// the stop sequence after. The run loop awaits each at most once per run.
namespace actask::rt {

inline constexpr const char* kRtTarget = "actask::rt";

template <class T>
using SequenceResult = platform::Result<void, TaskError<T>>;

namespace detail {

template <AcTask T>
platform::Awaitable<SequenceResult<T>> start_body(T* actor, TaskStatusReporter* reporter, const std::string* id) {
  TAVRIX_DEBUG(kRtTarget, "Starting Task {}", *id);
  auto started = co_await actask::start(*actor);
  if (!started) {
    TAVRIX_WARN(kRtTarget, "Error starting Task {}: {}", *id, to_string(started.error()));
    co_return platform::fail(TaskError<T>(typename TaskError<T>::StartError{std::move(started.error())}));
  }
  if (!reporter->send(TaskStatus::Started)) {
    TAVRIX_WARN(kRtTarget, "Error Sending Start Signal from task {}", *id);
    co_return platform::fail(TaskError<T>(typename TaskError<T>::StatusChannelClosed{}));
  }
  TAVRIX_DEBUG(kRtTarget, "Task Started {}", *id);
  co_return SequenceResult<T>{};
}

template <AcTask T>
platform::Awaitable<SequenceResult<T>> stop_body(T* actor, TaskStatusReporter* reporter, const std::string* id) {
  // Announced first, whatever the hook does; nobody listening is no reason to fail the stop.
  (void)reporter->send(TaskStatus::Stopped);
  TAVRIX_DEBUG(kRtTarget, "Stopping task {}", *id);
  auto stopped = co_await actask::stop(*actor);
  if (!stopped) {
    TAVRIX_WARN(kRtTarget, "Error stopping task {}: {}", *id, to_string(stopped.error()));
    co_return platform::fail(TaskError<T>(typename TaskError<T>::StopError{std::move(stopped.error())}));
  }
  TAVRIX_DEBUG(kRtTarget, "Task {} stopped", *id);
  co_return SequenceResult<T>{};
}

// Runs `body` inside a debug span named `name` with the actor's id, when debug is enabled.
template <class T>
platform::Awaitable<SequenceResult<T>> traced(const char* name, const std::string* id,
                                              platform::Awaitable<SequenceResult<T>> body) {
  if (!platform::tracing::enabled(platform::tracing::Level::Debug)) {
    SequenceResult<T> plain = co_await std::move(body);
    co_return plain;
  }
  auto span = platform::tracing::make_span(name, {platform::tracing::field("task_id", *id)});
  SequenceResult<T> result = co_await platform::in_span(std::move(span), std::move(body));
  co_return result;
}

}  // namespace detail

// Runs the start hook, then publishes Started. Nothing happens until first awaited.
template <AcTask T>
platform::Awaitable<SequenceResult<T>> start_task(T& actor, TaskStatusReporter& reporter, const std::string& id) {
  return detail::traced<T>("rt.start_task", &id, detail::start_body(&actor, &reporter, &id));
}

// Publishes Stopped, then runs the stop hook.
template <AcTask T>
platform::Awaitable<SequenceResult<T>> stop_task(T& actor, TaskStatusReporter& reporter, const std::string& id) {
  return detail::traced<T>("rt.stop_task", &id, detail::stop_body(&actor, &reporter, &id));
}

}  // namespace actask::rt
