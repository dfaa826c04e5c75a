#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/result.h"

namespace client_metrics {

// The user's usage-tracking choice, kept in "configuration.toml" of the tracking folder. The
// default record (tracking off, empty id) stands in whenever the file cannot be read.
struct Configuration {
  bool enabled = false;
  std::string tracking_id;
  std::optional<std::string> wallet_address;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// Reads a record from the file's TOML text; unknown keys are ignored.
platform::Result<Configuration> parse_configuration(std::string_view text);

// The file's TOML text for a record: one line per key, wallet address only when present.
platform::Result<std::string> serialize_configuration(const Configuration& config);

}  // namespace client_metrics
