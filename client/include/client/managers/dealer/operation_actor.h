#pragma once

// What every operation actor shares: its watchdog, started (and paused where the actor asks) by
// the start hook; the bound on the wait for the nodes' first state-machine message; the handling
// of the parties' results (sender rule, the action framework, progress); and the actor's own
// outcome (a failure it detects, a time-out), which answers the caller here, in the actor, and is
// sent to the nodes. No queue lies between an own outcome and the caller: a full queue could drop
// it, and the caller would wait for ever.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "actask/caller_location.h"
#include "actask/runtime.h"
#include "actask/task_sender.h"
#include "actask/watchdog.h"
#include "actask/watchdog_handle.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "client/fault_filter.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task_tracker.h"
#include "vzk_runtime/actions/action_result.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/services/transport.h"

namespace client::operation_actor {

inline constexpr const char* kOperationActorTarget = "client::operation_actor";

using Duration = platform::Clock::Duration;

// The failure of an operation whose state machine could not be made.
inline constexpr std::string_view kFactoryNotInitialized = "factory not initialized";

// Delivered by the start bound: the operation's time-out has passed since the start hook.
struct StartBoundElapsed {};

struct WatchdogSetting {
  enum class Kind : std::uint8_t { Idle, Completion };
  Kind kind = Kind::Idle;
  Duration timeout{};
  // Paused right after it is spawned; the actor resumes it.
  bool paused = false;
  Duration tick_floor = actask::watchdog_detail::kDefaultTickFloor;
  // The watchdog-failure log line, with "{}" for the error.
  std::string_view failure_text = "Failed to spawn watchdog: {}";
};

// Results are taken from a party of the action, from the client itself (its own reports), and
// from the empty party id (a local scheduling failure).
bool accepts_result_from(const basic_types::PartyId& sender, const basic_types::PartyId& own_party,
                         std::span<const basic_types::PartyId> parties);
bool is_party_of(const basic_types::PartyId& sender, std::span<const basic_types::PartyId> parties);

namespace detail {
void log_watchdog_failed(std::string_view failure_text, const std::string& error);
void log_unexpected_party(const basic_types::PartyId& party);
void log_timed_out(const std::string& actor);
void log_start_bound(const std::string& actor);
void log_late_message(const std::string& actor, const basic_types::PartyId& party);
void log_repeated_message(const std::string& actor, const basic_types::PartyId& party);
// Sends `deliveries` and logs a failure naming `actor`.
platform::Awaitable<void> send_in_background(
    std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
    std::vector<vzk_runtime::actions::report::Delivery> deliveries, std::string actor);
}  // namespace detail

// The start bound's notice, first after `after`, then again every `every` until the bound is
// ended: a notice refused by a full queue is offered again, as the watchdog offers its own.
// `ended` is set before the bound's task is aborted: an abort that lands while the task is between
// two sleeps would be missed by the next one.
template <class T>
platform::Awaitable<void> deliver_after(actask::TaskSender<T> sender, Duration after, Duration every,
                                        std::shared_ptr<std::atomic<bool>> ended) {
  co_await platform::sleep_for(after);
  while (!ended->load()) {
    if (!fault_filter::judge(fault_filter::Hop::StartBoundNotice).drop) {
      (void)sender.envelope_sender().send(StartBoundElapsed{}, actask::CallerLocation::current());
    }
    if (ended->load()) break;
    co_await platform::sleep_for(every);
  }
}

// The watchdog's notice through the actor's queue; a test's fault filter may lose it (the
// watchdog offers it again at its next tick, as after a full queue).
template <class T>
actask::Watchdog::Notice watchdog_notice(actask::TaskSender<T> sender) {
  return [inner = actask::Watchdog::notice_to(std::move(sender))](const actask::CallerLocation& location) mutable {
    if (fault_filter::judge(fault_filter::Hop::WatchdogNotice).drop) return true;
    return inner(location);
  };
}

// How often the start bound offers its notice again: a tenth of the bound, at least `floor`.
Duration start_bound_repeat(Duration bound, Duration floor);

// The state-machine messages an actor has taken, each with its sender. A node's transport may send
// a message again (a lost acknowledgement), and a node may resend one late: a copy equal to one
// already taken is ignored at any stage, and once the operation's values are dealt (or its outputs
// rebuilt) every further message is, so that a late copy cannot turn the operation into a failure.
// A different message from a sender already heard is still the machine's to refuse.
template <class M>
class StateMachineIntake {
 public:
  // Whether `message` from `party` goes to the machine; a copy is kept when it does.
  bool admit(const std::string& actor, const basic_types::PartyId& party, const M& message) {
    if (closed_) {
      detail::log_late_message(actor, party);
      return false;
    }
    for (const auto& [sender, taken] : taken_) {
      if (sender == party && taken == message) {
        detail::log_repeated_message(actor, party);
        return false;
      }
    }
    taken_.emplace_back(party, message);
    return true;
  }
  // The values are dealt: nothing more is taken, and the copies are let go.
  void close() {
    closed_ = true;
    taken_.clear();
    taken_.shrink_to_fit();
  }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  std::vector<std::pair<basic_types::PartyId, M>> taken_;
  bool closed_ = false;
};

// The frame, as a base of the actor type `Derived`, which also derives from the action
// framework's `Action` and its operation's contract (for `send_action_result`), and supplies
// `handler()`, `config()` (with `party_id` and `parties`) and `debug_string()`.
template <class Derived, class T, class E>
class OperationActorFrame {
 public:
  using ResultMessage = basic_types::PartyMessage<vzk_runtime::ActionResult<T, E>>;

