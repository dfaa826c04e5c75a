#include "vzk_runtime/router/router.h"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/oneshot.h"
#include "platform/tracing.h"

namespace vzk_runtime::router::detail {

namespace {
struct Latest {
  std::uint64_t number;
  // Closes when the latest message of the sender has been dealt with.
  platform::oneshot::Receiver<bool> done;
};
}  // namespace

struct SenderGates::Impl {
  mutable std::mutex mutex;
  std::uint64_t next = 0;
  std::unordered_map<basic_types::PartyId, Latest> latest;
};

struct SenderGates::Turn::State {
  std::shared_ptr<SenderGates::Impl> gates;
  basic_types::PartyId sender;
  std::uint64_t number;
  std::optional<platform::oneshot::Receiver<bool>> previous;
  platform::oneshot::Sender<bool> done;
};

SenderGates::SenderGates() : impl_(std::make_shared<Impl>()) {}

SenderGates::Turn SenderGates::enter(const basic_types::PartyId& sender) {
  auto [tx, rx] = platform::oneshot::channel<bool>();
  auto state = std::make_unique<Turn::State>();
  state->gates = impl_;
  state->sender = sender;
  state->done = std::move(tx);
  std::lock_guard lock(impl_->mutex);
  state->number = impl_->next++;
  auto found = impl_->latest.find(sender);
  if (found != impl_->latest.end()) {
    state->previous.emplace(std::move(found->second.done));
    found->second = Latest{state->number, std::move(rx)};
  } else {
    impl_->latest.emplace(sender, Latest{state->number, std::move(rx)});
  }
  return Turn(std::move(state));
}

std::size_t SenderGates::open_senders() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->latest.size();
}

SenderGates::Turn::Turn(std::unique_ptr<State> state) : state_(std::move(state)) {}
SenderGates::Turn::Turn(Turn&&) noexcept = default;

SenderGates::Turn::~Turn() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->gates->mutex);
    auto found = state_->gates->latest.find(state_->sender);
    // Nobody came after this message: the sender has nothing under way.
    if (found != state_->gates->latest.end() && found->second.number == state_->number) {
      state_->gates->latest.erase(found);
    }
  }
  // Releasing the sending end opens the gate of the sender's next message.
}

platform::Awaitable<void> SenderGates::Turn::wait() {
  if (!state_ || !state_->previous) co_return;
  auto previous = std::move(*state_->previous);
  state_->previous.reset();
  (void)co_await previous.recv();
}

void log_received(const basic_types::PartyId& sender, const std::string& rendering) {
  TAVRIX_INFO(kTransportHandlerTarget, "Received message from {}: {}", sender.to_base58(), rendering);
}

void log_failed(const platform::Error& error) {
  TAVRIX_WARN(kTransportHandlerTarget, "Failed to process message: {}", error.to_string_chain());
}

platform::tracing::SpanRef handling_span(const std::string& router_id) {
  // A root of its own: not nested under whatever span was current.
  return std::make_shared<const platform::tracing::SpanData>(platform::tracing::SpanData{
      "runtime.handle.transport_message", {platform::tracing::field("self", router_id)}, nullptr});
}

}  // namespace vzk_runtime::router::detail
