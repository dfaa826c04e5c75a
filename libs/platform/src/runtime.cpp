#include "platform/runtime.h"

#include "platform/detail/task_executor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

namespace platform {

namespace {
thread_local Runtime* t_current = nullptr;

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }
std::atomic<detail::ThreadStarter> g_starter{&start_thread};
}  // namespace

namespace detail {
ThreadStarter exchange_thread_starter(ThreadStarter starter) {
  return g_starter.exchange(starter ? starter : &start_thread);
}
}  // namespace detail

struct Runtime::Impl {
  // Threads are attached by us rather than made by the pool, so that each one runs inside its
  // runtime (Runtime::current) for its whole life.
  asio::thread_pool pool{0};
  std::vector<std::thread> threads;
};

Runtime::Runtime(std::size_t threads, std::shared_ptr<Clock> clock)
    : impl_(std::make_unique<Impl>()), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  impl_->threads.reserve(threads);
  auto starter = g_starter.load();
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      impl_->threads.push_back(starter([this] {
        t_current = this;
        impl_->pool.attach();
        t_current = nullptr;
      }));
    }
  } catch (...) {
    // A joinable std::thread left behind would terminate the process.
    impl_->pool.stop();
    for (auto& t : impl_->threads) t.join();
    throw;
  }
}

Runtime::~Runtime() {
  impl_->pool.stop();
  for (auto& t : impl_->threads) t.join();
}

Runtime& Runtime::global() {
  // Deliberately leaked: tasks that live as long as the process must not be torn down at exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime* Runtime::current() { return t_current; }

Executor Runtime::executor() const { return impl_->pool.get_executor(); }

namespace detail {
TaskStrand make_task_strand(Runtime& rt) {
  // The runtime's executor is always its pool's (see Runtime::executor).
  return asio::make_strand(*rt.executor().target<asio::thread_pool::executor_type>());
}
}  // namespace detail

std::size_t Runtime::threads() const { return impl_->threads.size(); }

Runtime::EnterGuard::EnterGuard(Runtime& rt) : previous_(t_current) { t_current = &rt; }

Runtime::EnterGuard::~EnterGuard() { t_current = previous_; }

Runtime& current_runtime() {
  Runtime* rt = Runtime::current();
  if (!rt) {
    std::fputs("platform: no runtime is current on this thread\n", stderr);
    std::abort();
  }
  return *rt;
}

Awaitable<void> sleep_for(Clock::Duration d) { return current_runtime().clock().sleep_for(d); }

}  // namespace platform
