#pragma once

// What every operation actor shares: it collects one outcome per party, and the first error, or
// the success that meets its finishing rule, ends the action: counted once, its caller answered
// once, its actor asked to stop.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "metrics/maybe.h"
#include "platform/result.h"
#include "platform/tracing.h"
#include "vzk_runtime/actions/action_result.h"

namespace vzk_runtime::actions::action {

inline constexpr const char* kActionTarget = "vzk_runtime::actions::action";

// The process-wide counter "actions_finished_total" (labels `action`, `result`).
class Metrics {
 public:
  Metrics();

  template <class A>
  void inc_finished_actions(std::string_view result) const {
    inc(actask::util::type_name_short<A>(), result);
  }
  void inc(std::string_view action, std::string_view result) const;

 private:
  metrics::MaybeMetric<metrics::CounterMetric> finished_;
};

// Built with the metrics back end current at its first use.
const Metrics& metrics_instance();

// Finishing rules. Membership counts: repeats do not stand in for a missing party.
// Every configured party reported success (true at once for no parties).
bool every_party_succeeded(std::span<const basic_types::PartyId> parties,
                           std::span<const basic_types::PartyId> successes);
// The given party (the client's own) reported success.
bool party_succeeded(const basic_types::PartyId& party, std::span<const basic_types::PartyId> successes);

namespace detail {
void log_received(const basic_types::PartyId& party);
void log_not_finished(std::size_t successes);
void log_stopping(const std::string& action);
void log_stopping_on_error(const std::string& action, const basic_types::PartyId& party, std::size_t successes,
                           const std::string& error);
void log_stop_failed(const std::string& failure);
platform::tracing::SpanRef result_span();

template <class X>
std::string debug_of(const X& x) {
  if constexpr (requires { x.debug_string(); }) {
    return std::string(x.debug_string());
  } else if constexpr (requires { debug_string(x); }) {
    return std::string(debug_string(x));
  } else {
    return std::string(to_string(x));
  }
}
}  // namespace detail

// The contract, as a base of the actor type `Derived`, which supplies:
//   action_id() const, handler() -> actask::TaskHandler<Derived>&, is_finished() const,
//   successful_nodes() -> std::vector<PartyId>&, a debug rendering (`debug_string()`), and
//   optionally send_action_result_reply(platform::Result<T, E>): without it outcomes are discarded.
template <class Derived, class T, class E>
class Action {
 public:
  using Outcome = platform::Result<T, E>;
  using Message = basic_types::PartyMessage<ActionResult<T, E>>;

  void process_action_result(Message message) {
    platform::tracing::SpanGuard in_span(detail::result_span());
    Derived& self = static_cast<Derived&>(*this);
    auto [party, result] = std::move(message).into_parts();
    Outcome outcome = std::move(result.result);
    if (outcome.has_value()) {
      detail::log_received(party);
      auto& successes = self.successful_nodes();
      successes.push_back(party);
      const std::size_t n = successes.size();
      if (!self.is_finished()) {
        detail::log_not_finished(n);
        return;
      }
      metrics_instance().template inc_finished_actions<Derived>("success");
      reply(self, std::move(outcome));
      detail::log_stopping(detail::debug_of(self));
      stop_action();
      return;
    }
    const std::size_t n = self.successful_nodes().size();
    detail::log_stopping_on_error(detail::debug_of(self), party, n, detail::debug_of(outcome.error()));
    metrics_instance().template inc_finished_actions<Derived>("failure");
    reply(self, std::move(outcome));
    stop_action();
  }

  void stop_action() {
    auto stopped = static_cast<Derived&>(*this).handler().stop();
    if (!stopped) detail::log_stop_failed(stopped.error().to_string());
  }

 private:
  static void reply(Derived& self, Outcome outcome) {
    if constexpr (requires { self.send_action_result_reply(std::move(outcome)); }) {
      self.send_action_result_reply(std::move(outcome));
    }
  }
};

}  // namespace vzk_runtime::actions::action
