#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actask/catalogue.h"
#include "actask/envelope.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"

// A substitute for a real actor in tests: code under test is handed the sender of a receiving
// actor that records every message it gets and answers requests through responders the test
// provides; a second actor gives the test access to the record.
namespace actask {

// The runtime identity of a message type, with its name for diagnostics.
struct TypeIdentity {
  std::type_index index;
  std::string_view name;

  template <class M>
  static TypeIdentity of() {
    return TypeIdentity{std::type_index(typeid(M)), util::type_name_full<M>()};
  }
  [[nodiscard]] std::string debug() const { return fmt::format("TypeId({})", name); }
  friend bool operator==(const TypeIdentity& a, const TypeIdentity& b) { return a.index == b.index; }
};

// A request arrived for which the receiving substitute has no responder.
struct InvalidMessage {
  TypeIdentity expected;
};
inline std::string to_string(const InvalidMessage& e) {
  return "invalid message type: expected " + e.expected.debug();
}

// One recorded message, type-erased; owned, so it can move between threads with the record.
class ErasedMessage {
 public:
  virtual ~ErasedMessage() = default;
};
template <class M>
class RecordedMessage final : public ErasedMessage {
 public:
  explicit RecordedMessage(M message) : message(std::move(message)) {}
  M message;
};

// Every message the receiving substitute got, per message type, in arrival order.
struct SharedState {
  std::unordered_map<std::type_index, std::vector<std::unique_ptr<ErasedMessage>>> messages;
};

// The record shared by the pair. Each access is a short map operation that never suspends, so a
// plain mutex is enough: nobody holds it across an await.
class SharedRecord {
 public:
  template <class M>
  void record(M message) {
    auto entry = std::make_unique<RecordedMessage<M>>(std::move(message));
    std::lock_guard lock(mutex_);
    state_.messages[std::type_index(typeid(M))].push_back(std::move(entry));
  }
  template <class M>
    requires std::copy_constructible<M>
  std::vector<M> read() const {
    std::vector<M> out;
    std::lock_guard lock(mutex_);
    auto found = state_.messages.find(std::type_index(typeid(M)));
    if (found == state_.messages.end()) return out;
    out.reserve(found->second.size());
    // Entries are filed under their own type's identity, so the cast is exact.
    for (const auto& entry : found->second) out.push_back(static_cast<const RecordedMessage<M>&>(*entry).message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  SharedState state_;
};

// The contract of whatever answers requests of one message type; stored boxed in the responder
// map under that type's identity.
class Responder {
 public:
  virtual ~Responder() = default;
};
template <class M>
class ResponderFor : public Responder {
 public:
  virtual response_t<M> respond(const M& message) = 0;
};
template <class M, class F>
class FunctionResponder final : public ResponderFor<M> {
 public:
  explicit FunctionResponder(F f) : f_(std::move(f)) {}
  response_t<M> respond(const M& message) override { return f_(message); }

 private:
  F f_;
};

using Responders = std::unordered_map<std::type_index, std::unique_ptr<Responder>>;

// Asks the recording substitute for a copy of every message of type M received so far.
template <class M>
struct ReadMessages {
  using Response = std::vector<M>;
};

class MockTaskHandler;

// The receiving substitute: records every message; answers a request through the responder for
// its type, or fails with InvalidMessage (which ends it, so the requester sees a dropped reply and
// the test cannot miss the mistake).
struct MockReceiverTask {
  using Error = InvalidMessage;

  Responders responders;
  std::shared_ptr<SharedRecord> state;
  TaskSender<MockReceiverTask> sender;

  template <class M>
  platform::Awaitable<HandleResult<MockReceiverTask>> handle(M message) {
    state->record(std::move(message));
    co_return HandleResult<MockReceiverTask>{};
  }

  template <class M, class R>
  platform::Awaitable<HandleResult<MockReceiverTask>> handle(M message, Reply<R> reply) {
    auto found = responders.find(std::type_index(typeid(M)));
    auto* responder = found == responders.end() ? nullptr : dynamic_cast<ResponderFor<M>*>(found->second.get());
    if (responder == nullptr) {
      state->record(std::move(message));
      co_return platform::fail(InvalidMessage{TypeIdentity::of<M>()});
    }
    R answer = responder->respond(message);
    // Recorded before the answer goes out: whoever has the answer finds the request recorded.
    state->record(std::move(message));
    std::move(reply).send(std::move(answer));
    co_return HandleResult<MockReceiverTask>{};
  }

  TaskSender<MockReceiverTask>& self_sender() { return sender; }
};
static_assert(SelfSender<MockReceiverTask>, "retried requests re-queue through the receiver's own sender");

// The recording substitute: holds the record and hands out copies of it.
struct MockTask {
  using Error = platform::Error;

  std::shared_ptr<SharedRecord> state;

  template <class M>
  platform::Awaitable<HandleResult<MockTask>> handle(ReadMessages<M>, Reply<std::vector<M>> reply) {
    std::move(reply).send(state->read<M>());
    co_return HandleResult<MockTask>{};
  }

  // Spawns the pair; needs a current runtime. Defined in the library, so the run loops of both
  // actors are compiled once rather than in every test that uses the substitute.
  static MockTaskHandler spawn(Responders responders);
};

class MockTaskHandler {
 public:
  TaskHandler<MockTask> mock;
  TaskHandler<MockReceiverTask> receiver;

  // The sender to give to the code that is to talk to the substitute.
  [[nodiscard]] TaskSender<MockReceiverTask> sender() const { return receiver.sender.clone(); }

  // Every message of type M the receiver has recorded so far, in arrival order, read through the
  // recording actor.
  template <class M>
  platform::Awaitable<platform::Result<std::vector<M>, RequestError>> messages() const {
    return mock.sender.clone().send_and_receive(ReadMessages<M>{});
  }
};

// Collects the responders, then spawns the pair with them.
class MockTaskBuilder {
 public:
  // Answers requests of type M with `f(message)`.
  template <class M, class F>
    requires std::is_invocable_r_v<response_t<M>, F&, const M&>
  MockTaskBuilder respond_with(F f) && {
    responders[std::type_index(typeid(M))] = std::make_unique<FunctionResponder<M, F>>(std::move(f));
    return std::move(*this);
  }
  template <class M>
  MockTaskBuilder responder(std::unique_ptr<ResponderFor<M>> r) && {
    responders[std::type_index(typeid(M))] = std::move(r);
    return std::move(*this);
  }

  // Needs a current runtime.
  MockTaskHandler spawn() && { return MockTask::spawn(std::move(responders)); }

  Responders responders;
};

}  // namespace actask
