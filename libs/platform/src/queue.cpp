/*
 * Keeps a queue's shared state: producers held back, senders left and whom to wake. Held producers
 * are let go in order, one for each later take.
 */
#include "platform/queue.h"

namespace platform::queue::detail {

void Core::observe(std::uint64_t now) {
  taken_seen = now;
  while (!held_back.empty()) {
    // With settled 3, a front held since 5 and now 6, settled goes to 5, then 6, and one producer
    // is freed; the next one waits.
    settled = std::max(settled, held_back.front().since);
    if (settled >= now) break;
    ++settled;
    held_back.front().slot->held_back = false;
    held_back.pop_front();
  }
}

void Core::hold_back(ProducerSlot* slot) {
  slot->held_back = true;
  held_back.push_back(Held{slot, taken_seen});
}

void Core::forget(ProducerSlot* slot) {
  std::erase_if(held_back, [slot](const Held& h) { return h.slot == slot; });
  slot->held_back = false;
}

void Core::wake_consumer() {
  item_or_end.notify_all();
  std::optional<Notifier> w;
  {
    std::lock_guard lock(mutex);
    consumer_parked = false;
    // Copied so that notify runs without the lock.
    w = watcher;
  }
  if (w) w->notify();
}

void Core::attach_sender() {
  std::lock_guard lock(mutex);
  ++senders;
}

void Core::detach_sender(ProducerSlot* slot) {
  bool last;
  {
    std::lock_guard lock(mutex);
    if (slot->held_back) {
      catch_up();  // takes made before now may have let it go already
      forget(slot);
    }
    last = --senders == 0;
  }
  if (last) wake_consumer();
}

bool Core::receiver_gone() {
  std::lock_guard lock(mutex);
  return !receiver_alive;
}

// No more takes will come to free the held producers, so all are let go here.
void Core::close_locked() {
  receiver_alive = false;
  for (auto& h : held_back) h.slot->held_back = false;
  held_back.clear();
}

void Core::set_watcher(Notifier n) {
  std::lock_guard lock(mutex);
  watcher = std::move(n);
}

bool Core::no_senders() {
  std::lock_guard lock(mutex);
  return senders == 0;
}

}  // namespace platform::queue::detail
