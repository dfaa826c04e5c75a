#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

#include "actask/ac_task.h"
#include "actask/caller_location.h"
#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/runtime.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/in_span.h"
#include "platform/oneshot.h"
#include "platform/queue.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace actask {

// ---------------------------------------------------------------------------------------------
// Reply slot

// Reports, when released, a reply slot that was never answered.
class ReplyDropGuard {
 public:
  explicit ReplyDropGuard(const CallerLocation& location) : location_(location) {}
  ReplyDropGuard(ReplyDropGuard&& other) noexcept : location_(other.location_), used_(other.used_) {
    other.used_ = true;  // only the moved-to guard reports
  }
  ReplyDropGuard& operator=(ReplyDropGuard&&) = delete;
  ~ReplyDropGuard() {
    if (!used_) TAVRIX_ERROR(kSenderTarget, "Reply not sent, called from {}", location_text(location_));
  }
  void mark_used() { used_ = true; }

 private:
  CallerLocation location_;
  bool used_ = false;
};

namespace detail {
// Logs the answer (a value of type `value_type` lying at `value`) to a request whose requester no
// longer waits for it. In the library, so that each answer type carries only the call.
void log_refused_reply(const std::string& message_id, const CallerLocation& location,
                       const std::optional<std::string>& answered_by, std::string_view value_type, const void* value);
}  // namespace detail

// The one-shot answer slot of a request. Moved whole from the requester to the handler and on to
// whoever answers; answered at most once.
template <class R>
class Reply {
 public:
  Reply(platform::oneshot::Sender<R> sender, std::string message_id, const CallerLocation& location)
      : guard_(location), location_(location), message_id_(std::move(message_id)), sender_(std::move(sender)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) = delete;

  // Never waits. An answer the requester no longer waits for is reported and destroyed.
  void send(R value) && {
    Reply self = std::move(*this);
    self.guard_.mark_used();
    auto refused = std::move(self.sender_).send(std::move(value));
    if (!refused) {
      detail::log_refused_reply(self.message_id_, self.location_, self.answered_by_, util::type_name_short<R>(),
                                &refused.error());
    }
  }

  // The requester has stopped waiting for the answer.
  [[nodiscard]] bool is_closed() const { return sender_.is_closed(); }

  void set_answered_by(std::string text) { answered_by_ = std::move(text); }
  [[nodiscard]] const std::optional<std::string>& answered_by() const { return answered_by_; }
  [[nodiscard]] const std::string& message_id() const { return message_id_; }
  [[nodiscard]] const CallerLocation& location() const { return location_; }

 private:
  // Members are released in reverse order: the channel first (the requester learns at once),
  // the guard last.
  ReplyDropGuard guard_;
  CallerLocation location_;
  std::optional<std::string> answered_by_;
  std::string message_id_;
  platform::oneshot::Sender<R> sender_;
};

// The failure of a request: the queue refused it (the SendError stays retrievable), or the reply
// slot was released unanswered.
class RequestError {
 public:
  static RequestError send_failed(SendError e) { return RequestError(std::move(e)); }
  static RequestError dropped_reply() { return RequestError(std::nullopt); }

  [[nodiscard]] const SendError* send_error() const { return send_ ? &*send_ : nullptr; }
  [[nodiscard]] std::string to_string() const {
    return send_ ? send_->to_string() : std::string("Reply channel was dropped");
  }
  [[nodiscard]] platform::Error into_error() const { return platform::Error(to_string()); }

 private:
  explicit RequestError(std::optional<SendError> e) : send_(std::move(e)) {}
  std::optional<SendError> send_;
};
inline std::string to_string(const RequestError& e) { return e.to_string(); }

// The answer type of a request message: `M::Response` unless specialised.
template <class M>
struct response_of {
  using type = typename M::Response;
};
template <class M>
using response_t = typename response_of<M>::type;

// T answers the request M with an R through the slot.
template <class T, class M, class R = response_t<M>>
concept HandlesWithResponse = AcTask<T> && requires(T& actor, M message, Reply<R> reply) {
  { actor.handle(std::move(message), std::move(reply)) } -> std::same_as<platform::Awaitable<HandleResult<T>>>;
};