  [[nodiscard]] bool has_watchdog() const { return !watchdog_.is_empty(); }
  [[nodiscard]] bool state_machine_message_accepted() const { return state_machine_accepted_; }

  // The actor's stop hook (found by the run loop through `Derived`): ends what the start hook
  // started. An actor with a stop hook of its own calls `stop_frame` from it.
  template <class D = Derived>
  platform::Awaitable<platform::Result<void, typename D::Error>> stop() {
    co_await stop_frame();
    co_return platform::Result<void, typename D::Error>{};
  }

 protected:
  // The start hook's work: the watchdog, then, for an actor whose watchdog waits paused for the
  // nodes' first message, the start bound of `start_bound` (the paused watchdog alone never fires).
  platform::Awaitable<void> start_frame(WatchdogSetting setting, std::optional<Duration> start_bound) {
    Derived& self = static_cast<Derived&>(*this);
    auto sender = self.handler().sender.clone();
    actask::WatchdogBuilder builder;
    builder = std::move(builder).tick_floor(setting.tick_floor);
    if (setting.kind == WatchdogSetting::Kind::Idle) {
      builder = std::move(builder).idle_timeout(setting.timeout);
    } else {
      builder = std::move(builder).completion_timeout(setting.timeout);
    }
    auto built = actask::Watchdog::create(watchdog_notice(sender.clone()), builder.idle, builder.completion, builder.floor);
    if (built) built->template watches<Derived>();
    if (!built) {
      detail::log_watchdog_failed(setting.failure_text, built.error().to_string());
    } else {
      watchdog_ = std::move(*built).spawn();
      if (setting.paused) co_await watchdog_.pause();
    }
    // Only actors that take the bound's notice can be given one.
    if constexpr (actask::Handles<Derived, StartBoundElapsed>) {
      if (start_bound) {
        const Duration every = start_bound_repeat(*start_bound, setting.tick_floor);
        start_bound_.emplace(actask::spawn_raw(deliver_after(std::move(sender), *start_bound, every, start_bound_ended_)));
      }
    }
  }

  // Ends the watchdog and the start bound and waits for both, so that neither is left waiting on
  // the clock or a queue once the actor is gone. The nodes' copies of an own outcome still on their
  // way are waited for too: the caller has its answer already, and they must not outlive the actor.
  platform::Awaitable<void> stop_frame() {
    co_await watchdog_.stop();
    co_await end_start_bound();
    co_await background_sends_.wait_idle();
  }

  // A party's result: the sender rule, the action framework, then progress to the watchdog.
  platform::Awaitable<void> handle_result(ResultMessage message) {
    Derived& self = static_cast<Derived&>(*this);
    const auto& config = self.config();
    if (!accepts_result_from(message.party, config.party_id, config.parties)) {
      detail::log_unexpected_party(message.party);
      co_return;
    }
    take_result(std::move(message));
    co_await watchdog_.report_progress();
  }

