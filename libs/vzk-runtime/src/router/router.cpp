/*
 * Keeps one lane of waiting messages per sender and measures each against the same limit. A lane
 * opens with the sender's first push, is emptied in batches by take, and closes when take finds
 * nothing pending or when abandon drops it. The batch last taken counts against the limit until
 * the next take, which also wakes the coroutines suspended in wait_room. One mutex guards the
 * lanes. push does not check the limit itself; full, report_full and wait_room do.
 */
#include "vzk_runtime/router/router.h"

#include "platform/tracing.h"
#include "vzk_runtime/messages.h"

namespace vzk_runtime::router::detail {

platform::Awaitable<void> SenderLanes::wait_room(const basic_types::PartyId& sender) {
  for (;;) {
    // The epoch is read before the check, so room freed between the check and the wait counts as a
    // change since `seen` and the wake-up is not lost.
    const auto seen = room_.epoch();
    if (!full(sender)) co_return;
    co_await room_.wait_change(seen);
  }
}

bool SenderLanes::full(const basic_types::PartyId& sender) const {
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(sender);
  // With a limit of 4, a batch of 3 taken and 1 message pending fill the lane. A sender without a
  // lane has room.
  return found != lanes_.end() && found->second.pending.size() + found->second.taken >= limit_;
}

// True only for the first call that finds the lane full; the mark is cleared by a later take whose
// batch is below the limit.
bool SenderLanes::report_full(const basic_types::PartyId& sender) {
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(sender);
  if (found == lanes_.end()) return false;
  auto& lane = found->second;
  if (lane.reported || lane.pending.size() + lane.taken < limit_) return false;
  lane.reported = true;
  return true;
}

bool SenderLanes::push(const basic_types::PartyId& sender, Pending item) {
  std::lock_guard lock(mutex_);
  auto [lane, fresh] = lanes_.try_emplace(sender);
  lane->second.pending.push_back(std::move(item));
  // True when this push opened the lane, false when it joined an existing one.
  return fresh;
}

std::deque<Pending> SenderLanes::take(const basic_types::PartyId& sender) {
  std::deque<Pending> out;
  {
    std::lock_guard lock(mutex_);
    auto found = lanes_.find(sender);
    if (found == lanes_.end()) return out;
    // The lane stays in the map after a non-empty batch, and only a take that finds nothing
    // pending closes it, so the next push reports a fresh lane.
    if (found->second.pending.empty()) {
      lanes_.erase(found);
    } else {
      out.swap(found->second.pending);
      found->second.taken = out.size();
      if (out.size() < limit_) found->second.reported = false;
    }
  }
  room_.notify_all();
  return out;
}

void SenderLanes::abandon(const basic_types::PartyId& sender) {
  // Declared before the lock, so the dropped messages are destroyed after the mutex is released.
  std::deque<Pending> dropped;
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(sender);
  if (found == lanes_.end()) return;
  dropped.swap(found->second.pending);
  lanes_.erase(found);
  room_.notify_all();
}

std::size_t SenderLanes::open_senders() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void log_received(const basic_types::PartyId& sender, const std::string& rendering) {
  TAVRIX_INFO(kTransportHandlerTarget, "Received message from {}: {}", sender.to_base58(), rendering);
}

void log_lane_full(const basic_types::PartyId& sender, bool counted) {
  if (counted) {
    TAVRIX_WARN(kTransportHandlerTarget,
                "Sender {} has a full queue of messages waiting to be handed over; its transport holds back the rest",
                sender.to_base58());
  } else {
    TAVRIX_WARN(kTransportHandlerTarget,
                "Sender {} has a full queue of messages waiting to be handed over; taking no more until one is",
                sender.to_base58());
  }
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

template void actask::rt::spawn<vzk_runtime::router::VZKRouter>(
    actask::TaskHandlerReceiver<vzk_runtime::router::VZKRouter> receiver, vzk_runtime::router::VZKRouter actor);