// ---------------------------------------------------------------------------------------------
// Retried requests

inline constexpr std::uint64_t kRetryBound = 20;

// How many hand-backs a retried request M to T may have: 20 unless specialised.
template <class T, class M>
struct retry_bound {
  static constexpr std::uint64_t value = kRetryBound;
};

// What a retrying handler answers: it took charge of the reply, or hands the request back to be
// delivered again after `delay`.
template <class M, class R>
struct RetryResponse {
  struct Done {};
  struct Retry {
    M message;
    Reply<R> reply;
    platform::Clock::Duration delay;
  };
  std::variant<Done, Retry> value;

  static RetryResponse done() { return RetryResponse{Done{}}; }
  static RetryResponse retry(M message, Reply<R> reply, platform::Clock::Duration delay) {
    return RetryResponse{Retry{std::move(message), std::move(reply), delay}};
  }
};

template <class T>
class TaskSender;

// T keeps a sender of its own queue, through which retried requests come back.
template <class T>
concept SelfSender = requires(T& actor) {
  { actor.self_sender() } -> std::same_as<TaskSender<T>&>;
};

template <class T, class M, class R = response_t<M>>
concept HandlesWithResponseAndRetry =
    AcTask<T> && SelfSender<T> && requires(T& actor, M message, std::uint64_t retries, Reply<R> reply) {
      {
        actor.handle(std::move(message), retries, std::move(reply))
      } -> std::same_as<platform::Awaitable<platform::Result<RetryResponse<M, R>, typename T::Error>>>;
      { actor.all_retries_failed(std::move(message), std::move(reply)) } -> std::same_as<platform::Awaitable<HandleResult<T>>>;
    };

// ---------------------------------------------------------------------------------------------
// Request envelopes

template <class M, class R, class T>
class EnvelopeWithResponse final : public EnvelopeDispatcher<T> {
 public:
  EnvelopeWithResponse(M message, Reply<R> reply, platform::tracing::SpanRef span)
      : span_(std::move(span)), reply_(std::move(reply)), message_(std::move(message)) {}

  [[nodiscard]] const std::type_info& type_id() const override { return typeid(EnvelopeWithResponse); }
  [[nodiscard]] std::string_view get_msg_name() const override { return util::type_name_full<M>(); }
  platform::Awaitable<HandleResult<T>> dispatch_envelope(std::unique_ptr<EnvelopeDispatcher<T>> self,
                                                         T& actor) override {
    return run(std::move(self), &actor);
  }

 private:
  static platform::Awaitable<HandleResult<T>> run(std::unique_ptr<EnvelopeDispatcher<T>> box, T* actor) {
    auto* self = static_cast<EnvelopeWithResponse*>(box.get());
    M message = std::move(self->message_);
    Reply<R> reply = std::move(self->reply_);
    auto span = std::move(self->span_);
    reply.set_answered_by(id(*actor));
    auto handling = actor->handle(std::move(message), std::move(reply));
    HandleResult<T> result = co_await platform::in_span(std::move(span), std::move(handling));
    co_return result;
  }

  platform::tracing::SpanRef span_;
  Reply<R> reply_;
  M message_;
};

template <class M, class R, class T, std::uint64_t N>
class EnvelopeWithResponseAndRetry final : public EnvelopeDispatcher<T> {
 public:
  EnvelopeWithResponseAndRetry(M message, Reply<R> reply, platform::tracing::SpanRef span, std::uint64_t retries)
      : retries_(retries), span_(std::move(span)), reply_(std::move(reply)), message_(std::move(message)) {}

  [[nodiscard]] const std::type_info& type_id() const override { return typeid(EnvelopeWithResponseAndRetry); }
  [[nodiscard]] std::string_view get_msg_name() const override { return util::type_name_full<M>(); }
  platform::Awaitable<HandleResult<T>> dispatch_envelope(std::unique_ptr<EnvelopeDispatcher<T>> self,
                                                         T& actor) override {
    return run(std::move(self), &actor);
  }

 private:
  static platform::Awaitable<HandleResult<T>> run(std::unique_ptr<EnvelopeDispatcher<T>> box, T* actor);

