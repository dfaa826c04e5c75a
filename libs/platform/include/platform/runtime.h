#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "platform/asio.h"
#include "platform/clock.h"

namespace platform {

// A multi-threaded task runtime: one thread pool and the clock its timers use. The process-wide
// runtime (`global`) is created on first use and never destroyed, so that tasks meant to live
// for the whole process are not torn down by static destructors. Other runtimes (tests,
// benchmarks) stop and join their threads when destroyed.
class Runtime {
 public:
  // `threads` 0 means one per hardware thread (at least 2). A null clock means real time.
  // Throws std::system_error when a worker thread cannot be started; the threads already
  // started are stopped and joined first.
  explicit Runtime(std::size_t threads = 0, std::shared_ptr<Clock> clock = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& global();
  // The runtime entered on this thread (its own worker threads are always inside it), or null.
  static Runtime* current();

  [[nodiscard]] Executor executor() const;
  [[nodiscard]] Clock& clock() const { return *clock_; }
  [[nodiscard]] std::size_t threads() const;

  // Makes this runtime current on the calling thread for the guard's lifetime.
  class EnterGuard {
   public:
    explicit EnterGuard(Runtime& rt);
    ~EnterGuard();
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;

   private:
    Runtime* previous_;
  };
  [[nodiscard]] EnterGuard enter() { return EnterGuard(*this); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Clock> clock_;
};

namespace detail {
// Starts one worker thread. Replaceable so tests can make thread creation fail; returns the
// previous starter.
using ThreadStarter = std::thread (*)(std::function<void()>);
ThreadStarter exchange_thread_starter(ThreadStarter starter);
}  // namespace detail

// The current runtime; a call outside any runtime is a programming error and aborts.
Runtime& current_runtime();

// Sleeps on the current runtime's clock. Honours cancellation.
Awaitable<void> sleep_for(Clock::Duration d);

}  // namespace platform
