#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tracing.h"

namespace testing::support {

// Records every event at or above its level, for tests to inspect.
class CapturingRecorder : public platform::tracing::Recorder {
 public:
  explicit CapturingRecorder(platform::tracing::Level min_level = platform::tracing::Level::Debug)
      : min_level_(min_level) {}

  [[nodiscard]] platform::tracing::Level min_level() const override { return min_level_; }
  void record(const platform::tracing::Event& event) override;

  [[nodiscard]] std::vector<platform::tracing::Event> events() const;
  // Events of one level whose target equals `target` (any target when empty).
  [[nodiscard]] std::vector<platform::tracing::Event> events(platform::tracing::Level level,
                                                             const std::string& target = {}) const;
  void clear();

 private:
  platform::tracing::Level min_level_;
  mutable std::mutex mutex_;
  std::vector<platform::tracing::Event> events_;
};

// Installs a capturing recorder for the scope's lifetime and restores the previous recorder after.
class ScopedCapture {
 public:
  explicit ScopedCapture(platform::tracing::Level min_level = platform::tracing::Level::Debug);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CapturingRecorder& recorder() { return *recorder_; }
  CapturingRecorder* operator->() { return recorder_.get(); }

 private:
  std::shared_ptr<CapturingRecorder> recorder_;
  std::shared_ptr<platform::tracing::Recorder> previous_;
};

}  // namespace testing::support
