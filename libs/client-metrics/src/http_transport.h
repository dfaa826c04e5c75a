#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"

namespace client_metrics {

// The byte stream under one HTTP request, plain or TLS. Kept behind this interface so that the
// HTTP logic is compiled once, not once per stream type.
class Transport {
 public:
  virtual ~Transport() = default;
  // Resolves, connects and, for TLS, completes the handshake.
  virtual platform::Awaitable<platform::Result<void>> open(std::string host, std::string port) = 0;
  // A clean end of the stream is reported as asio::error::eof.
  virtual platform::Awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buffer) = 0;
  virtual platform::Awaitable<boost::system::error_code> write_all(std::string_view data) = 0;
  // Ends every pending operation (the request's time-out).
  virtual void close() = 0;
};

std::unique_ptr<Transport> make_tcp_transport(const platform::Executor& ex);

// Verification of server certificates against the system's CA store, shared by every request.
struct TlsContext;
platform::Result<std::shared_ptr<TlsContext>> make_tls_context();
std::unique_ptr<Transport> make_tls_transport(const platform::Executor& ex, std::shared_ptr<TlsContext> context);

}  // namespace client_metrics
