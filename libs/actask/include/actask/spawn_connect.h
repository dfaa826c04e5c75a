#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "actask/channel.h"
#include "actask/errors.h"
#include "actask/runtime.h"
#include "actask/type_name.h"
#include "platform/asio.h"
#include "platform/in_span.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace actask::rt {

inline constexpr const char* kConnectTarget = "actask::rt";

// How long the forwarding loop waits before offering an item again to a full destination.
inline constexpr std::chrono::milliseconds kConnectRetryDelay{10};

// Names a forwarding loop in diagnostics, e.g.
// "Receiver<0x…> -> (|In| -> Out) -> TaskSender<0x…>".
template <class In, class Rx, class Tx, class Out>
std::string connect_id(const Rx& stream, const Tx& sender) {
  return fmt::format("{}<{}> -> (|{}| -> {}) -> {}<{}>", util::type_name_short<Rx>(),
                     util::address_text(&stream), util::type_name_short<In>(), util::type_name_short<Out>(),
                     util::type_name_short<Tx>(), util::address_text(&sender));
}

namespace connect_detail {

// A full destination queue is a passing state; a closed one is final.
inline bool is_full(const SendError& e) {
  const platform::Error* inner = e.error();
  return inner && inner->to_string() == platform::queue::to_string(platform::queue::SendFailure::Full);
}

template <class In, class Rx, class Tx, class Out, class F>
platform::Awaitable<void> forward(std::string id, Rx stream, Tx sender, F transform) {
  TAVRIX_INFO(kConnectTarget, "Starting connect-transform loop for task {}", id);
  std::optional<SendError> failure;
  for (;;) {
    std::optional<In> item = co_await stream.recv();
    if (!item) {
      TAVRIX_INFO(kConnectTarget, "Stopping connect-transform loop for task {}", id);
      break;
    }
    TAVRIX_DEBUG(kConnectTarget, "Received message");
    Out out = transform(std::move(*item));
    bool warned_full = false;
    for (;;) {
      std::optional<SendError> refused;
      bool can_retry = true;
      if constexpr (channel::ReturningSender<Tx, Out>) {
        // The item moves into every offer and a refusal hands it back: nothing is copied.
        auto sent = co_await sender.send_returning(std::move(out));
        if (sent) break;
        can_retry = sent.error().message.has_value();
        if (can_retry) out = std::move(*sent.error().message);
        refused = std::move(sent.error().error);
      } else {
        // A plain destination destroys what it refuses, so each offer while it is full sends a copy.
        auto sent = co_await sender.send(Out(out));
        if (sent) break;
        refused = std::move(sent.error());
      }
      if (can_retry && is_full(*refused)) {
        if (!warned_full) {
          TAVRIX_WARN(kConnectTarget, "Destination of task {} is full, retrying: {}", id, refused->to_string());
          warned_full = true;
        }
        co_await platform::current_runtime().clock().sleep_for(kConnectRetryDelay);
        continue;
      }
      TAVRIX_WARN(kConnectTarget, "Error forwarding Queue Message to Sender: {}", refused->to_string());
      failure = std::move(*refused);
      break;
    }
    if (failure) break;
  }
  if (failure) TAVRIX_WARN(kConnectTarget, "Stopped task {} because of Error: {}", id, failure->to_string());
}

}  // namespace connect_detail

// Forwards every item of `stream`, transformed, to `sender`, in a detached task of the current
// runtime, until the stream ends or the destination is closed. A full destination is waited out.
template <class In, class Rx, class Tx, class Out, class F>
  requires channel::Receiver<Rx, In> && channel::Sender<Tx, Out> &&
           (channel::ReturningSender<Tx, Out> || std::copy_constructible<Out>)
void spawn_connect_transform(Rx stream, Tx sender, F transform) {
  std::string id = connect_id<In, Rx, Tx, Out>(stream, sender);
  // A trace tree of its own, whatever span is current at the call.
  auto span = platform::tracing::enabled(platform::tracing::Level::Debug)
                  ? std::make_shared<const platform::tracing::SpanData>(platform::tracing::SpanData{
                        "rt.spawn_connect", {platform::tracing::field("id", id)}, nullptr})
                  : nullptr;
  auto loop = connect_detail::forward<In, Rx, Tx, Out, F>(std::move(id), std::move(stream), std::move(sender),
                                                           std::move(transform));
  spawn_raw(platform::in_span(std::move(span), std::move(loop))).detach();
}

template <class In, class Rx, class Tx>
void spawn_connect(Rx stream, Tx sender) {
  spawn_connect_transform<In, Rx, Tx, In>(std::move(stream), std::move(sender), [](In x) { return x; });
}

}  // namespace actask::rt
