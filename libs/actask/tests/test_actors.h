/*
 * Defines an actor whose message types each provoke one behaviour of the envelope and sender code,
 * together with the record its handlers write. A test queues messages through a TaskSender,
 * run_messages dispatches them to the actor, and the test then inspects Seen, the replies or the
 * returned failures. The macros at the end list the template instances that the tests share. They
 * expand here as extern declarations and in one source file as definitions, so both always come
 * from the same list.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actask/envelope.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/oneshot.h"
#include "platform/task.h"
#include "platform/tracing.h"

namespace actask_test {

using platform::Awaitable;

struct Ping {
  int value = 0;
};
// Its handler always returns the error "handler failed".
struct Fail {};
// Actor has no handle overload for this type.
struct Unhandled {};
// Holds its handler until the test opens the gate; tells the test when the handler has begun.
struct Gate {
  // The handler fulfils this once. A standard promise throws if it is set a second time, so each
  // Gate needs a fresh one.
  std::shared_ptr<std::promise<void>> entered;
  // The value sent here ends up in Seen::pings, which lets a test see when the gated handler
  // finished relative to the pings.
  platform::oneshot::Receiver<int> open;
};
// A message that counts how many copies of it are alive, to see that refused ones are destroyed.
struct Tracked {
  // The handler ignores the token; the pointer's use count tells how many holders are left.
  std::shared_ptr<int> token;
};
// Answered at once: the question "x" gives "answer to x".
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
  // Handed back unchanged with each retry; the handlers do not read it.
  std::string payload;
};

// What the handlers saw, shared with the test.
struct Seen {
  std::vector<int> pings;
  // The span current inside the Ping and Ask handlers, one entry per call and in the order they
  // ran.
  std::vector<platform::tracing::SpanRef> spans;
  // The retry number passed to each Transmit attempt, so the length of the vector is the number of
  // attempts handled.
  std::vector<std::uint64_t> retry_counts;
  int all_retries_failed = 0;
  // Replies taken from Keep requests. Such a request stays unanswered until a test sends through
  // its entry or the entry is destroyed.
  std::vector<actask::Reply<int>> kept;
};

struct Actor {
  using Error = platform::Error;
  // Each actor starts with a record of its own. A test that copies the pointer can still read it
  // after the actor is gone.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Empty by default, since the sender exists only once the channel has been made.
  std::optional<actask::TaskSender<Actor>> self;

  Awaitable<actask::HandleResult<Actor>> handle(Ping p);
  Awaitable<actask::HandleResult<Actor>> handle(Fail);
  Awaitable<actask::HandleResult<Actor>> handle(Tracked);
  Awaitable<actask::HandleResult<Actor>> handle(Gate g);

  Awaitable<actask::HandleResult<Actor>> handle(Ask a, actask::Reply<std::string> reply);
  Awaitable<actask::HandleResult<Actor>> handle(Keep, actask::Reply<int> reply);
  // Takes the reply by value without using it, so it is destroyed unanswered, and the handler
  // fails as well.
  Awaitable<actask::HandleResult<Actor>> handle(Drop, actask::Reply<int>);

  // Asks for another attempt on every call, so a Transmit never gets its answer from here; the
  // answer comes from all_retries_failed.
  Awaitable<platform::Result<actask::RetryResponse<Transmit, std::string>, Error>> handle(
      Transmit t, std::uint64_t retries, actask::Reply<std::string> reply);
  // Counts the call and answers the reply that the attempts have passed along.
  Awaitable<actask::HandleResult<Actor>> all_retries_failed(Transmit, actask::Reply<std::string> reply);
  // Requires self to be set first, because dereferencing an empty optional is undefined.
  actask::TaskSender<Actor>& self_sender() { return *self; }
};

using SendResult = platform::Result<void, actask::SendError>;
using Failures = std::vector<std::string>;
using TextAnswer = platform::Result<std::string, actask::RequestError>;
using NumberAnswer = platform::Result<int, actask::RequestError>;

// A minimal message loop for these tests: dispatches envelopes one at a time until the queue ends.
Awaitable<std::vector<std::string>> run_messages(actask::TaskHandlerReceiver<Actor>& rx, Actor& actor,
                                                 std::size_t count);

}  // namespace actask_test

// The actor's channel, the sends and requests the tests make and the runtime calls that carry them
// are compiled once, in test_actors.cpp: each test unit would otherwise build its own envelopes,
// coroutine frames and task plumbing for them.
#define ACTASK_TEST_ACTOR_INSTANCES(EXTERN)                                                                         \
  EXTERN template std::pair<actask::TaskHandler<actask_test::Actor>, actask::TaskHandlerReceiver<actask_test::Actor>> \
  actask::task_channel<actask_test::Actor>(std::size_t);                                                           \
  EXTERN template platform::Awaitable<actask::HandleResult<actask_test::Actor>> actask::dispatch_envelope(         \
      actask::BoxedEnvelope<actask_test::Actor>, actask_test::Actor&);                                             \
  ACTASK_TEST_SEND(EXTERN, actask_test::Ping)                                                                      \
  ACTASK_TEST_SEND(EXTERN, actask_test::Fail)                                                                      \
  ACTASK_TEST_SEND(EXTERN, actask_test::Tracked)                                                                   \
  ACTASK_TEST_SEND(EXTERN, actask_test::Gate)                                                                      \
  ACTASK_TEST_REQUEST(EXTERN, actask_test::Ask, std::string)                                                       \
  ACTASK_TEST_REQUEST(EXTERN, actask_test::Keep, int)                                                              \
  ACTASK_TEST_REQUEST(EXTERN, actask_test::Drop, int)                                                              \
  EXTERN template platform::Awaitable<platform::Result<std::string, actask::RequestError>>                         \
  actask::TaskSender<actask_test::Actor>::send_and_receive_retry<actask_test::Transmit, std::string>(               \
      actask_test::Transmit, actask::CallerLocation) &&;                                                            \
  EXTERN template platform::Result<void, std::monostate>                                                           \
  actask::TaskSender<actask_test::Actor>::send_and_receive_reply_retry_set<actask_test::Transmit, std::string>(     \
      actask_test::Transmit, actask::Reply<std::string>, std::uint64_t, actask::CallerLocation);                    \
  ACTASK_TEST_TASK(EXTERN, actask_test::SendResult)                                                                \
  ACTASK_TEST_TASK(EXTERN, actask_test::Failures)                                                                  \
  ACTASK_TEST_TASK(EXTERN, actask_test::TextAnswer)                                                                \
  ACTASK_TEST_TASK(EXTERN, actask_test::NumberAnswer)

// Defined after the macro that uses it, which works because macro names are looked up on
// expansion, and that first happens at the end of the header. Only the overload for a named sender
// is listed.
#define ACTASK_TEST_SEND(EXTERN, M)                                                                                 \
  EXTERN template platform::Awaitable<platform::Result<void, actask::SendError>>                                   \
  actask::TaskSender<actask_test::Actor>::send<M>(M, actask::CallerLocation) &;

// Lists both overloads: one for a sender that is kept, one for a temporary or moved sender.
#define ACTASK_TEST_REQUEST(EXTERN, M, R)                                                                           \
  EXTERN template platform::Awaitable<platform::Result<R, actask::RequestError>>                                   \
  actask::TaskSender<actask_test::Actor>::send_and_receive<M, R>(M, actask::CallerLocation) &;                      \
  EXTERN template platform::Awaitable<platform::Result<R, actask::RequestError>>                                   \
  actask::TaskSender<actask_test::Actor>::send_and_receive<M, R>(M, actask::CallerLocation) &&;

// Covers spawning, joining and blocking on a coroutine with result T. T must be a single macro
// argument, so results such as Result<int, RequestError> come in through the aliases above, since
// the preprocessor would split them at the comma.
#define ACTASK_TEST_TASK(EXTERN, T)                                                                                 \
  EXTERN template class platform::JoinHandle<T>;                                                                   \
  EXTERN template platform::JoinHandle<T> platform::spawn_on<T>(platform::Runtime&, platform::Awaitable<T>);       \
  EXTERN template platform::Result<T, platform::JoinError> platform::block_on<T>(platform::Runtime&,               \
                                                                                 platform::Awaitable<T>);

// Tells each including unit not to instantiate these templates itself. A new message type or
// result needs an entry in the list only to share its compiled code; without one it is
// instantiated where it is used.
ACTASK_TEST_ACTOR_INSTANCES(extern)