  std::uint64_t retries_;
  platform::tracing::SpanRef span_;
  Reply<R> reply_;
  M message_;
};

// ---------------------------------------------------------------------------------------------
// Senders

// The innermost sending handle: a producer end of the actor's queue of boxed envelopes. Its
// operations never wait; a full or closed queue is refused at once and the envelope destroyed.
template <class T>
class EnvelopeSender {
 public:
  using QueueSender = platform::queue::Sender<BoxedEnvelope<T>>;

  explicit EnvelopeSender(QueueSender queue_sender) : queue_sender_(std::move(queue_sender)) {}

  [[nodiscard]] EnvelopeSender clone() const { return EnvelopeSender(queue_sender_.clone()); }

  template <class M>
    requires Handles<T, M>
  platform::Result<void, SendError> send(M message, const CallerLocation& location) {
    auto span = platform::tracing::current_span();
    return offer(std::make_unique<Envelope<M, T>>(std::move(message), std::move(span), location));
  }

  // As `send`, but a refused message comes back with the error instead of being destroyed.
  template <class M>
    requires Handles<T, M>
  platform::Result<void, Refused<M>> send_returning(M message, const CallerLocation& location) {
    auto span = platform::tracing::current_span();
    auto sent = queue_sender_.try_send(std::make_unique<Envelope<M, T>>(std::move(message), std::move(span), location));
    if (sent) return {};
    auto error = SendError::err(platform::Error(std::string(platform::queue::to_string(sent.error().reason))));
    // The envelope is the one made just above, so its type is known.
    auto* envelope = static_cast<Envelope<M, T>*>(sent.error().item.get());
    return platform::fail(Refused<M>{std::move(error), std::move(*envelope).take_message()});
  }

  template <class M, class R = response_t<M>>
    requires HandlesWithResponse<T, M, R>
  platform::Result<platform::oneshot::Receiver<R>, SendError> send_with_response(M message,
                                                                                 const CallerLocation& location) {
    auto [tx, rx] = platform::oneshot::channel<R>();
    Reply<R> reply(std::move(tx), id(message), location);
    auto span = platform::tracing::current_span();
    auto sent = offer(std::make_unique<EnvelopeWithResponse<M, R, T>>(std::move(message), std::move(reply), std::move(span)));
    if (!sent) return platform::fail(std::move(sent.error()));
    return std::move(rx);
  }

  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  platform::Result<platform::oneshot::Receiver<R>, SendError> send_with_response_retry(std::uint64_t retries, M message,
                                                                                       const CallerLocation& location) {
    auto [tx, rx] = platform::oneshot::channel<R>();
    Reply<R> reply(std::move(tx), id(message), location);
    auto sent = send_with_response_reply_retry(retries, std::move(message), std::move(reply));
    if (!sent) return platform::fail(std::move(sent.error()));
    return std::move(rx);
  }

  // Puts a request whose reply already exists into the queue; the reply is kept as it is.
  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  platform::Result<void, SendError> send_with_response_reply_retry(std::uint64_t retries, M message, Reply<R> reply) {
    auto span = platform::tracing::current_span();
    return offer(std::make_unique<EnvelopeWithResponseAndRetry<M, R, T, retry_bound<T, M>::value>>(
        std::move(message), std::move(reply), std::move(span), retries));
  }

 private:
  platform::Result<void, SendError> offer(BoxedEnvelope<T> envelope) {
    auto sent = queue_sender_.try_send(std::move(envelope));
    if (sent) return {};
    const auto reason = sent.error().reason;
    sent.error().item.reset();  // the refused envelope goes at once, message and all
    return platform::fail(SendError::err(platform::Error(std::string(platform::queue::to_string(reason)))));
  }

  QueueSender queue_sender_;
};

// The handle through which every other component reaches an actor of type T. One caller at a time
// sends through one TaskSender; concurrent senders use clones.
template <class T>
class TaskSender {
 public:
  explicit TaskSender(EnvelopeSender<T> sender) : sender_(std::move(sender)) {}

  [[nodiscard]] TaskSender clone() const { return TaskSender(sender_.clone()); }
  [[nodiscard]] EnvelopeSender<T>& envelope_sender() { return sender_; }