  // Hands a result to the action framework and notes whether it ended the action (an error, or
  // the success that meets the finish rule): the caller has then had its one answer.
  void take_result(ResultMessage message) {
    if (ended_) return;  // answered already: a later result changes nothing
    Derived& self = static_cast<Derived&>(*this);
    const bool failed = !message.message.result.has_value();
    self.process_action_result(std::move(message));
    if (failed || self.is_finished()) ended_ = true;
  }

  [[nodiscard]] bool action_ended() const { return ended_; }

  // The actor's own outcome (a failure it detects, a time-out, the success it reports itself):
  // the copy for the client itself is taken here at once, as if it had come back from the client's
  // own party, so that the caller's answer never waits on a queue; the nodes get theirs from a
  // background send, so that an unreachable node does not hold anything up for the transport's
  // whole retry time. Once the action has ended (the watchdog's time-out landing just after the
  // start bound's, a failure found while a time-out is being reported) nothing is reported again.
  platform::Awaitable<platform::Result<void>> report_own_outcome(platform::Result<T, E> outcome) {
    if (ended_) co_return platform::Result<void>{};
    Derived& self = static_cast<Derived&>(*this);
    const auto& own = self.config().party_id;
    auto deliveries = self.action_result_deliveries(outcome);
    // The first copy for the client's own party is this actor's (the dealer's, or for the result
    // side the result party's); another one, for the result side of the client's own computation,
    // still goes out.
    auto mine = std::find_if(deliveries.begin(), deliveries.end(),
                             [&](const auto& delivery) { return delivery.first == own; });
    const bool to_self = mine != deliveries.end();
    if (to_self) deliveries.erase(mine);
    if (!deliveries.empty()) {
      actask::spawn_raw(background_sends_.wrap(
                            detail::send_in_background(self.config().transport, std::move(deliveries), self.debug_string())))
          .detach();
    }
    if (to_self) take_result(ResultMessage(own, vzk_runtime::ActionResult<T, E>(std::move(outcome))));
    co_return platform::Result<void>{};
  }

  // Every notice is handled alike: the time-out answers the caller, ends the action and goes to
  // the nodes. A notice after the action has ended (its stop is on its way) does nothing.
  platform::Awaitable<void> handle_timed_out(E timed_out) {
    Derived& self = static_cast<Derived&>(*this);
    if (ended_) co_return;
    detail::log_timed_out(self.debug_string());
    auto sending = report_own_outcome(platform::fail(std::move(timed_out)));
    (void)co_await std::move(sending);
  }

  platform::Awaitable<void> handle_start_bound(E timed_out) {
    if (state_machine_accepted_) co_return;
    detail::log_start_bound(static_cast<Derived&>(*this).debug_string());
    co_await handle_timed_out(std::move(timed_out));
  }

  // Restarts the idle count without resuming a paused watchdog.
  platform::Awaitable<void> report_progress() { co_await watchdog_.report_progress(); }
  platform::Awaitable<void> resume_watchdog() { co_await watchdog_.resume(); }

  // An accepted state-machine message: the start bound no longer applies, the watchdog runs.
  platform::Awaitable<void> state_machine_message_taken() {
    state_machine_accepted_ = true;
    co_await end_start_bound();
    co_await watchdog_.resume();
  }

 private:
  platform::Awaitable<void> end_start_bound() {
    if (!start_bound_) co_return;
    auto bound = std::move(*start_bound_);
    start_bound_.reset();
    start_bound_ended_->store(true);
    bound.abort();
    (void)co_await bound.join();
  }

  actask::WatchdogHandle watchdog_;
  std::optional<platform::JoinHandle<void>> start_bound_;
  std::shared_ptr<std::atomic<bool>> start_bound_ended_ = std::make_shared<std::atomic<bool>>(false);
  platform::TaskTracker background_sends_;
  bool state_machine_accepted_ = false;
  bool ended_ = false;
};

}  // namespace client::operation_actor
