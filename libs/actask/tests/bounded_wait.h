#pragma once

// Waits with a bound, so that a test whose awaited event never comes fails at once and says what
// it waited for, instead of hanging until the test driver's own time-out.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace actask::test {

// Real time granted to anything a test waits for; ample for work that takes milliseconds.
inline constexpr std::chrono::milliseconds kWaitBound{10000};

// Whether `future` became ready within `bound`; a test failure naming `what` when not.
template <class Future>
bool ready_within(Future& future, std::string_view what, std::chrono::milliseconds bound = kWaitBound) {
  if (future.wait_for(bound) == std::future_status::ready) return true;
  ADD_FAILURE() << what << ": not done within " << bound.count() << " ms";
  return false;
}

// As `ready_within`, but ends the test at once by throwing (the test framework reports it) when the
// rest of the test cannot go on without the event.
template <class Future>
void require_ready(Future& future, std::string_view what, std::chrono::milliseconds bound = kWaitBound) {
  if (!ready_within(future, what, bound)) throw std::runtime_error(std::string(what) + ": not done in time");
}

// `platform::block_on` with a bound: nothing (and a test failure naming `what`) when `body` has not
// ended within `bound`, in which case it is cancelled.
template <class T>
std::optional<platform::Result<T, platform::JoinError>> block_on_within(platform::Runtime& rt,
                                                                       platform::Awaitable<T> body,
                                                                       std::string_view what,
                                                                       std::chrono::milliseconds bound = kWaitBound) {
  using Outcome = platform::Result<T, platform::JoinError>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto waiter = [](platform::JoinHandle<T> h, std::shared_ptr<std::promise<Outcome>> p) -> platform::Awaitable<void> {
    p->set_value(co_await h.join());
  };
  auto outer = platform::spawn_on(rt, waiter(platform::spawn_on(rt, std::move(body)), promise));
  if (!ready_within(future, what, bound)) return std::nullopt;  // dropping `outer` cancels the wait
  std::move(outer).detach();
  return future.get();
}

// Moves virtual time on whenever something sleeps on `clock` (to the next deadline, or by `step`),
// until `done` is ready. Fails naming `what` once more than `virtual_bound` of virtual time has
// passed, or kWaitBound of real time.
inline bool advance_until_ready(platform::VirtualClock& clock, std::future<void>& done,
                                platform::Clock::Duration virtual_bound, std::string_view what,
                                std::optional<platform::Clock::Duration> step = std::nullopt) {
  using namespace std::chrono_literals;
  const auto start = clock.elapsed();
  const auto real_deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (done.wait_for(0s) != std::future_status::ready) {
    if (clock.elapsed() - start > virtual_bound) {
      ADD_FAILURE() << what << ": not done within "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(virtual_bound).count()
                    << " ms of virtual time";
      return false;
    }
    if (std::chrono::steady_clock::now() > real_deadline) {
      ADD_FAILURE() << what << ": not done within " << kWaitBound.count() << " ms of real time";
      return false;
    }
    if (!clock.wait_for_sleepers(1, 20ms)) continue;
    if (step) {
      clock.advance(*step);
    } else {
      clock.advance_to_next();
    }
  }
  return true;
}

}  // namespace actask::test
