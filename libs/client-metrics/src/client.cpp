// The tracking request of one usage event.
#include <nlohmann/json.hpp>

#include "build_info/build_info.h"
#include "client_metrics/client_metrics.h"
#include "client_metrics/form_encoding.h"

namespace client_metrics {

namespace {
constexpr const char* kOsFamily = "unix";
}  // namespace

platform::Result<TrackEvent> Client::create_track_event(std::string event_name, std::optional<std::string> error,
                                                        std::optional<ExtraValues> extra_values) const {
  // Never destroyed: events may be made on threads that outlive static destruction.
  static const auto& build = *new build_info::BuildInfo();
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

}  // namespace client_metrics
