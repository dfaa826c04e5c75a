#include "client_metrics/configuration.h"

#include <sstream>

#include <toml++/toml.h>

namespace client_metrics {

namespace {
platform::Error deserialize_error(std::string cause) {
  return platform::Error(std::move(cause)).context("Could not deserialize configuration");
}
}  // namespace

platform::Result<Configuration> parse_configuration(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return platform::fail(deserialize_error(std::string(e.description())));
  }
  Configuration config;
  auto enabled = table["enabled"].as_boolean();
  if (!enabled) return platform::fail(deserialize_error(
      table.contains("enabled") ? "enabled: expected a boolean" : "missing key: enabled"));
  config.enabled = enabled->get();
  auto tracking_id = table["tracking_id"].as_string();
  if (!tracking_id) return platform::fail(deserialize_error(
      table.contains("tracking_id") ? "tracking_id: expected a string" : "missing key: tracking_id"));
  config.tracking_id = tracking_id->get();
  if (table.contains("wallet_address")) {
    auto wallet = table["wallet_address"].as_string();
    if (!wallet) return platform::fail(deserialize_error("wallet_address: expected a string"));
    config.wallet_address = wallet->get();
  }
  return config;
}

platform::Result<std::string> serialize_configuration(const Configuration& config) {
  // Written by hand rather than from a table so that the key order is the record's, not the
  // table's sorting; the values go through toml++'s own formatting.
  try {
    std::ostringstream out;
    out << "enabled = " << toml::value<bool>(config.enabled) << '\n';
    out << "tracking_id = " << toml::value<std::string>(config.tracking_id) << '\n';
    if (config.wallet_address) out << "wallet_address = " << toml::value<std::string>(*config.wallet_address) << '\n';
    return out.str();
  } catch (const std::exception& e) {
    return platform::fail(platform::Error(e.what()).context("Could not serialize configuration"));
  }
}

}  // namespace client_metrics
