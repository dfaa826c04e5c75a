/*
 * Keeps copies of traced events in memory under one mutex and, for a scope's lifetime, routes
 * tracing to such a store.
 */
#include "testing/capturing_recorder.h"

namespace testing::support {

void CapturingRecorder::record(const platform::tracing::Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<platform::tracing::Event> CapturingRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// An empty target matches every target; the level must match exactly, so more severe events are
// left out.
std::vector<platform::tracing::Event> CapturingRecorder::events(platform::tracing::Level level,
                                                                const std::string& target) const {
  std::lock_guard lock(mutex_);
  std::vector<platform::tracing::Event> out;
  for (const auto& e : events_) {
    if (e.level == level && (target.empty() || e.target == target)) out.push_back(e);
  }
  return out;
}

void CapturingRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// recorder_ must exist before previous_ is initialised, since that step installs it and keeps the
// recorder it replaces.
ScopedCapture::ScopedCapture(platform::tracing::Level min_level)
    : recorder_(std::make_shared<CapturingRecorder>(min_level)),
      previous_(platform::tracing::set_recorder(recorder_)) {}

ScopedCapture::~ScopedCapture() { platform::tracing::set_recorder(previous_); }

}  // namespace testing::support
