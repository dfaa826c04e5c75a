#pragma once

#include <cxxabi.h>

#include <exception>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/asio.h"
#include "platform/detail/shared_executor.h"
#include "platform/detail/task_executor.h"
#include "platform/oneshot.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace platform {

// A task ended abnormally: it was cancelled or it failed with an internal fault. Which of the
// two is deliberately not kept.
struct JoinError {
  friend bool operator==(const JoinError&, const JoinError&) = default;
};
inline std::string_view to_string(const JoinError&) { return "join error"; }

namespace detail {
// What a handle needs to cancel its task: the task's strand and the signal bound to its
// coroutine. `done` is touched only on the strand.
struct TaskCore {
  explicit TaskCore(Runtime& rt) : strand(make_task_strand(rt)) {}
  // The task's strand, as the executor its coroutine runs on.
  TaskExecutor strand;
  asio::cancellation_signal signal;
  bool done = false;
};

inline void request_abort(std::shared_ptr<TaskCore> core) {
  auto strand = core->strand;
  asio::post(strand, [core = std::move(core)] {
    if (!core->done) core->signal.emit(asio::cancellation_type::terminal);
  });
}

template <class T>
Awaitable<void> run_task(Awaitable<T> body, oneshot::Sender<Result<T, JoinError>> out) {
  std::optional<Result<T, JoinError>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      result.emplace();
    } else {
      result.emplace(co_await std::move(body));
    }
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    // Thread cancellation or pthread_exit unwinding through the task: swallowing it aborts.
    throw;
#endif
  } catch (...) {
    // A fault or a cancellation ends this task only.
    result.emplace(fail(JoinError{}));
  }
  (void)std::move(out).send(std::move(*result));
}

// Posts the start of `task` (a run_task, which hands on the outcome itself) to the strand of
// `core`, bound to its cancellation signal. Every task starts alike whatever it gives, so this is
// compiled once, in the library (src/task.cpp).
void start_task(const std::shared_ptr<TaskCore>& core, Awaitable<void> task);
}  // namespace detail

// Cancels a task from anywhere without owning its outcome. Copies may be used from any thread;
// aborting a task that has ended does nothing.
class AbortHandle {
 public:
  AbortHandle() = default;
  void abort() const {
    if (core_) detail::request_abort(core_);
  }

 private:
  template <class T>
  friend class JoinHandle;
  explicit AbortHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TaskCore> core_;
};

// The handle of a spawned task. Releasing it cancels the task at its next suspension unless it
// was detached; awaiting `join` gives the task's value or JoinError.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      abort();
      core_ = std::move(other.core_);
      result_ = std::move(other.result_);
    }
    return *this;
  }
  ~JoinHandle() { abort(); }

  // Awaits the task's end. A handle is joined at most once.
  Awaitable<Result<T, JoinError>> join() {
    auto rx = std::move(result_);
    auto value = co_await rx.recv();
    core_.reset();
    if (!value) co_return fail(JoinError{});
    co_return std::move(*value);
  }

  // Lets the task run to its end with nobody observing it.
  void detach() && {
    core_.reset();
    result_ = {};
  }

  // Asks for cancellation without giving up the handle.
  void abort() {
    if (!core_) return;
    detail::request_abort(std::move(core_));
  }

  // A handle that can cancel the task later, even after this one was joined, detached or moved.
  [[nodiscard]] AbortHandle abort_handle() const { return AbortHandle(core_); }

  template <class U>
  friend JoinHandle<U> spawn_on(Runtime& rt, Awaitable<U> body);

 private:
  std::shared_ptr<detail::TaskCore> core_;
  oneshot::Receiver<Result<T, JoinError>> result_;
};

// Starts `body` as a task on its own strand of `rt`. Returns before the task has run a step.
template <class T>
JoinHandle<T> spawn_on(Runtime& rt, Awaitable<T> body) {
  auto core = std::make_shared<detail::TaskCore>(rt);
  auto [tx, rx] = oneshot::channel<Result<T, JoinError>>();
  detail::start_task(core, detail::run_task<T>(std::move(body), std::move(tx)));
  JoinHandle<T> handle;
  handle.core_ = std::move(core);
  handle.result_ = std::move(rx);
  return handle;
}

// Starts `body` on the current runtime (see Runtime::current).
template <class T>
JoinHandle<T> spawn(Awaitable<T> body) {
  return spawn_on(current_runtime(), std::move(body));
}

// Runs `body` on `rt` and blocks the calling thread, which must not be one of the runtime's own,
// until it ends. For entry points and tests.
template <class T>
Result<T, JoinError> block_on(Runtime& rt, Awaitable<T> body) {
  auto promise = std::make_shared<std::promise<Result<T, JoinError>>>();
  auto future = promise->get_future();
  auto waiter = [](JoinHandle<T> h, std::shared_ptr<std::promise<Result<T, JoinError>>> p) -> Awaitable<void> {
    p->set_value(co_await h.join());
  };
  auto handle = spawn_on(rt, std::move(body));
  auto outer = spawn_on(rt, waiter(std::move(handle), promise));
  auto result = future.get();
  std::move(outer).detach();
  return result;
}

}  // namespace platform
