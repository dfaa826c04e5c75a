#pragma once

// Bounded waits for the runtime tests: a wait that never ends fails the test with a reason.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/task.h"

namespace vzk_runtime_test {

inline constexpr std::chrono::milliseconds kWaitBound{10000};

// `platform::block_on` that gives up (failing the test) after `bound` of real time.
template <class T>
std::optional<T> run_within(platform::Runtime& rt, platform::Awaitable<T> body, std::string_view what,
                            std::chrono::milliseconds bound = kWaitBound) {
  auto promise = std::make_shared<std::promise<platform::Result<T, platform::JoinError>>>();
  auto future = promise->get_future();
  auto waiter = [](platform::JoinHandle<T> h,
                   std::shared_ptr<std::promise<platform::Result<T, platform::JoinError>>> p) -> platform::Awaitable<void> {
    p->set_value(co_await h.join());
  };
  auto inner = platform::spawn_on(rt, std::move(body));
  const platform::AbortHandle abort = inner.abort_handle();
  auto outer = platform::spawn_on(rt, waiter(std::move(inner), promise));
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << what << ": not done within " << bound.count() << " ms";
    // The body is cancelled and its end waited for, so that nothing is left waiting when the
    // runtime goes.
    abort.abort();
    if (future.wait_for(bound) != std::future_status::ready) ADD_FAILURE() << what << ": cancelled wait did not end";
    return std::nullopt;
  }
  std::move(outer).detach();
  auto result = future.get();
  if (!result) {
    ADD_FAILURE() << what << ": task ended abnormally";
    return std::nullopt;
  }
  return std::move(*result);
}

// For conditions with no awaitable signal: true once `predicate` holds, false after `bound`.
template <class P>
bool eventually(P predicate, std::chrono::milliseconds bound = kWaitBound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace vzk_runtime_test
