#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace client_metrics {

// Where and how usage events are sent. The defaults name this product's analytics site.
struct TrackingSettings {
  // The account word: the first label of the analytics host.
  std::string account = "tavrix";
  // The analytics service's domain, after the account word in the host.
  std::string domain = "piwik.pro";
  // The analytics site, sent as `idsite` unless an event carries its own.
  std::string site_id = "3f6c9b2e-8d41-4a7f-b5e0-c2a91d7e6f48";
  // The HTTP User-Agent header of every tracking request.
  std::string user_agent = "tavrix-client-metrics/0.1";
  // Replaces "https://<account>.<domain>/ppms.php" (for a local test server).
  std::optional<std::string> endpoint_url;
  // Limit on one request, from the start of the connection to the complete answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

}  // namespace client_metrics
