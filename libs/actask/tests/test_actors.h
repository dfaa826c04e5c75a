#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/oneshot.h"
#include "platform/tracing.h"

namespace actask_test {

using platform::Awaitable;

struct Ping {
  int value = 0;
};
struct Fail {};
struct Unhandled {};
// Holds its handler until the test opens the gate; tells the test when the handler has begun.
struct Gate {
  std::shared_ptr<std::promise<void>> entered;
  platform::oneshot::Receiver<int> open;
};
// A message that counts how many copies of it are alive, to see that refused ones are destroyed.
struct Tracked {
  std::shared_ptr<int> token;
};
struct Ask {
  using Response = std::string;
  std::string question;
};
struct Keep {  // the handler keeps the reply and answers later
  using Response = int;
};
struct Drop {  // the handler releases the reply unanswered
  using Response = int;
};
struct Transmit {  // retried request
  using Response = std::string;
  std::string payload;
};

// What the handlers saw, shared with the test.
struct Seen {
  std::vector<int> pings;
  std::vector<platform::tracing::SpanRef> spans;
  std::vector<std::uint64_t> retry_counts;
  int all_retries_failed = 0;
  std::vector<actask::Reply<int>> kept;
};

struct Actor {
  using Error = platform::Error;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::optional<actask::TaskSender<Actor>> self;

  Awaitable<actask::HandleResult<Actor>> handle(Ping p) {
    seen->pings.push_back(p.value);
    seen->spans.push_back(platform::tracing::current_span());
    TAVRIX_INFO("test::actor", "ping {}", p.value);
    co_return actask::HandleResult<Actor>{};
  }
  Awaitable<actask::HandleResult<Actor>> handle(Fail) { co_return platform::fail(platform::Error("handler failed")); }
  Awaitable<actask::HandleResult<Actor>> handle(Tracked) { co_return actask::HandleResult<Actor>{}; }
  Awaitable<actask::HandleResult<Actor>> handle(Gate g) {
    g.entered->set_value();
    auto v = co_await g.open.recv();
    seen->pings.push_back(v.value_or(-1));
    co_return actask::HandleResult<Actor>{};
  }

  Awaitable<actask::HandleResult<Actor>> handle(Ask a, actask::Reply<std::string> reply) {
    seen->spans.push_back(platform::tracing::current_span());
    std::move(reply).send("answer to " + a.question);
    co_return actask::HandleResult<Actor>{};
  }
  Awaitable<actask::HandleResult<Actor>> handle(Keep, actask::Reply<int> reply) {
    seen->kept.push_back(std::move(reply));
    co_return actask::HandleResult<Actor>{};
  }
  Awaitable<actask::HandleResult<Actor>> handle(Drop, actask::Reply<int>) {
    co_return platform::fail(platform::Error("gave up"));
  }

  Awaitable<platform::Result<actask::RetryResponse<Transmit, std::string>, Error>> handle(
      Transmit t, std::uint64_t retries, actask::Reply<std::string> reply) {
    seen->retry_counts.push_back(retries);
    co_return actask::RetryResponse<Transmit, std::string>::retry(std::move(t), std::move(reply),
                                                                  std::chrono::milliseconds(200) * retries);
  }
  Awaitable<actask::HandleResult<Actor>> all_retries_failed(Transmit, actask::Reply<std::string> reply) {
    ++seen->all_retries_failed;
    std::move(reply).send("failed to send message");
    co_return actask::HandleResult<Actor>{};
  }
  actask::TaskSender<Actor>& self_sender() { return *self; }
};

// A minimal message loop for these tests: dispatches envelopes one at a time until the queue ends.
inline Awaitable<std::vector<std::string>> run_messages(actask::TaskHandlerReceiver<Actor>& rx, Actor& actor,
                                                        std::size_t count) {
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < count; ++i) {
    auto envelope = co_await rx.receiver.recv();
    if (!envelope) break;
    auto name = (*envelope)->get_msg_name();
    auto r = co_await actask::dispatch_envelope(std::move(*envelope), actor);
    if (!r) failures.push_back(std::string(name) + ": " + r.error().to_string());
  }
  co_return failures;
}

}  // namespace actask_test
