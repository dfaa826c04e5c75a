#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actask/ac_task.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "actask/task_status.h"
#include "platform/asio.h"
#include "platform/oneshot.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/task.h"

// An actor whose hooks and handlers write, into a journal shared with the test, what they did and
// the status its watchers saw at that moment.
namespace life_test {

using platform::Awaitable;

struct Journal {
  mutable std::mutex mutex;
  std::vector<std::string> entries;
  std::condition_variable grown;
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
    }
    grown.notify_all();
  }
  // Blocks the (non-runtime) calling thread until an entry starts with `prefix`; false after a
  // generous real-time limit, so that a fault fails the test instead of hanging it.
  bool wait_for(const std::string& prefix) {
    std::unique_lock lock(mutex);
    return grown.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    });
  }
  [[nodiscard]] std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return entries;
  }
};

inline const char* status_name(actask::TaskStatus s) {
  switch (s) {
    case actask::TaskStatus::Created: return "Created";
    case actask::TaskStatus::Started: return "Started";
    case actask::TaskStatus::Stopped: return "Stopped";
    case actask::TaskStatus::Error: return "Error";
  }
  return "?";
}

struct Note {
  int value = 0;
};
struct Boom {};   // the handler fails
struct Throw {};  // the handler faults

struct Life {
  using Error = platform::Error;
  std::shared_ptr<Journal> journal;
  actask::TaskStatusHandler status;  // a watcher of its own status, for the journal
  bool fail_start = false;
  bool fail_stop = false;
  int respawns_left = 0;  // how many times the error hook answers with a fresh actor
  int generation = 0;
  std::optional<platform::oneshot::Receiver<int>> gate;  // the start hook waits for it when set

  Life(std::shared_ptr<Journal> j, actask::TaskStatusHandler s) : journal(std::move(j)), status(std::move(s)) {}
  Life(Life&&) = default;
  Life& operator=(Life&&) = default;

  void note(const std::string& what) {
    journal->add(fmt::format("{} [{}] g{}", what, status_name(status.status()), generation));
  }

  Awaitable<platform::Result<void, Error>> start() {
    if (gate) {
      auto opened = std::move(*gate);
      gate.reset();
      (void)co_await opened.recv();
    }
    note("start");
    if (fail_start) co_return platform::fail(platform::Error("start refused"));
    co_return platform::Result<void, Error>{};
  }
  Awaitable<platform::Result<void, Error>> stop() {
    note("stop");
    if (fail_stop) co_return platform::fail(platform::Error("stop refused"));
    co_return platform::Result<void, Error>{};
  }
  Awaitable<actask::HandleResult<Life>> handle(Note n) {
    note(fmt::format("note {}", n.value));
    co_return actask::HandleResult<Life>{};
  }
  Awaitable<actask::HandleResult<Life>> handle(Boom) {
    note("boom");
    co_return platform::fail(platform::Error("boom failed"));
  }
  Awaitable<actask::HandleResult<Life>> handle(Throw) {
    note("throw");
    throw std::runtime_error("internal fault");
    co_return actask::HandleResult<Life>{};
  }

  static Awaitable<actask::OnError<Life>> on_error(Life self, actask::TaskError<Life> error) {
    self.journal->add("on_error: " + error.to_string());
    if (self.respawns_left == 0) co_return actask::OnError<Life>::die();
    Life fresh(self.journal, self.status.clone());
    fresh.respawns_left = self.respawns_left - 1;
    fresh.generation = self.generation + 1;
    co_return actask::OnError<Life>::respawn(std::move(fresh));
  }
};

// Returns once the actor's status watch is closed, that is once its run loop has ended for good.
inline Awaitable<void> watch_closed(actask::TaskStatusHandler status) {
  for (;;) {
    auto error_seen = co_await status.wait_error();
    if (!error_seen) co_return;
    auto stopped_seen = co_await status.wait_stopped();
    if (!stopped_seen) co_return;
  }
}

template <class T>
void wait_end(platform::Runtime& rt, const actask::TaskHandler<T>& handle) {
  ASSERT_TRUE(platform::block_on(rt, watch_closed(handle.status_handler.clone())).has_value());
}

}  // namespace life_test
