#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "actask/caller_location.h"
#include "actask/envelope.h"
#include "actask/spawn.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/move_only_function.h"
#include "platform/result.h"

namespace actask {

// Sent to the watched actor: a time-out was reached and it is to end its work.
struct ActorTimedOut {};
// From the watched actor: restart the idle clock. `at` is when the progress was made (the
// handle stamps it as it sends); without it, the watchdog takes the time it handles the message.
// A stamp keeps a busy watchdog queue from pushing the time-out later than it should be.
struct ActorProgressed {
  std::optional<platform::Clock::TimePoint> at;
};
// From the watched actor: suspend every check.
struct Pause {};
// From the watched actor: restart the idle clock and resume the checks (`at` as above).
struct Resume {
  std::optional<platform::Clock::TimePoint> at;
};

inline constexpr const char* kWatchdogTarget = "actask::watchdog";
inline constexpr std::size_t kWatchdogQueueCapacity = 10;

namespace watchdog_detail {
using Duration = platform::Clock::Duration;

inline constexpr Duration kDefaultTickFloor = std::chrono::seconds(5);

// Checks the two time-outs and gives the tick interval: a tenth of the idle time-out (else of the
// completion one), never below `floor`, so short time-outs do not make the watchdog spin.
platform::Result<Duration, platform::Error> tick_interval(const std::optional<Duration>& idle,
                                                         const std::optional<Duration>& completion,
                                                         Duration floor = kDefaultTickFloor);

// A duration as seconds with the fraction trimmed, e.g. "60.0042s" or "15s".
std::string duration_text(Duration d);

// The clock of the current runtime, or the system clock outside any runtime.
platform::Clock& current_clock();
}  // namespace watchdog_detail

// Defined with the watchdog's run, in the library; only the run needs it whole.
struct AcTaskIntervalRunner;

class WatchdogHandle;

// Tells the watched actor to stop once it has made no progress for the idle time-out, or has not
// finished within the completion time-out. It never stops the actor itself. It reaches the actor
// only through the notice, so one watchdog type, whose run is compiled once in the library, serves
// every watched actor type.
class Watchdog {
 public:
  using Error = platform::Error;
  using Duration = platform::Clock::Duration;
  using Runner = AcTaskIntervalRunner;
  // Offers the watched actor an ActorTimedOut sent from `location`, without waiting; true when its
  // queue took it.
  using Notice = platform::MoveOnlyFunction<bool(const CallerLocation& location)>;
  // A due check first takes the reports already queued (at most a full queue), so that an actor
  // is never timed out on progress it reported before the check.
  static constexpr std::size_t kMessagesBeforeTick = kWatchdogQueueCapacity;

  // The notice through the watched actor's queue; T must handle ActorTimedOut.
  template <class T>
  static Notice notice_to(TaskSender<T> actor_sender) {
    return [sender = std::move(actor_sender)](const CallerLocation& location) mutable {
      return sender.envelope_sender().send(ActorTimedOut{}, location).has_value();
    };
  }

  // Fails on time-outs that `watchdog_detail::tick_interval` refuses, or without a notice.
  static platform::Result<Watchdog, platform::Error> create(Notice notice, std::optional<Duration> idle_timeout,
                                                            std::optional<Duration> completion_timeout,
                                                            Duration tick_floor = watchdog_detail::kDefaultTickFloor);

  template <class T>
  static platform::Result<Watchdog, platform::Error> create(TaskSender<T> actor_sender,
                                                            std::optional<Duration> idle_timeout,
                                                            std::optional<Duration> completion_timeout,
                                                            Duration tick_floor = watchdog_detail::kDefaultTickFloor) {
    auto dog = create(notice_to(std::move(actor_sender)), idle_timeout, completion_timeout, tick_floor);
    if (dog) dog->template watches<T>();
    return dog;
  }

  Watchdog(Watchdog&&) noexcept;
  Watchdog& operator=(Watchdog&&) noexcept;
  ~Watchdog();

  platform::Awaitable<platform::Result<void, Error>> start();

  [[nodiscard]] Duration get_interval() const { return interval_; }

  platform::Awaitable<platform::Result<void, Error>> run_interval();

  platform::Awaitable<HandleResult<Watchdog>> handle(ActorProgressed progressed);
  platform::Awaitable<HandleResult<Watchdog>> handle(Pause);
  platform::Awaitable<HandleResult<Watchdog>> handle(Resume resumed);

  [[nodiscard]] bool paused() const { return paused_; }

  // The run loop's metric label: "Watchdog<" and the watched actor type's long name, so that each
  // watched type counts apart; "Watchdog" for a watchdog built from a bare notice.
  [[nodiscard]] const std::string& task_type() const { return task_type_; }
  template <class T>
  void watches() {
    task_type_ = "Watchdog<" + util::type_name_long<T>() + ">";
  }

  // Runs the watchdog as an actor of its own (queue of 10); the handle is its only holder, so
  // releasing the handle ends it. Needs a current runtime.
  WatchdogHandle spawn() &&;

 private:
  Watchdog(Notice notice, Duration interval, std::optional<Duration> idle, std::optional<Duration> completion,
           platform::Clock& clock);

  // Never moves the idle start back: a stamp older than a progress already counted is ignored.
  void restart_idle(const std::optional<platform::Clock::TimePoint>& at);
  void check();
  // A refused notice is dropped: the next tick offers it again while the condition holds.
  void stop_actor();

  Duration interval_;
  platform::Clock::TimePoint created_at_;
  platform::Clock::TimePoint last_progress_;
  std::optional<Duration> idle_timeout_;
  std::optional<Duration> completion_timeout_;
  Notice notice_;
  platform::Clock* clock_;
  bool paused_ = false;
  std::string task_type_ = "Watchdog";
};

// Collects the time-outs of a watchdog; at least one is required.
struct WatchdogBuilder {
  using Duration = platform::Clock::Duration;
  std::optional<Duration> idle;
  std::optional<Duration> completion;
  // The least tick interval; a cluster on loopback with shortened time-outs lowers it.
  Duration floor = watchdog_detail::kDefaultTickFloor;

  [[nodiscard]] WatchdogBuilder idle_timeout(Duration d) && {
    idle = d;
    return std::move(*this);
  }
  [[nodiscard]] WatchdogBuilder completion_timeout(Duration d) && {
    completion = d;
    return std::move(*this);
  }

  [[nodiscard]] WatchdogBuilder tick_floor(Duration d) && {
    floor = d;
    return std::move(*this);
  }

  // T must handle ActorTimedOut.
  template <class T>
  platform::Result<Watchdog, platform::Error> build(TaskSender<T> actor_sender) && {
    auto dog = Watchdog::create(Watchdog::notice_to(std::move(actor_sender)), idle, completion, floor);
    if (dog) dog->template watches<T>();
    return dog;
  }
};

}  // namespace actask

ACTASK_EXTERN_SPAWN(actask::Watchdog);

#include "actask/watchdog_handle.h"  // completes Watchdog::spawn
