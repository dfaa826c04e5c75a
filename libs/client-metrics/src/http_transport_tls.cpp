/*
 * Carries a request over TLS on top of a TCP connection. One context, holding the CA store and the
 * verification settings, is set up once and shared; each transport makes its own stream from it.
 * Connecting goes through the common TCP step, then the handshake runs with the server name set
 * and checked, and only after that do reads and writes make sense.
 */
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "http_tcp.h"
#include "http_transport.h"

namespace client_metrics {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

// Defined here so that the header can name it without pulling in OpenSSL.
struct TlsContext {
  ssl::context context{ssl::context::tls_client};
};

platform::Result<std::shared_ptr<TlsContext>> make_tls_context() {
  std::shared_ptr<TlsContext> tls;
  // The context constructor reports failure by throwing; it is turned into a result here, like the
  // errors of the later steps.
  try {
    tls = std::make_shared<TlsContext>();
  } catch (const boost::system::system_error& e) {
    return platform::fail(platform::Error(fmt::format("cannot create the TLS context: {}", e.code().message())));
  }
  error_code ec;
  tls->context.set_default_verify_paths(ec);
  if (ec) return platform::fail(platform::Error(fmt::format("cannot load the system's CA certificates: {}", ec.message())));
  // Without verify_peer an OpenSSL client completes the handshake even when the certificate does
  // not verify, and the CA store loaded above would decide nothing.
  tls->context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return platform::fail(platform::Error(fmt::format("cannot set TLS verification: {}", ec.message())));
  // Servers that offer nothing newer than TLS 1.1 fail the handshake.
  SSL_CTX_set_min_proto_version(tls->context.native_handle(), TLS1_2_VERSION);
  return tls;
}

namespace {

class TlsTransport final : public Transport {
 public:
  TlsTransport(const platform::Executor& ex, std::shared_ptr<TlsContext> context)
      : context_(std::move(context)), resolver_(ex), stream_(ex, context_->context) {}

  platform::Awaitable<platform::Result<void>> open(std::string host, std::string port) override {
    // host is copied and not moved, because the server name and the certificate check below still
    // need it.
    auto connected = co_await resolve_and_connect(resolver_, stream_.next_layer(), host, port);
    if (!connected) co_return connected;
    // SNI for name-based servers; the certificate must name the host we asked for.
    if (!SSL_set_tlsext_host_name(stream_.native_handle(), host.c_str())) {
      co_return platform::fail(platform::Error("error sending request: TLS: cannot set the server name"));
    }
    // Must be set before the handshake, during which the callback runs. The chain check alone
    // would accept a valid certificate issued for some other host.
    stream_.set_verify_callback(ssl::host_name_verification(host));
    error_code ec;
    co_await stream_.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: TLS: {}", ec.message())));
    co_return platform::Result<void>{};
  }

  platform::Awaitable<std::pair<error_code, std::size_t>> read_some(std::span<char> buffer) override {
    error_code ec;
    auto n = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                              asio::redirect_error(asio::use_awaitable, ec));
    // A peer that closes without a TLS close_notify still ends the stream; the HTTP framing
    // tells whether the message was complete.
    if (ec == ssl::error::stream_truncated) ec = asio::error::eof;
    co_return std::pair{ec, n};
  }

  platform::Awaitable<error_code> write_all(std::string_view data) override {
    error_code ec;
    co_await asio::async_write(stream_, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  void close() override {
    resolver_.cancel();
    error_code ec;
    // Closes the TCP socket directly. A TLS shutdown would exchange messages with the peer, and so
    // could wait on the very server that has stopped answering.
    stream_.next_layer().close(ec);
  }

 private:
  // Must stay declared before stream_: members are initialized in declaration order, and stream_
  // is built from context_->context.
  std::shared_ptr<TlsContext> context_;
  tcp::resolver resolver_;
  ssl::stream<tcp::socket> stream_;
};

}  // namespace

std::unique_ptr<Transport> make_tls_transport(const platform::Executor& ex, std::shared_ptr<TlsContext> context) {
  return std::make_unique<TlsTransport>(ex, std::move(context));
}

}  // namespace client_metrics
