#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_metrics/configuration.h"
#include "client_metrics/piwik_client.h"
#include "client_metrics/track_event.h"
#include "client_metrics/tracking_settings.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/task.h"

namespace client_metrics {

// Event names recorded by the client core's operations, one per call.
namespace event_names {
inline constexpr std::string_view store_values = "store-values";
inline constexpr std::string_view update_values = "update-values";
inline constexpr std::string_view retrieve_value = "retrieve-value";
inline constexpr std::string_view delete_values = "delete-value";
inline constexpr std::string_view store_program = "store-program";
inline constexpr std::string_view compute = "compute";
inline constexpr std::string_view store_encrypted_blob = "store-encrypted-shares";
inline constexpr std::string_view retrieve_permissions = "retrieve-permissions";
inline constexpr std::string_view update_permissions = "update-permissions";
inline constexpr std::string_view request_price_quote = "generate-quote";
inline constexpr std::string_view cluster_information = "cluster-information";
}  // namespace event_names

using ExtraValues = std::map<std::string, std::string>;

// What an enabled usage-metrics client needs for every event. Copies share the request client.
struct Client {
  std::string tracking_id;
  std::optional<std::string> wallet_address;
  std::string bin_name;
  std::string commit_version;
  std::shared_ptr<const PiwikClient> piwik_client;

  // The tracking request of one event: url, action_name, _id, cvar and ua.
  [[nodiscard]] platform::Result<TrackEvent> create_track_event(std::string event_name, std::optional<std::string> error,
                                                                std::optional<ExtraValues> extra_values) const;
};

// Opt-in usage tracking. Whether events are sent is decided once, when the client is built, from
// the user's configuration file; a failure of tracking never reaches the operation that recorded
// the event.
class ClientMetrics {
 public:
  // With the built-in settings; never fails (a request client that cannot be built leaves
  // tracking off, with a warning).
  static ClientMetrics create_default(std::string bin_name);
  static platform::Result<ClientMetrics> create(TrackingSettings settings, std::string bin_name, std::string commit);

  // Records one event from a task of its own on the current runtime. Dropping the handle before
  // the task ends aborts it; the task never fails on tracking errors, it logs them.
  [[nodiscard]] platform::JoinHandle<void> send_event(std::string_view event_name,
                                                      std::optional<ExtraValues> extra_values = std::nullopt) const;

  [[nodiscard]] bool enabled() const { return client_.has_value(); }
  [[nodiscard]] const std::optional<Client>& client() const { return client_; }

  // The configuration file and the switches; blocking, on the caller's thread.
  static platform::Result<std::filesystem::path> tracking_path();
  static platform::Result<Configuration> read_configuration();
  static Configuration get_configuration();
  static platform::Result<void> save_configuration(const Configuration& config);
  static std::string generate_tracking_id();
  static platform::Result<void> enable(std::optional<std::string> wallet_address);
  static platform::Result<void> disable();

 private:
  explicit ClientMetrics(std::optional<Client> client) : client_(std::move(client)) {}

  [[nodiscard]] platform::JoinHandle<void> _send_event(std::string event_name, std::optional<std::string> error,
                                                       std::optional<ExtraValues> extra_values) const;

  std::optional<Client> client_;
};

}  // namespace client_metrics
