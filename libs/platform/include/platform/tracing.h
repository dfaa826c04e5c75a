#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Structured diagnostics: events with a level, a target, a message and named fields, inside spans.
// Nothing is recorded unless a recorder is installed; a disabled level costs one relaxed load.
namespace platform::tracing {

enum class Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

std::string_view to_string(Level level);

struct Field {
  std::string name;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};

// A span: a named scope with fields and the span it was opened in. Shared so that it can travel
// with work handed to another task or thread and be made current there.
struct SpanData {
  std::string name;
  std::vector<Field> fields;
  std::shared_ptr<const SpanData> parent;
};
using SpanRef = std::shared_ptr<const SpanData>;

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  SpanRef span;  // the span current where the event was recorded, or null
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // The least level this recorder wants; events below it are never built.
  [[nodiscard]] virtual Level min_level() const = 0;
  virtual void record(const Event& event) = 0;
};

namespace detail {
// Least enabled level as an int, or a value above every level when no recorder is installed.
extern std::atomic<int> g_min_level;
}  // namespace detail

// Installs the process-wide recorder (null removes it). Returns the previous one.
std::shared_ptr<Recorder> set_recorder(std::shared_ptr<Recorder> recorder);

[[nodiscard]] inline bool enabled(Level level) {
  return static_cast<int>(level) >= detail::g_min_level.load(std::memory_order_relaxed);
}

// Records an event if a recorder wants its level. Prefer the TAVRIX_* macros, which skip
// building the message and fields when the level is disabled.
void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

// The span current on this thread, or null.
[[nodiscard]] SpanRef current_span();

// Makes a span current on this thread for the guard's lifetime, then restores the previous one.
class SpanGuard {
 public:
  explicit SpanGuard(SpanRef span);
  ~SpanGuard();
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;

 private:
  SpanRef previous_;
};

// Creates a span whose parent is the current span.
[[nodiscard]] SpanRef make_span(std::string name, std::vector<Field> fields = {});

template <class T>
Field field(std::string name, const T& value) {
  return Field{std::move(name), fmt::format("{}", value)};
}

}  // namespace platform::tracing

// TAVRIX_EVENT(level, target, {fields...}, "format", args...)
#define TAVRIX_EVENT(level_, target_, fields_, ...)                                              \
  do {                                                                                           \
    if (::platform::tracing::enabled(level_)) {                                                  \
      ::platform::tracing::emit(level_, target_, ::fmt::format(__VA_ARGS__),                     \
                                std::vector<::platform::tracing::Field> fields_);                \
    }                                                                                            \
  } while (0)

#define TAVRIX_DEBUG(target_, ...) TAVRIX_EVENT(::platform::tracing::Level::Debug, target_, {}, __VA_ARGS__)
#define TAVRIX_INFO(target_, ...) TAVRIX_EVENT(::platform::tracing::Level::Info, target_, {}, __VA_ARGS__)
#define TAVRIX_WARN(target_, ...) TAVRIX_EVENT(::platform::tracing::Level::Warn, target_, {}, __VA_ARGS__)
#define TAVRIX_ERROR(target_, ...) TAVRIX_EVENT(::platform::tracing::Level::Error, target_, {}, __VA_ARGS__)
