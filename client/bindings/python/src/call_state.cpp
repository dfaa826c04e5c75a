/*
 * Counts running deliveries so that shutdown can refuse new ones and wait for the rest, and lets a
 * call be cancelled before or after its body is attached: whichever of attach and cancel comes
 * second does the abort.
 */
#include "python_bindings/call_state.h"

#include <utility>

namespace python_bindings {

// Pair each true result with one end(), and never call end() after false, or active_ loses count
// and shut_down misjudges when deliveries are done.
bool DeliveryGate::begin() {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return false;
  ++active_;
  return true;
}

void DeliveryGate::end() {
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  idle_.notify_all();
}

bool DeliveryGate::shut_down(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  // False means deliveries were still active at the limit; the gate stays closed either way.
  return idle_.wait_for(lock, limit, [this] { return active_ == 0; });
}

bool DeliveryGate::shutting_down() {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

DeliveryGate& DeliveryGate::process() {
  // Leaked: workers may still consult it while static destructors run.
  static auto* gate = new DeliveryGate();
  return *gate;
}

void CallCore::attach(platform::AbortHandle body) {
  bool drop;
  {
    std::lock_guard lock(mutex_);
    drop = cancelled_;
    body_ = body;
    attached_ = true;
  }
  if (drop) body.abort();
}

bool CallCore::cancel() {
  platform::AbortHandle body;
  bool attached;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    cancelled_ = true;
    body = body_;
    attached = attached_;
  }
  if (attached) body.abort();
  return true;
}

bool CallCore::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace python_bindings
