#pragma once

#include <string>
#include <utility>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/life.h"
#include "actask/task_status.h"
#include "platform/asio.h"
#include "platform/result.h"

// The common phases of every actor's run: the start sequence before its messages are handled and
// the stop sequence after. The run loop awaits each at most once per run; both are compiled once,
// in the library (actask/life.h), and these forms give their failure in the actor's own types.
namespace actask::rt {

inline constexpr const char* kRtTarget = "actask::rt";

template <class T>
using SequenceResult = platform::Result<void, TaskError<T>>;

namespace detail {

// A sequence over an actor lying elsewhere, its failure given back in the actor's own types.
template <AcTask T>
platform::Awaitable<SequenceResult<T>> typed_sequence(bool starting, T* actor, TaskStatusReporter* reporter,
                                                      const std::string* id) {
  TypedOps<T> ops(actor, nullptr);
  auto sequence = starting ? start_sequence(ops, *reporter, *id) : stop_sequence(ops, *reporter, *id);
  const bool done = co_await std::move(sequence);
  if (!done) co_return platform::fail(ops.take_failure());
  co_return SequenceResult<T>{};
}

}  // namespace detail

// Runs the start hook, then publishes Started. Nothing happens until first awaited.
template <AcTask T>
platform::Awaitable<SequenceResult<T>> start_task(T& actor, TaskStatusReporter& reporter, const std::string& id) {
  return detail::typed_sequence(true, &actor, &reporter, &id);
}

// Publishes Stopped, then runs the stop hook.
template <AcTask T>
platform::Awaitable<SequenceResult<T>> stop_task(T& actor, TaskStatusReporter& reporter, const std::string& id) {
  return detail::typed_sequence(false, &actor, &reporter, &id);
}

}  // namespace actask::rt
