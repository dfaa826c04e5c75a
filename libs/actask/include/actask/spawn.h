#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "actask/ac_task.h"
#include "actask/run_loop.h"
#include "actask/runtime.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/result.h"

// Bringing actors to life: their queues, their value and the detached task that runs them.
namespace actask::rt {

// Starts the run loop of `actor` on its queues as a detached task of the current runtime; the id
// that names the actor in its task is where it lies there. The task is compiled once, in the
// library: the type contributes only its rt::detail::ActorLife.
template <AcTask T>
void spawn(TaskHandlerReceiver<T> receiver, T actor) {
  detail::spawn_life(std::make_unique<detail::ActorLife<T>>(std::move(receiver), std::move(actor)));
}

// Makes the actor's queues (messages bounded by `capacity`), builds the actor with its handle at
// hand (a builder that needs the handle later stores a clone), starts it and returns the handle.
// Never waits; needs a current runtime.
template <AcTask T, class F>
  requires std::is_invocable_r_v<T, F&, const TaskHandler<T>&>
TaskHandler<T> create_spawn(std::size_t capacity, F&& builder) {
  auto channel = task_channel<T>(capacity);
  T actor = std::invoke(builder, std::as_const(channel.first));
  spawn(std::move(channel.second), std::move(actor));
  return std::move(channel.first);
}

template <class F, class T>
using BuilderError = typename std::invoke_result_t<F&, const TaskHandler<T>&>::error_type;

// As `create_spawn` with a builder that may fail. On failure no task starts, both queues are
// closed (so are clones of the handle the builder kept) and the builder's error comes back as is.
template <AcTask T, class F>
  requires std::same_as<std::invoke_result_t<F&, const TaskHandler<T>&>, platform::Result<T, BuilderError<F, T>>>
platform::Result<TaskHandler<T>, BuilderError<F, T>> try_create_spawn(std::size_t capacity, F&& builder) {
  auto channel = task_channel<T>(capacity);
  platform::Result<T, BuilderError<F, T>> built = std::invoke(builder, std::as_const(channel.first));
  if (!built) {
    { [[maybe_unused]] auto released = std::move(channel.second); }
    { [[maybe_unused]] auto released = std::move(channel.first); }
    return platform::fail(std::move(built.error()));
  }
  spawn(std::move(channel.second), std::move(*built));
  return std::move(channel.first);
}

}  // namespace actask::rt

// An actor's run (what its life needs of its type, the dispatch of every message it handles) is
// still an instantiation of its own. The actor's header declares it with `ACTASK_EXTERN_SPAWN`
// and one source of its library instantiates it with `ACTASK_INSTANTIATE_SPAWN`, so that the files
// that spawn the actor compile declarations only. Used at global scope, after the actor's class.
#define ACTASK_EXTERN_SPAWN(T) \
  extern template void ::actask::rt::spawn<T>(::actask::TaskHandlerReceiver<T>, T)
#define ACTASK_INSTANTIATE_SPAWN(T) \
  template void ::actask::rt::spawn<T>(::actask::TaskHandlerReceiver<T>, T)
