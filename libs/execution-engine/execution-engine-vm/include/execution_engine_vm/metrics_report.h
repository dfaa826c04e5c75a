#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "execution_engine_vm/insertion_ordered_map.h"
#include "execution_engine_vm/metrics_result.h"
#include "platform/error.h"
#include "platform/result.h"

namespace execution_engine_vm::metrics {

// The written form of a result; the field order is the key order of JSON and YAML.
struct SerializableMetricsResult {
  PreprocessingElementCounts preprocessing_elements;  // without zero counts
  std::uint64_t total_rounds = 0;
  std::uint64_t total_round_size = 0;
  Duration execution_duration;
  InsertionOrderedMap<std::string, LocalProtocol> local_protocols;
  InsertionOrderedMap<std::string, OnlineProtocol> online_protocols;
  bool round_size_calculation_was_enabled = false;

  friend bool operator==(const SerializableMetricsResult&, const SerializableMetricsResult&) = default;
};

SerializableMetricsResult into_serializable(MetricsResult result);

// The text report, every line ending in a line feed.
std::string to_string(const SerializableMetricsResult& result);
// Compact JSON; fails with "failed to serialize metrics into JSON: ..." (a name that is not UTF-8).
platform::Result<std::string> to_json(const SerializableMetricsResult& result);
// A YAML block mapping; fails with "failed to serialize metrics into YAML: ..." (a name that is not UTF-8).
platform::Result<std::string> to_yaml(const SerializableMetricsResult& result);

enum class MetricsFormat : std::uint8_t { Text, Json, Yaml };

// "text", "json", "yaml".
std::string_view to_string(MetricsFormat format);
// The command-line help text of the value.
std::string_view help_text(MetricsFormat format);
// The command-line values, in the order in which they are offered.
inline constexpr std::array<MetricsFormat, 3> kMetricsFormats = {MetricsFormat::Text, MetricsFormat::Json,
                                                                 MetricsFormat::Yaml};
// The format named by a command-line value, if any.
std::optional<MetricsFormat> parse_metrics_format(std::string_view value);

// Writes the result in `format`: to `path` when given; otherwise text goes to standard output (with
// one more line feed) and JSON or YAML into "metrics.json" or "metrics.yaml" in the working
// directory. With no format nothing is written.
platform::Result<void> standard_output(MetricsResult result, std::optional<MetricsFormat> format,
                                       std::optional<std::string> path);

}  // namespace execution_engine_vm::metrics
