#pragma once

// What the query actors share: each puts one question to one party, takes that party's answer
// only, and answers its caller once, through `terminate`; a later answer only logs.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "actask/task_sender.h"
#include "actask/watchdog.h"
#include "actask/watchdog_handle.h"
#include "client/managers/dealer/operation_actor.h"
#include "platform/asio.h"
#include "platform/result.h"

namespace client::dealer {

namespace query_detail {
void log_reply_taken();
void log_stop_failed(std::string_view format, const std::string& error);
}  // namespace query_detail

// `Derived` supplies `handler()`; `kStopFailed` is its warning when its stop request fails (empty:
// the failure is ignored).
template <class Derived, class T, class E>
class QueryActorFrame {
 public:
  using Outcome = platform::Result<T, E>;
  using Reply = actask::Reply<Outcome>;

  [[nodiscard]] bool has_watchdog() const { return !watchdog_.is_empty(); }

  // The actor's stop hook: ends the watchdog and waits for it, so that its timer is not left
  // waiting on the clock once the actor is gone.
  template <class D = Derived>
  platform::Awaitable<platform::Result<void, typename D::Error>> stop() {
    co_await watchdog_.stop();
    co_return platform::Result<void, typename D::Error>{};
  }

 protected:
  explicit QueryActorFrame(Reply reply) : reply_(std::make_unique<Reply>(std::move(reply))) {}

  void terminate(Outcome result) {
    if (!reply_) {
      query_detail::log_reply_taken();
      return;
    }
    auto reply = std::move(reply_);
    std::move(*reply).send(std::move(result));
    auto stopped = static_cast<Derived&>(*this).handler().stop();
    if (!stopped && !Derived::kStopFailed.empty()) {
      query_detail::log_stop_failed(Derived::kStopFailed, stopped.error().to_string());
    }
  }

  // The caller's reply is gone already (answered without asking for a stop).
  std::unique_ptr<Reply> take_reply() { return std::move(reply_); }

  void start_watchdog(const operation_actor::WatchdogSetting& setting) {
    auto sender = static_cast<Derived&>(*this).handler().sender.clone();
    actask::WatchdogBuilder builder;
    builder = std::move(builder).tick_floor(setting.tick_floor);
    if (setting.kind == operation_actor::WatchdogSetting::Kind::Idle) {
      builder = std::move(builder).idle_timeout(setting.timeout);
    } else {
      builder = std::move(builder).completion_timeout(setting.timeout);
    }
    auto built = actask::Watchdog::create(operation_actor::watchdog_notice(std::move(sender)), builder.idle,
                                          builder.completion, builder.floor);
    if (built) built->template watches<Derived>();
    if (!built) {
      operation_actor::detail::log_watchdog_failed(setting.failure_text, built.error().to_string());
      return;
    }
    watchdog_ = std::move(*built).spawn();
  }

 private:
  std::unique_ptr<Reply> reply_;
  actask::WatchdogHandle watchdog_;
};

}  // namespace client::dealer
