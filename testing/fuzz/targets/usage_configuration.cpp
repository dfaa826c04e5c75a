// The usage-tracking configuration file, read as the user left it. A record that reads must write
// back to text that reads to the same record.

#include <string_view>

#include "client_metrics/configuration.h"
#include "fuzz_support.h"

namespace tavrix_fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  auto config = client_metrics::parse_configuration(text);
  if (!config) return;
  auto written = client_metrics::serialize_configuration(*config);
  FUZZ_CHECK(written.has_value());
  auto again = client_metrics::parse_configuration(*written);
  FUZZ_CHECK(again.has_value() && *again == *config);
}

std::vector<Bytes> fuzz_seeds() {
  std::vector<Bytes> seeds;
  client_metrics::Configuration config{true, "1234567890123456", std::nullopt};
  for (int i = 0; i < 2; ++i) {
    const auto text = client_metrics::serialize_configuration(config).value();
    seeds.emplace_back(text.begin(), text.end());
    config = {false, "", "0xabc"};
  }
  const std::string_view extra = "colour = 3\nenabled = true\ntracking_id = 'x'\n[more]\na = 1\n";
  seeds.emplace_back(extra.begin(), extra.end());
  return seeds;
}

}  // namespace tavrix_fuzz
