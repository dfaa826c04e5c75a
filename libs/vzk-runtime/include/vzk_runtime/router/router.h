#pragma once

// The inbound router: decodes each payload the transport hands over, pairs it with its sender and
// offers it to the acceptors in order. Payloads of different senders are decoded concurrently, but
// the messages of one sender reach the managers in the order in which they arrived, so that a
// node's result can never overtake the messages it sent before it. Nothing is answered: what
// cannot be decoded, matched or queued is logged and dropped.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actask/runtime.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "basic_types/party_message.h"
#include "encoding/codec.h"
#include "platform/asio.h"
#include "platform/detail/wait_list.h"
#include "platform/error.h"
#include "platform/in_span.h"
#include "platform/result.h"
#include "platform/tracing.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/manager/acceptor.h"

namespace vzk_runtime {
// The application envelope; only its name is needed here (vzk_runtime/messages.h defines it).
struct TransportMessage;
}  // namespace vzk_runtime

namespace vzk_runtime::router {

inline constexpr const char* kTransportHandlerTarget = "vzk_runtime::handlers::transport";

// Payloads of one sender that the router holds at most. A payload the transport counts (one with
// a hold) is bounded there, per peer: the transport reads no further requests of a peer that has
// as many not yet decoded (InboundBudget::kPeerRequests, no more than this), so the router queues
// it at once and a sender at its bound never holds up the others. A payload nobody counts can only
// be bounded here: past the bound the router waits for room before it takes it. Either way a
// payload the node has been told was delivered is never dropped, and an honest node, which sends
// one message per operation step, never comes near the bound.
inline constexpr std::size_t kSenderQueueLimit = 1024;

namespace detail {

// One payload waiting for its sender's worker, with the span it is handled in (null when spans
// are off).
struct Pending {
  std::vector<std::uint8_t> payload;
  platform::tracing::SpanRef span;
  // The transport's count of the payload's bytes, let go once it is decoded.
  std::shared_ptr<const void> hold;
};

// Per sender, the payloads not yet handed over, in arrival order. At most one worker drains a
// sender's lane at a time, which keeps that sender's order; lanes of different senders drain
// concurrently. A lane with nothing left is forgotten, so memory follows the senders under way.
// A lane is full at `limit` payloads, counting those its worker has taken and not yet handed
// over; the router then waits for room before it takes a payload nobody else counts.
class SenderLanes {
 public:
  explicit SenderLanes(std::size_t limit = kSenderQueueLimit) : limit_(limit) {}
  // Completes once the sender's lane has room for one more payload.
  platform::Awaitable<void> wait_room(const basic_types::PartyId& sender);
  // Whether the sender's lane is full; for tests and the router's report.
  [[nodiscard]] bool full(const basic_types::PartyId& sender) const;
  // True once each time the sender's lane is full, until it has had room again: one report per
  // flood rather than one per payload.
  bool report_full(const basic_types::PartyId& sender);
  // Queues `item` behind the sender's earlier ones. True when no worker drains the sender's lane:
  // the caller must then start one.
  bool push(const basic_types::PartyId& sender, Pending item);
  // Everything queued for the sender, oldest first. Empty when nothing is: the lane is then
  // forgotten and its worker must end.
  std::deque<Pending> take(const basic_types::PartyId& sender);
  // A worker that ends before its lane is empty gives the lane up, dropping what it held, so that
  // the sender's next message starts a new worker.
  void abandon(const basic_types::PartyId& sender);
  // Senders with a message under way; for tests.
  [[nodiscard]] std::size_t open_senders() const;

 private:
  struct Lane {
    std::deque<Pending> pending;
    std::size_t taken = 0;  // handed to the worker in its last batch
    bool reported = false;  // full since it last had room, and said so
  };
  const std::size_t limit_;
  platform::detail::WaitList room_;
  mutable std::mutex mutex_;
  std::unordered_map<basic_types::PartyId, Lane> lanes_;
};

void log_received(const basic_types::PartyId& sender, const std::string& rendering);
void log_failed(const platform::Error& error);
void log_lane_full(const basic_types::PartyId& sender, bool counted);
platform::tracing::SpanRef handling_span(const std::string& router_id);

template <class M>
std::string render(const M& message) {
  if constexpr (requires { to_string(message); }) {
    return std::string(to_string(message));
  } else {
    return std::string(message.to_string());
  }
}

}  // namespace detail

// The router over the envelope type M.
template <class M>
class VZKRouterOf {
 public:
  using Error = platform::Error;
  using Inbound = basic_types::PartyMessage<M>;
  using AcceptorHandle = std::shared_ptr<manager::Acceptor<Inbound>>;
  using Decoder = std::function<platform::Result<M>(std::span<const std::uint8_t>)>;

  static Decoder codec_decoder() {
    return [codec = encoding::MessageCodec()](std::span<const std::uint8_t> bytes) -> platform::Result<M> {
      auto decoded = codec.template decode<M>(bytes);
      if (!decoded) return platform::fail(platform::Error(decoded.error().to_string()));
      return std::move(*decoded);
    };
  }

  // The router keeps no handle on itself: it ends once everything that feeds it is gone, and
  // with it its acceptors' hold on the managers' queues.
  explicit VZKRouterOf(std::vector<AcceptorHandle> acceptors, Decoder decoder = codec_decoder(),
                       std::size_t sender_queue_limit = kSenderQueueLimit)
      : shared_(std::make_shared<Shared>(std::move(acceptors), std::move(decoder), sender_queue_limit)) {}

