#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client_metrics/track_event.h"
#include "client_metrics/tracking_settings.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"

namespace client_metrics {

class HttpClient;

// The client of the analytics tracking API: one GET to the endpoint per event, judged by its
// status alone. Read-only once built, shared by every event task.
class PiwikClient {
 public:
  // Builds the HTTP client (HTTPS with the system's CA store for an https endpoint). The account
  // word is not checked: a bad host shows up as the error of every `track`.
  static platform::Result<std::shared_ptr<const PiwikClient>> create(const TrackingSettings& settings);

  // Sends one event after filling `idsite`, `rec` and `r` where absent. Fails with the HTTP
  // client's error, or "Failed to track: ..." for a status outside 2xx. Runs on the current
  // runtime, whose clock times the request.
  [[nodiscard]] platform::Awaitable<platform::Result<void>> track(TrackEvent event) const;

  [[nodiscard]] const std::string& endpoint_url() const { return endpoint_url_; }
  [[nodiscard]] const std::string& site_id() const { return site_id_; }

  PiwikClient(std::string endpoint_url, std::string site_id, std::shared_ptr<const HttpClient> http);
  ~PiwikClient();

 private:
  std::string endpoint_url_;
  std::string site_id_;
  std::shared_ptr<const HttpClient> http_client_;
};

// The message of a non-2xx answer; a body longer than 1 KiB (or one cut short while reading) is
// cut there on a character boundary and marked with "…".
std::string failed_to_track_message(unsigned status, std::string_view body, bool body_complete);

}  // namespace client_metrics
