#include "client_metrics/client_metrics.h"

#include <nlohmann/json.hpp>

#include "build_info/build_info.h"
#include "client_metrics/form_encoding.h"
#include "platform/tracing.h"

namespace client_metrics {

namespace {

constexpr const char* kTarget = "client_metrics";
constexpr const char* kOsFamily = "unix";

platform::Awaitable<void> nothing_to_send() { co_return; }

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
  if (!outcome) TAVRIX_WARN(kTarget, "Error sending client metric: {}", outcome.error().to_string());
}

}  // namespace

platform::Result<TrackEvent> Client::create_track_event(std::string event_name, std::optional<std::string> error,
                                                        std::optional<ExtraValues> extra_values) const {
  static const build_info::BuildInfo build;
  auto variable = [](std::string_view name, std::string_view value) {
    return nlohmann::json::array({std::string(name), std::string(value)});
  };
  // nlohmann's object keeps keys sorted; single-digit keys thus stand in ascending number.
  nlohmann::json cvar = nlohmann::json::object();
  cvar["1"] = variable("os_family", kOsFamily);
  cvar["2"] = variable("arch", build.arch);
  cvar["3"] = variable("os", build.os);
  cvar["4"] = variable("bin_name", bin_name);
  cvar["5"] = variable("commit_version", commit_version);
  cvar["6"] = variable("command", event_name);
  if (wallet_address) cvar["7"] = variable("wallet_addr", *wallet_address);
  if (error) cvar["8"] = variable("error", "true");
  // Text that is not UTF-8 is replaced rather than failing the event.
  std::string cvar_text = cvar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  ExtraValues extra = extra_values.value_or(ExtraValues{});
  if (error) extra["error"] = *error;
  std::string suffix;
  if (!extra.empty()) suffix = "?" + form_urlencode_pairs({extra.begin(), extra.end()});

  TrackEvent event;
  event._id(tracking_id)
      .url(fmt::format("tavsdk://{}/{}/{}{}", bin_name, commit_version, event_name, suffix))
      .ua(fmt::format("Tavrix Client Metrics ({} {})", build.os, build.arch))
      .action_name(fmt::format("{}/{}", bin_name, event_name))
      .cvar(std::move(cvar_text));
  return event;
}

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
  return _send_event(std::string(event_name), std::nullopt, std::move(extra_values));
}

platform::JoinHandle<void> ClientMetrics::_send_event(std::string event_name, std::optional<std::string> error,
                                                      std::optional<ExtraValues> extra_values) const {
  if (!client_) {
    TAVRIX_DEBUG(kTarget, "Not sending event because client metrics are disabled");
    return platform::spawn(nothing_to_send());
  }
  TAVRIX_DEBUG(kTarget, "Sending client metric event");
  return platform::spawn(run_event(*client_, std::move(event_name), std::move(error), std::move(extra_values)));
}

}  // namespace client_metrics
