/*
 * Decides from the stored configuration whether a metrics client exists, then turns each recorded
 * event into a spawned task. A task builds the tracking request, awaits its sending and logs a
 * failure as a warning. With no client, the same call spawns a task that does nothing.
 */
#include "client_metrics/client_metrics.h"

#include "build_info/build_info.h"
#include "platform/tracing.h"

namespace client_metrics {

namespace {

constexpr const char* kTarget = "client_metrics";

// Gives a disabled client a real task to return, so callers treat the handle alike in both cases.
platform::Awaitable<void> nothing_to_send() { co_return; }

// Parameters are taken by value so the coroutine owns them: the task may still be running after
// the ClientMetrics and the caller's strings are gone.
platform::Awaitable<void> run_event(Client client, std::string event_name, std::optional<std::string> error,
                                    std::optional<ExtraValues> extra_values) {
  auto event = client.create_track_event(std::move(event_name), std::move(error), std::move(extra_values));
  // Not a conditional expression: g++ 12 mishandles co_await inside one.
  platform::Result<void> outcome;
  if (event) {
    outcome = co_await client.piwik_client->track(std::move(*event));
  } else {
    outcome = platform::fail(std::move(event.error()));
  }
  // Failures of building and of sending meet here and go no further, since the task's result is
  // void.
  if (!outcome) TAVRIX_WARN(kTarget, "Error sending client metric: {}", outcome.error().to_string());
}

}  // namespace

ClientMetrics ClientMetrics::create_default(std::string bin_name) {
  std::string commit = build_info::BuildInfo().commit;
  auto metrics = create(TrackingSettings{}, std::move(bin_name), std::move(commit));
  if (!metrics) {
    TAVRIX_WARN(kTarget, "Error creating client metrics: {}", metrics.error().to_string());
    return ClientMetrics(std::nullopt);
  }
  return std::move(*metrics);
}

platform::Result<ClientMetrics> ClientMetrics::create(TrackingSettings settings, std::string bin_name,
                                                      std::string commit) {
  auto config = get_configuration();
  // Returning before the request client is built means that settings it would reject cause no
  // error while tracking is off.
  if (!config.enabled) {
    TAVRIX_DEBUG(kTarget, "Client metrics disabled");
    return ClientMetrics(std::nullopt);
  }
  TAVRIX_DEBUG(kTarget, "Client metrics enabled");
  auto piwik = PiwikClient::create(settings);
  if (!piwik) return platform::fail(std::move(piwik.error()));
  return ClientMetrics(Client{std::move(config.tracking_id), std::move(config.wallet_address), std::move(bin_name),
                              std::move(commit), std::move(*piwik)});
}

platform::JoinHandle<void> ClientMetrics::send_event(std::string_view event_name,
                                                     std::optional<ExtraValues> extra_values) const {
  // The name is copied out of the view before the task starts, so the caller's buffer need not
  // outlive this call.
  return _send_event(std::string(event_name), std::nullopt, std::move(extra_values));
}

platform::JoinHandle<void> ClientMetrics::_send_event(std::string event_name, std::optional<std::string> error,
                                                      std::optional<ExtraValues> extra_values) const {
  if (!client_) {
    TAVRIX_DEBUG(kTarget, "Not sending event because client metrics are disabled");
    return platform::spawn(nothing_to_send());
  }
  TAVRIX_DEBUG(kTarget, "Sending client metric event");
  // The client is copied into the task, and the copy shares the one PiwikClient through its shared
  // pointer.
  return platform::spawn(run_event(*client_, std::move(event_name), std::move(error), std::move(extra_values)));
}

}  // namespace client_metrics
