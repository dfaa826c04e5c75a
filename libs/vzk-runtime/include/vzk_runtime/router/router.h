#pragma once

// The inbound router: decodes each payload the transport hands over, pairs it with its sender and
// offers it to the acceptors in order. Payloads are decoded concurrently, but the messages of one
// sender reach the managers in the order in which they arrived, so that a node's result can never
// overtake the messages it sent before it. Nothing is answered: what cannot be decoded, matched or
// queued is logged and dropped.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "actask/runtime.h"
#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "basic_types/party_message.h"
#include "encoding/codec.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/in_span.h"
#include "platform/result.h"
#include "platform/tracing.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"

namespace vzk_runtime::router {

inline constexpr const char* kTransportHandlerTarget = "vzk_runtime::handlers::transport";

namespace detail {

// Hands out turns per sender in arrival order; a turn ends (and lets the sender's next message
// go) when it is released, however its message fared.
class SenderGates {
 public:
  class Turn {
   public:
    Turn(Turn&&) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // Completes once every earlier message of the same sender has been handed over or dropped.
    platform::Awaitable<void> wait();

   private:
    friend class SenderGates;
    struct State;
    explicit Turn(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };

  SenderGates();
  // Must be called in arrival order.
  Turn enter(const basic_types::PartyId& sender);
  // Senders with a message under way; for tests.
  [[nodiscard]] std::size_t open_senders() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

void log_received(const basic_types::PartyId& sender, const std::string& rendering);
void log_failed(const platform::Error& error);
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
  explicit VZKRouterOf(std::vector<AcceptorHandle> acceptors, Decoder decoder = codec_decoder())
      : shared_(std::make_shared<Shared>(Shared{std::move(acceptors), std::move(decoder), {}})) {}

  // Takes the sender's turn in arrival order, then decodes and routes in a task of its own.
  // Always succeeds: failures are logged there.
  platform::Awaitable<actask::HandleResult<VZKRouterOf>> handle(transport_provider::ReceiveTransportMessage message) {
    auto turn = shared_->gates.enter(message.sender);
    auto span = platform::tracing::enabled(platform::tracing::Level::Info) ? detail::handling_span(actask::id(*this))
                                                                          : nullptr;
    auto work = route(shared_, std::move(turn), std::move(message.sender), std::move(message.payload));
    actask::spawn_raw(platform::in_span(std::move(span), std::move(work))).detach();
    co_return actask::HandleResult<VZKRouterOf>{};
  }

  [[nodiscard]] const detail::SenderGates& gates() const { return shared_->gates; }

 private:
  struct Shared {
    std::vector<AcceptorHandle> acceptors;
    Decoder decoder;
    detail::SenderGates gates;
  };

  static platform::Awaitable<void> route(std::shared_ptr<Shared> shared, detail::SenderGates::Turn turn,
                                         basic_types::PartyId sender, std::vector<std::uint8_t> payload) {
    auto decoded = shared->decoder(payload);
    payload = {};
    // Even a message that failed waits its turn, so that the sender's later messages stay behind
    // the earlier ones.
    auto waiting = turn.wait();
    co_await std::move(waiting);
    if (!decoded) {
      detail::log_failed(decoded.error());
      co_return;
    }
    auto offering = offer(shared, std::move(sender), std::move(*decoded));
    auto routed = co_await std::move(offering);
    if (!routed) detail::log_failed(routed.error());
  }

  static platform::Awaitable<platform::Result<void>> offer(std::shared_ptr<Shared> shared, basic_types::PartyId sender,
                                                           M message) {
    detail::log_received(sender, detail::render(message));
    Inbound inbound(std::move(sender), std::move(message));
    for (const auto& acceptor : shared->acceptors) {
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

  // Spawns the router; its sender is what feeds it. Needs a current runtime.
  actask::TaskHandler<Router> build(typename Router::Decoder decoder = Router::codec_decoder()) && {
    return actask::rt::create_spawn<Router>(capacity_, [&](const actask::TaskHandler<Router>&) {
      return Router(std::move(acceptors_), std::move(decoder));
    });
  }

 private:
  std::vector<typename Router::AcceptorHandle> acceptors_;
  std::size_t capacity_;
};

// The client's router, over the application envelope.
using VZKRouter = VZKRouterOf<TransportMessage>;
using VZKRouterBuilder = VZKRouterBuilderOf<TransportMessage>;

}  // namespace vzk_runtime::router