  // One-way send. Queues nothing until first awaited, then completes in that same run.
  template <class M>
    requires Handles<T, M>
  platform::Awaitable<platform::Result<void, SendError>> send(M message,
                                                              CallerLocation location = CallerLocation::current()) & {
    return send_op(&sender_, std::move(message), location);
  }
  // On a temporary sender the operation keeps the sender itself.
  template <class M>
    requires Handles<T, M>
  platform::Awaitable<platform::Result<void, SendError>> send(M message,
                                                              CallerLocation location = CallerLocation::current()) && {
    return owning_send_op(std::move(sender_), std::move(message), location);
  }

  // One-way send that hands a refused message back with the error.
  template <class M>
    requires Handles<T, M>
  platform::Awaitable<platform::Result<void, Refused<M>>> send_returning(
      M message, CallerLocation location = CallerLocation::current()) & {
    return returning_send_op(&sender_, std::move(message), location);
  }

  // A request: queued without waiting, then the answer is awaited.
  template <class M, class R = response_t<M>>
    requires HandlesWithResponse<T, M, R>
  platform::Awaitable<platform::Result<R, RequestError>> send_and_receive(
      M message, CallerLocation location = CallerLocation::current()) & {
    return request_op<M, R>(&sender_, std::move(message), location);
  }
  template <class M, class R = response_t<M>>
    requires HandlesWithResponse<T, M, R>
  platform::Awaitable<platform::Result<R, RequestError>> send_and_receive(
      M message, CallerLocation location = CallerLocation::current()) && {
    return owning_request_op<M, R>(std::move(sender_), std::move(message), location);
  }

  // A request that the actor may hand back for a later attempt.
  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  platform::Awaitable<platform::Result<R, RequestError>> send_and_receive_retry(
      M message, CallerLocation location = CallerLocation::current()) & {
    return retry_request_op<M, R>(&sender_, std::move(message), location);
  }
  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  platform::Awaitable<platform::Result<R, RequestError>> send_and_receive_retry(
      M message, CallerLocation location = CallerLocation::current()) && {
    return owning_retry_request_op<M, R>(std::move(sender_), std::move(message), location);
  }

  // Puts back a request whose reply the caller kept. A refusal is logged here and reported as a
  // failure without payload.
  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  platform::Result<void, std::monostate> send_and_receive_reply_retry_set(
      M message, Reply<R> reply, std::uint64_t retries, CallerLocation location = CallerLocation::current()) {
    auto sent = sender_.send_with_response_reply_retry(retries, std::move(message), std::move(reply));
    if (sent) return {};
    TAVRIX_WARN(kSenderTarget, "Error Sending message from {}: {}", location_text(location), sent.error().to_string());
    return platform::fail(std::monostate{});
  }

  // Re-queues a request after `delay` from a detached timer task that runs in `span`.
  template <class M, class R = response_t<M>>
    requires HandlesWithResponseAndRetry<T, M, R>
  void retry_with_response(platform::Clock::Duration delay, std::uint64_t retries, M message, Reply<R> reply,
                           platform::tracing::SpanRef span) {
    // The location travels as a parameter: a function-local static referenced from the coroutine
    // trips GCC 12's sanitizer builds (a discarded COMDAT section when several units instantiate it).
    const CallerLocation here = CallerLocation::current();
    auto timer = [](EnvelopeSender<T> sender, platform::Clock::Duration d, std::uint64_t count, M msg,
                    Reply<R> rep, CallerLocation at) -> platform::Awaitable<void> {
      co_await platform::sleep_for(d);
      auto sent = sender.send_with_response_reply_retry(count, std::move(msg), std::move(rep));
      if (!sent) {
        TAVRIX_WARN(kSenderTarget, "Error Sending message from {}: {}", location_text(at), sent.error().to_string());
      }
    };
    std::move(spawn_raw(platform::in_span(std::move(span), timer(sender_.clone(), delay, retries, std::move(message),
                                                                   std::move(reply), here))))
        .detach();
  }

 private:
  static platform::Awaitable<platform::Result<void, SendError>> send_op(EnvelopeSender<T>* sender, auto message,
                                                                        CallerLocation location) {
    co_return sender->send(std::move(message), location);
  }

