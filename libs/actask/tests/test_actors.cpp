/*
 * Implements the handlers of the test actor and a small loop that feeds them. Each handler shows
 * one behaviour, such as success, failure, blocking, or a reply that is answered, kept, dropped or
 * retried, and several leave a trace in the shared Seen. The loop takes envelopes from the queue
 * and dispatches them one by one, collecting errors as text.
 */
#include "test_actors.h"

#include <chrono>

namespace actask_test {

Awaitable<actask::HandleResult<Actor>> Actor::handle(Ping p) {
  seen->pings.push_back(p.value);
  seen->spans.push_back(platform::tracing::current_span());
  TAVRIX_INFO("test::actor", "ping {}", p.value);
  co_return actask::HandleResult<Actor>{};
}

Awaitable<actask::HandleResult<Actor>> Actor::handle(Fail) {
  co_return platform::fail(platform::Error("handler failed"));
}

Awaitable<actask::HandleResult<Actor>> Actor::handle(Tracked) { co_return actask::HandleResult<Actor>{}; }

Awaitable<actask::HandleResult<Actor>> Actor::handle(Gate g) {
  // Signals before waiting, so a test woken by the promise knows that the handler is running and
  // is about to block on the gate.
  g.entered->set_value();
  auto v = co_await g.open.recv();
  // A gate closed without a value is recorded as -1.
  seen->pings.push_back(v.value_or(-1));
  co_return actask::HandleResult<Actor>{};
}

Awaitable<actask::HandleResult<Actor>> Actor::handle(Ask a, actask::Reply<std::string> reply) {
  seen->spans.push_back(platform::tracing::current_span());
  std::move(reply).send("answer to " + a.question);
  co_return actask::HandleResult<Actor>{};
}

Awaitable<actask::HandleResult<Actor>> Actor::handle(Keep, actask::Reply<int> reply) {
  // Moving the reply out keeps the request pending after the handler has returned.
  seen->kept.push_back(std::move(reply));
  co_return actask::HandleResult<Actor>{};
}

Awaitable<actask::HandleResult<Actor>> Actor::handle(Drop, actask::Reply<int>) {
  co_return platform::fail(platform::Error("gave up"));
}

Awaitable<platform::Result<actask::RetryResponse<Transmit, std::string>, Actor::Error>> Actor::handle(
    Transmit t, std::uint64_t retries, actask::Reply<std::string> reply) {
  seen->retry_counts.push_back(retries);
  // Gives message and reply back for another attempt. The delay grows with the count: 0 ms for 0
  // retries, 200 ms for 1, 600 ms for 3.
  co_return actask::RetryResponse<Transmit, std::string>::retry(std::move(t), std::move(reply),
                                                                std::chrono::milliseconds(200) * retries);
}

Awaitable<actask::HandleResult<Actor>> Actor::all_retries_failed(Transmit, actask::Reply<std::string> reply) {
  ++seen->all_retries_failed;
  // Answers with ordinary text, so the caller receives a value rather than a request error.
  std::move(reply).send("failed to send message");
  co_return actask::HandleResult<Actor>{};
}

Awaitable<std::vector<std::string>> run_messages(actask::TaskHandlerReceiver<Actor>& rx, Actor& actor,
                                                 std::size_t count) {
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < count; ++i) {
    auto envelope = co_await rx.receiver.recv();
    // The queue has ended, so fewer than count messages may have been handled.
    if (!envelope) break;
    // Taken first, because the dispatch consumes the envelope.
    auto name = (*envelope)->get_msg_name();
    auto r = co_await actask::dispatch_envelope(std::move(*envelope), actor);
    // A failed handler is noted and the loop goes on to the next message.
    if (!r) failures.push_back(std::string(name) + ": " + r.error().to_string());
  }
  co_return failures;
}

}  // namespace actask_test

// The empty argument drops the extern keyword, turning the header's declarations into the
// definitions.
ACTASK_TEST_ACTOR_INSTANCES()
