/*
 * Counts finished actions, decides whether parties have succeeded, and writes the log lines and
 * the span used around action results. The counter sits behind one process-wide instance, labelled
 * by action and result. The two predicates compare party ids against a list of successes and keep
 * no state.
 */
#include "vzk_runtime/actions/action.h"

#include <algorithm>
#include <array>

#include "metrics/metrics.h"

namespace vzk_runtime::actions::action {

Metrics::Metrics()
    : finished_(metrics::MaybeMetric<metrics::CounterMetric>::from(
          metrics::current_backend()->new_counter("actions_finished_total", "Number of finished actions",
                                                  {"action", "result"}))) {}

void Metrics::inc(std::string_view action, std::string_view result) const {
  // The labels stand in the order in which the constructor registered their names: action, then
  // result.
  const std::array<metrics::LabelPair, 2> labels{metrics::LabelPair{"action", action}, metrics::LabelPair{"result", result}};
  finished_.with_labels(labels).inc();
}

// The first call registers the counter and later calls return the same object. Initialization of a
// function-local static is thread-safe, so actions may race to be first.
const Metrics& metrics_instance() {
  // Never destroyed: actions may finish on threads that outlive static destruction.
  static const auto* const instance = new Metrics();
  return *instance;
}

// Order and duplicates do not matter: parties {A, B} with successes {B, A, A} give true, with {A}
// false. An empty party list gives true.
bool every_party_succeeded(std::span<const basic_types::PartyId> parties,
                           std::span<const basic_types::PartyId> successes) {
  return std::all_of(parties.begin(), parties.end(), [&](const auto& p) { return party_succeeded(p, successes); });
}

bool party_succeeded(const basic_types::PartyId& party, std::span<const basic_types::PartyId> successes) {
  return std::find(successes.begin(), successes.end(), party) != successes.end();
}

namespace detail {

void log_received(const basic_types::PartyId& party) {
  TAVRIX_INFO(kActionTarget, "Result has been received from {}", party.to_base58());
}

void log_not_finished(std::size_t successes) {
  TAVRIX_INFO(kActionTarget, "Task is not yet finished, {} successful responses so far", successes);
}

void log_stopping(const std::string& action) { TAVRIX_INFO(kActionTarget, "Stopping {}", action); }

void log_stopping_on_error(const std::string& action, const basic_types::PartyId& party, std::size_t successes,
                           const std::string& error) {
  TAVRIX_WARN(kActionTarget, "Stopping {}, because error has been received from {} after {} successful responses: {}",
              action, party.to_base58(), successes, error);
}

void log_stop_failed(const std::string& failure) {
  TAVRIX_INFO(kActionTarget, "Action stopping with error: {}", failure);
}

// With Info disabled no span is made, and the caller gets the current one, so it can enter the
// result either way.
platform::tracing::SpanRef result_span() {
  if (!platform::tracing::enabled(platform::tracing::Level::Info)) return platform::tracing::current_span();
  return platform::tracing::make_span("actions.preprocessing.process_action_result");
}

}  // namespace detail

}  // namespace vzk_runtime::actions::action
