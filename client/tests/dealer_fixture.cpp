/*
 * Records each outgoing message, then loops the client's own dealer messages back into the
 * routing. A send is recorded before it may be held, so wait_deliveries can confirm that a sender
 * has arrived while release_held has yet to let it go on. The mutex guards the record and the held
 * senders.
 */
#include "dealer_fixture.h"

namespace client_test {

platform::Result<TransportMessage, encoding::codec::DecodeError> decode_transport(
    std::span<const std::uint8_t> bytes) {
  return encoding::MessageCodec{}.decode<TransportMessage>(bytes);
}

platform::Awaitable<SendResult> RecordingTransport::send_many(std::vector<Delivery> messages) {
  std::optional<platform::oneshot::Receiver<bool>> hold;
  {
    // The lock ends before the first co_await: a coroutine may resume on another thread, and a
    // std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(mutex_);
    for (const auto& d : messages) deliveries_.push_back(d);
    if (holding_) {
      auto [tx, rx] = platform::oneshot::channel<bool>();
      held_.push_back(std::move(tx));
      hold.emplace(std::move(rx));
    }
  }
  changed_.notify_all();
  if (hold) (void)co_await hold->recv();
  for (auto& [party, message] : messages) {
    if (party != client_party() || !routing_) continue;
    if (const auto* dealer = message.get_if<TransportMessage::Dealer>()) {
      co_await routing_->handle(PartyMessage<vzk_runtime::DealerManagerMessage>(party, *dealer));
    }
  }
  co_return SendResult{};
}

platform::Awaitable<SendResult> RecordingTransport::send_one(PartyId party, const TransportMessage& message) {
  std::vector<Delivery> one;
  one.emplace_back(std::move(party), message);
  co_return co_await send_many(std::move(one));
}

void RecordingTransport::release_held() {
  std::vector<platform::oneshot::Sender<bool>> held;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the sends run unlocked. Holding stays on for later sends until
    // hold_sends(false).
    held.swap(held_);
  }
  for (auto& tx : held) (void)std::move(tx).send(true);
}

std::vector<RecordingTransport::Delivery> RecordingTransport::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

bool RecordingTransport::wait_deliveries(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kBound, [&] { return deliveries_.size() >= n; });
}

std::vector<Bytes> RecordingTransport::bytes_to(const PartyId& party) const {
  std::vector<Bytes> out;
  encoding::MessageCodec codec;
  // Iterates over a copy, so encoding runs without the lock.
  for (const auto& [to, message] : deliveries()) {
    if (to == party) out.push_back(codec.encode(message).value());
  }
  return out;
}

}  // namespace client_test