  // Queues the payload in its sender's lane, at once when the transport counts it and otherwise
  // once the lane has room; the lane's worker decodes and routes it. Always succeeds: failures are
  // logged there.
  platform::Awaitable<actask::HandleResult<VZKRouterOf>> handle(transport_provider::ReceiveTransportMessage message) {
    const bool counted = message.hold != nullptr;
    if (shared_->lanes.report_full(message.sender)) detail::log_lane_full(message.sender, counted);
    if (!counted) co_await shared_->lanes.wait_room(message.sender);
    auto span = platform::tracing::enabled(platform::tracing::Level::Info) ? detail::handling_span(actask::id(*this))
                                                                          : nullptr;
    if (shared_->lanes.push(message.sender, detail::Pending{std::move(message.payload), std::move(span), std::move(message.hold)})) {
      actask::spawn_raw(drain(shared_, std::move(message.sender))).detach();
    }
    co_return actask::HandleResult<VZKRouterOf>{};
  }

 private:
  struct Shared {
    Shared(std::vector<AcceptorHandle> a, Decoder d, std::size_t limit)
        : acceptors(std::move(a)), decoder(std::move(d)), lanes(limit) {}
    std::vector<AcceptorHandle> acceptors;
    Decoder decoder;
    detail::SenderLanes lanes;
  };

  // Gives the lane up unless the worker emptied it.
  struct LaneHold {
    Shared* shared;
    const basic_types::PartyId* sender;
    bool emptied = false;
    ~LaneHold() {
      if (!emptied) shared->lanes.abandon(*sender);
    }
  };

  // One sender's worker: hands the lane's payloads over one after another until it is empty. A
  // payload that fails does not hold up the ones behind it.
  static platform::Awaitable<void> drain(std::shared_ptr<Shared> shared, basic_types::PartyId sender) {
    LaneHold hold{shared.get(), &sender};
    for (;;) {
      auto batch = shared->lanes.take(sender);
      if (batch.empty()) break;
      for (auto& item : batch) {
        // Named before the co_await: g++ 12 can destroy argument temporaries of a call written
        // inside the co_await operand twice.
        auto routing = route(*shared, sender, std::move(item.payload), std::move(item.hold));
        if (item.span) {
          auto spanned = platform::in_span(std::move(item.span), std::move(routing));
          co_await std::move(spanned);
        } else {
          co_await std::move(routing);
        }
      }
    }
    hold.emptied = true;
  }

  static platform::Awaitable<void> route(const Shared& shared, basic_types::PartyId sender,
                                         std::vector<std::uint8_t> payload, std::shared_ptr<const void> hold) {
    auto decoded = shared.decoder(payload);
    payload = {};
    hold.reset();
    if (!decoded) {
      detail::log_failed(decoded.error());
      co_return;
    }
    auto offering = offer(shared, std::move(sender), std::move(*decoded));
    auto routed = co_await std::move(offering);
    if (!routed) detail::log_failed(routed.error());
  }

  static platform::Awaitable<platform::Result<void>> offer(const Shared& shared, basic_types::PartyId sender,
                                                           M message) {
    if (platform::tracing::enabled(platform::tracing::Level::Info)) {
      detail::log_received(sender, detail::render(message));
    }
    Inbound inbound(std::move(sender), std::move(message));
    for (const auto& acceptor : shared.acceptors) {
      auto accepting = acceptor->accept(std::move(inbound));
      auto accepted = co_await std::move(accepting);
      if (accepted) co_return platform::Result<void>{};
      auto* back = accepted.error().as_not_matched();
      if (!back) co_return platform::fail(platform::Error("failed to process message: " + accepted.error().to_string()));
      inbound = std::move(back->message);
    }
    co_return platform::fail(platform::Error("failed to match!"));
  }

  std::shared_ptr<Shared> shared_;
};

template <class M>
class VZKRouterBuilderOf {
 public:
  using Router = VZKRouterOf<M>;

  explicit VZKRouterBuilderOf(std::size_t capacity) : capacity_(capacity) {}

  VZKRouterBuilderOf add_acceptor(typename Router::AcceptorHandle acceptor) && {
    acceptors_.push_back(std::move(acceptor));
    return std::move(*this);
  }

  VZKRouterBuilderOf sender_queue_limit(std::size_t limit) && {
    sender_queue_limit_ = limit;
    return std::move(*this);
  }

  // Spawns the router; its sender is what feeds it. Needs a current runtime.
  actask::TaskHandler<Router> build(typename Router::Decoder decoder = Router::codec_decoder()) && {
    return actask::rt::create_spawn<Router>(capacity_, [&](const actask::TaskHandler<Router>&) {
      return Router(std::move(acceptors_), std::move(decoder), sender_queue_limit_);
    });
  }

 private:
  std::vector<typename Router::AcceptorHandle> acceptors_;
  std::size_t capacity_;
  std::size_t sender_queue_limit_ = kSenderQueueLimit;
};

// The client's router, over the application envelope.
using VZKRouter = VZKRouterOf<TransportMessage>;
using VZKRouterBuilder = VZKRouterBuilderOf<TransportMessage>;

}  // namespace vzk_runtime::router

// The client's router task (its run loop and its handling of each payload) is compiled once, in
// the library.
extern template void actask::rt::spawn<vzk_runtime::router::VZKRouter>(
    actask::TaskHandlerReceiver<vzk_runtime::router::VZKRouter> receiver, vzk_runtime::router::VZKRouter actor);
