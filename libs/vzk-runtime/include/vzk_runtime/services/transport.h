#pragma once

// Sends application messages to parties through the transport actor: each message is encoded with
// the message codec and delivered as a retried request that completes when the node acknowledged
// it or the transport gave up.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "encoding/codec.h"
#include "platform/asio.h"
#include "platform/oneshot.h"
#include "platform/result.h"
#include "transport_provider/send_transport_message.h"
#include "vzk_runtime/services/transport_error.h"

namespace vzk_runtime {
// The application envelope; only its name is needed here (vzk_runtime/messages.h defines it).
struct TransportMessage;
}  // namespace vzk_runtime

namespace vzk_runtime::services::transport {

inline constexpr const char* kTransportTarget = "vzk_runtime::services::transport";

using SendResult = platform::Result<void, TransportError>;

// Starts every send as a task of its own (all before any is awaited, each in the span current
// now), then joins them in list order: the first failure in list order is the result, and the
// sends not yet joined are cancelled. A task that ended abnormally fails with "join error".
platform::Awaitable<SendResult> join_in_list_order(std::vector<platform::Awaitable<SendResult>> sends);

namespace detail {
void log_sending(const basic_types::PartyId& party, const std::string& rendering);

template <class M>
std::string render(const M& message) {
  if constexpr (requires { to_string(message); }) {
    return std::string(to_string(message));
  } else {
    return std::string(message.to_string());
  }
}
}  // namespace detail

// The service over messages of type M (the application envelope), shared by handle.
template <class M>
class TransportServiceOf {
 public:
  using Message = M;
  using Delivery = std::pair<basic_types::PartyId, M>;

  virtual ~TransportServiceOf() = default;
  virtual platform::Awaitable<SendResult> send_many(std::vector<Delivery> messages) = 0;
  virtual platform::Awaitable<SendResult> send_one(basic_types::PartyId party, const M& message) = 0;
};

// Over the transport actor T, which answers `SendTransportMessage` as a retried request.
template <class T, class M>
class DefaultTransportServiceOf final : public TransportServiceOf<M> {
 public:
  using Delivery = typename TransportServiceOf<M>::Delivery;

  explicit DefaultTransportServiceOf(actask::TaskSender<T> sender)
      : shared_(std::make_shared<Shared>(std::move(sender))) {}

  platform::Awaitable<SendResult> send_one(basic_types::PartyId party, const M& message) override {
    return send(shared_, std::move(party), message);
  }

  platform::Awaitable<SendResult> send_many(std::vector<Delivery> messages) override {
    std::vector<platform::Awaitable<SendResult>> sends;
    sends.reserve(messages.size());
    for (auto& [party, message] : messages) sends.push_back(send(shared_, std::move(party), std::move(message)));
    return join_in_list_order(std::move(sends));
  }

 private:
  // Every send goes through one producer end of the transport's queue, so that the queue's
  // bound holds however many sends run at once.
  struct Shared {
    explicit Shared(actask::TaskSender<T> s) : sender(std::move(s)) {}
    std::mutex mutex;
    actask::TaskSender<T> sender;
    encoding::MessageCodec codec;
  };

  // One delivery: logged, encoded, then handed to the transport and awaited.
  static platform::Awaitable<SendResult> send(std::shared_ptr<Shared> shared, basic_types::PartyId party, M message) {
    detail::log_sending(party, detail::render(message));
    auto encoded = shared->codec.encode(message);
    if (!encoded) co_return platform::fail(TransportError(encoded.error().to_string()));
    transport_provider::SendTransportMessage request{std::move(party), std::move(*encoded), std::nullopt};
    platform::Result<platform::oneshot::Receiver<transport_provider::SendTransportMessage::Response>, actask::SendError>
        queued;
    {
      std::lock_guard lock(shared->mutex);
      queued = shared->sender.envelope_sender().send_with_response_retry(0, std::move(request),
                                                                         actask::CallerLocation::current());
    }
    if (!queued) co_return platform::fail(TransportError(queued.error().to_string()));
    auto answer = co_await queued->recv();
    if (!answer) co_return platform::fail(TransportError(actask::RequestError::dropped_reply().to_string()));
    if (!*answer) co_return platform::fail(TransportError(answer->error().to_string()));
    co_return SendResult{};
  }

  std::shared_ptr<Shared> shared_;
};

// The client's service, over the application envelope.
using TransportService = TransportServiceOf<TransportMessage>;
template <class T>
using DefaultTransportService = DefaultTransportServiceOf<T, TransportMessage>;

}  // namespace vzk_runtime::services::transport
