#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"

namespace client_metrics {

// What the tracking request needs of an answer: the status, and for a status outside 2xx the
// first bytes of the body.
struct HttpAnswer {
  unsigned status = 0;
  std::string body;            // empty for a 2xx answer, whose body is never read
  bool body_complete = true;   // false when the body was longer than what was read
};

// A one-shot HTTP/1.1 GET client over Beast: plain http, or https with server certificates
// checked against the system's CA store and the host name. One connection per request.
class HttpClient {
 public:
  // Bytes of an error answer's body that are read at most.
  static constexpr std::size_t kMaxBodyRead = 64 * 1024;

  static platform::Result<std::shared_ptr<const HttpClient>> create(std::string user_agent,
                                                                    std::chrono::milliseconds timeout);
  ~HttpClient();

  // Runs on the current runtime; its clock times the whole request.
  [[nodiscard]] platform::Awaitable<platform::Result<HttpAnswer>> get(std::string url) const;

  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class Transport;

namespace detail {
// Writes a GET request for "/" and reads the answer from `transport`, as `HttpClient::get` does
// after connecting; what the fuzz target of the answer parser drives.
platform::Awaitable<platform::Result<HttpAnswer>> read_answer(Transport& transport);
}  // namespace detail

}  // namespace client_metrics