  template <class M, class R>
  static platform::Awaitable<platform::Result<R, RequestError>> request_op(EnvelopeSender<T>* sender, M message,
                                                                          CallerLocation location) {
    auto queued = sender->template send_with_response<M, R>(std::move(message), location);
    co_return co_await await_reply<R>(std::move(queued));
  }

  template <class M, class R>
  static platform::Awaitable<platform::Result<R, RequestError>> retry_request_op(EnvelopeSender<T>* sender, M message,
                                                                                CallerLocation location) {
    auto queued = sender->template send_with_response_retry<M, R>(0, std::move(message), location);
    co_return co_await await_reply<R>(std::move(queued));
  }

  template <class M>
  static platform::Awaitable<platform::Result<void, Refused<M>>> returning_send_op(EnvelopeSender<T>* sender,
                                                                                  M message,
                                                                                  CallerLocation location) {
    co_return sender->send_returning(std::move(message), location);
  }

  static platform::Awaitable<platform::Result<void, SendError>> owning_send_op(EnvelopeSender<T> sender, auto message,
                                                                              CallerLocation location) {
    co_return sender.send(std::move(message), location);
  }

  template <class M, class R>
  static platform::Awaitable<platform::Result<R, RequestError>> owning_request_op(EnvelopeSender<T> sender, M message,
                                                                                 CallerLocation location) {
    auto queued = sender.template send_with_response<M, R>(std::move(message), location);
    co_return co_await await_reply<R>(std::move(queued));
  }

  template <class M, class R>
  static platform::Awaitable<platform::Result<R, RequestError>> owning_retry_request_op(EnvelopeSender<T> sender,
                                                                                       M message,
                                                                                       CallerLocation location) {
    auto queued = sender.template send_with_response_retry<M, R>(0, std::move(message), location);
    co_return co_await await_reply<R>(std::move(queued));
  }

  template <class R>
  static platform::Awaitable<platform::Result<R, RequestError>> await_reply(
      platform::Result<platform::oneshot::Receiver<R>, SendError> queued) {
    if (!queued) co_return platform::fail(RequestError::send_failed(std::move(queued.error())));
    auto receiver = std::move(*queued);
    std::optional<R> answer = co_await receiver.recv();
    if (!answer) co_return platform::fail(RequestError::dropped_reply());
    co_return std::move(*answer);
  }

  EnvelopeSender<T> sender_;
};

// The retry dispatch: run the handler; on a hand-back, count it and either re-queue after the
// delay from a timer task (the actor goes on at once) or, at the bound, give up.
template <class M, class R, class T, std::uint64_t N>
platform::Awaitable<HandleResult<T>> EnvelopeWithResponseAndRetry<M, R, T, N>::run(
    std::unique_ptr<EnvelopeDispatcher<T>> box, T* actor) {
  auto* self = static_cast<EnvelopeWithResponseAndRetry*>(box.get());
  M message = std::move(self->message_);
  Reply<R> reply = std::move(self->reply_);
  const std::uint64_t retries = self->retries_;
  reply.set_answered_by(id(*actor));
  auto handling = actor->handle(std::move(message), retries, std::move(reply));
  auto handled = co_await platform::in_span(self->span_, std::move(handling));
  if (!handled) co_return platform::fail(std::move(handled.error()));
  auto* again = std::get_if<typename RetryResponse<M, R>::Retry>(&handled->value);
  if (!again) co_return HandleResult<T>{};
  const std::uint64_t next = retries == std::numeric_limits<std::uint64_t>::max() ? N : retries + 1;
  if (next < N) {
    auto sender = actor->self_sender().clone();
    sender.retry_with_response(again->delay, next, std::move(again->message), std::move(again->reply),
                               std::move(self->span_));
    co_return HandleResult<T>{};
  }
  TAVRIX_INFO(kSenderTarget, "All retries failed in task {} for message {}", id(*actor), id(again->message));
  auto failing = actor->all_retries_failed(std::move(again->message), std::move(again->reply));
  HandleResult<T> result = co_await platform::in_span(std::move(self->span_), std::move(failing));
  co_return result;
}

}  // namespace actask
