/*
 * Exercises the runtime where things go wrong: a worker thread that cannot be started, and aborts
 * that arrive late or from a foreign thread. The first test swaps the process-wide thread starter
 * for one that counts and then fails, and puts the old one back before it builds a working
 * runtime. The abort tests learn how a task ended from an object in its coroutine frame or from
 * the joined value.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace runtime_faults_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Runtime;

std::atomic<int> g_started{0};
std::atomic<int> g_finished{0};

// Starts two threads, then fails as pthread_create does when the system is out of threads.
std::thread failing_starter(std::function<void()> body) {
  // The count is also the budget: calls one and two start threads, the third throws. Runtime rt(4)
  // therefore fails with two workers already running.
  if (g_started.load() == 2) throw std::system_error(EAGAIN, std::generic_category(), "starting thread");
  ++g_started;
  return std::thread([body = std::move(body)] {
    body();
    // Counted only after the worker body returns, so a total of 2 shows that both workers were
    // told to stop.
    ++g_finished;
  });
}

TEST(RuntimeFaults, AThreadFailingToStartJoinsTheStartedOnesAndThrows) {
  auto previous = platform::detail::exchange_thread_starter(&failing_starter);
  try {
    Runtime rt(4);
    ADD_FAILURE() << "constructor succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
  }
  platform::detail::exchange_thread_starter(previous);
  EXPECT_EQ(g_started.load(), 2);
  EXPECT_EQ(g_finished.load(), 2);  // joined before the exception left the constructor
  Runtime fine(2);
  EXPECT_EQ(platform::block_on(fine, []() -> Awaitable<int> { co_return 7; }()).value_or(0), 7);
}

TEST(RuntimeFaults, AbortHandleCopiesCancelFromAnyThreadAfterTheHandleIsGone) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto ended = std::make_shared<std::promise<bool>>();
  auto body = [](std::shared_ptr<std::promise<bool>> done) -> Awaitable<void> {
    // Lives in the coroutine frame, so its destructor reports however the task ends. If the frame
    // is destroyed at the sleep, finished is still false.
    struct OnEnd {
      std::shared_ptr<std::promise<bool>> p;
      bool finished = false;
      ~OnEnd() { p->set_value(finished); }
    } on_end{done};
    co_await platform::sleep_for(1h);
    on_end.finished = true;
  };
  auto handle = platform::spawn_on(rt, body(ended));
  auto abort = handle.abort_handle();
  auto copy = abort;
  // Detaching keeps the release of the handle from cancelling the task; only the abort handles can
  // do so now.
  std::move(handle).detach();
  // The task must have reached its sleep first. An abort before the body starts would leave on_end
  // unbuilt and the promise unset.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  std::thread other([copy] { copy.abort(); });
  other.join();
  auto result = ended->get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());  // cancelled, not run to the end
  abort.abort();               // the task is gone: nothing happens
  platform::AbortHandle empty;
  empty.abort();
}

TEST(RuntimeFaults, AbortingAFinishedTaskLeavesItsValue) {
  Runtime rt(2);
  auto handle = platform::spawn_on(rt, []() -> Awaitable<int> { co_return 5; }());
  auto abort = handle.abort_handle();
  // Two layers: the outer result is that of block_on, the inner one that of the joined task.
  auto value = platform::block_on(rt, handle.join());
  abort.abort();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->value_or(0), 5);
}

}  // namespace runtime_faults_test
