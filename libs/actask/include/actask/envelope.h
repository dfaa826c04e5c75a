#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "actask/ac_task.h"
#include "actask/caller_location.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/in_span.h"
#include "platform/result.h"
#include "platform/tracing.h"

namespace actask {

// The outcome of handling one message: success or the actor's own error, unchanged.
template <class T>
using HandleResult = platform::Result<void, typename T::Error>;

// T handles the one-way message M: `handle(M)` gives an operation ending in HandleResult<T>.
template <class T, class M>
concept Handles = AcTask<T> && requires(T& actor, M message) {
  { actor.handle(std::move(message)) } -> std::same_as<platform::Awaitable<HandleResult<T>>>;
};

// Every boxed envelope in the queue of an actor of type T.
template <class T>
class EnvelopeDispatcher {
 public:
  virtual ~EnvelopeDispatcher() = default;
  [[nodiscard]] virtual const std::type_info& type_id() const = 0;
  // The full name of the message type inside; constant text.
  [[nodiscard]] virtual std::string_view get_msg_name() const = 0;
  // Takes the box (which must be this envelope) and the actor; nothing happens until the returned
  // operation first runs.
  virtual platform::Awaitable<HandleResult<T>> dispatch_envelope(std::unique_ptr<EnvelopeDispatcher> self,
                                                                 T& actor) = 0;
};

template <class T>
using BoxedEnvelope = std::unique_ptr<EnvelopeDispatcher<T>>;

// Hands a boxed envelope to the actor.
template <class T>
platform::Awaitable<HandleResult<T>> dispatch_envelope(BoxedEnvelope<T> envelope, T& actor) {
  auto* raw = envelope.get();
  return raw->dispatch_envelope(std::move(envelope), actor);
}

inline constexpr const char* kSenderTarget = "actask::task_sender";

namespace detail {
// Logs, at debug level, a message of type `message_type` lying at `message` being handed to the
// actor of type `actor_type` named through a holder at `actor_where` (as actask::id and id_at
// name them). In the library, so that the dispatch of each message type carries only the call.
void log_receiving(std::string_view message_type, const void* message, const CallerLocation& location,
                   std::string_view actor_type, const void* actor_where);
}  // namespace detail

// A one-way message with the span current where it was sent and the sender's location.
template <class M, class T>
class Envelope final : public EnvelopeDispatcher<T> {
 public:
  Envelope(M message, platform::tracing::SpanRef span, const CallerLocation& location)
      : span_(std::move(span)), location_(location), message_(std::move(message)) {}

  [[nodiscard]] const std::type_info& type_id() const override { return typeid(Envelope); }
  [[nodiscard]] std::string_view get_msg_name() const override { return util::type_name_full<M>(); }

  platform::Awaitable<HandleResult<T>> dispatch_envelope(std::unique_ptr<EnvelopeDispatcher<T>> self,
                                                         T& actor) override {
    return run(std::move(self), &actor);
  }

  [[nodiscard]] const M& message() const { return message_; }
  // Gives the message back, e.g. from an envelope a full queue refused.
  [[nodiscard]] M take_message() && { return std::move(message_); }
  [[nodiscard]] const platform::tracing::SpanRef& span() const { return span_; }
  [[nodiscard]] const CallerLocation& location() const { return location_; }

 private:
  static platform::Awaitable<HandleResult<T>> run(std::unique_ptr<EnvelopeDispatcher<T>> box, T* actor) {
    static_assert(Handles<T, M>, "the actor type has no handler for this message type");
    auto* self = static_cast<Envelope*>(box.get());
    M message = std::move(self->message_);
    auto span = std::move(self->span_);
    const CallerLocation location = self->location_;
    if (platform::tracing::enabled(platform::tracing::Level::Debug)) {
      detail::log_receiving(util::type_name_short<M>(), &message, location, util::type_name_short<T>(), &actor);
    }
    auto handling = actor->handle(std::move(message));
    HandleResult<T> result = co_await platform::in_span(std::move(span), std::move(handling));
    co_return result;
  }

  // Destroyed message first, then span.
  platform::tracing::SpanRef span_;
  CallerLocation location_;
  M message_;
};

}  // namespace actask
