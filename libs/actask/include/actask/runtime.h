#pragma once

#include <utility>

#include "platform/asio.h"
#include "platform/task.h"

// The one layer through which the actor library starts tasks: a task lives as long as its
// handle, or, once the handle is detached, until it ends by itself.
namespace actask {

using platform::JoinHandle;

// Starts `future` as a task of the current runtime; returns before the task has run a step.
template <class T>
JoinHandle<T> spawn_raw(platform::Awaitable<T> future) {
  return platform::spawn(std::move(future));
}

}  // namespace actask
