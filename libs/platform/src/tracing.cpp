/*
 * Hands events to one process-wide recorder and tracks a current span per thread. SpanGuard swaps
 * the thread's span and puts the previous one back, so guards must end on their own thread in
 * reverse order of creation.
 */
#include "platform/tracing.h"

#include <mutex>

namespace platform::tracing {

namespace detail {
constexpr int kNothingEnabled = 100;
std::atomic<int> g_min_level{kNothingEnabled};
}  // namespace detail

namespace {

std::mutex& recorder_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: spans may be recorded on threads that outlive static destruction.
std::shared_ptr<Recorder>& recorder_slot() {
  static auto* const slot = new std::shared_ptr<Recorder>();
  return *slot;
}

thread_local SpanRef t_current_span;

}  // namespace

std::string_view to_string(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "UNKNOWN";
}

std::shared_ptr<Recorder> set_recorder(std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(recorder_mutex());
  auto previous = std::move(recorder_slot());
  recorder_slot() = std::move(recorder);
  // min_level() runs with the mutex held, so a recorder must not call emit or set_recorder from
  // it.
  detail::g_min_level.store(recorder_slot() ? static_cast<int>(recorder_slot()->min_level())
                                            : detail::kNothingEnabled,
                            std::memory_order_relaxed);
  return previous;
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  // This copy keeps the recorder alive if set_recorder replaces it meanwhile, and lets record()
  // run outside the mutex, so a recorder may itself emit.
  std::shared_ptr<Recorder> recorder;
  {
    std::lock_guard lock(recorder_mutex());
    recorder = recorder_slot();
  }
  if (!recorder || level < recorder->min_level()) return;
  recorder->record(Event{level, std::string(target), std::move(message), std::move(fields), t_current_span});
}

SpanRef current_span() { return t_current_span; }

SpanGuard::SpanGuard(SpanRef span) : previous_(std::move(t_current_span)) { t_current_span = std::move(span); }

SpanGuard::~SpanGuard() { t_current_span = std::move(previous_); }

SpanRef make_span(std::string name, std::vector<Field> fields) {
  // Captures the span current at creation; the new one becomes current only through a SpanGuard.
  return std::make_shared<const SpanData>(SpanData{std::move(name), std::move(fields), t_current_span});
}

}  // namespace platform::tracing
