#include "http_client.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/runtime.h"

namespace client_metrics {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

struct HttpClient::Impl {
  std::string user_agent;
  std::chrono::milliseconds timeout;
  std::shared_ptr<ssl::context> tls;
};

namespace {

struct ParsedUrl {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;
  std::string host_header;  // as the Host header carries it
  std::string target;       // path and query
};

platform::Error invalid_url(std::string_view why) { return platform::Error(fmt::format("invalid URL: {}", why)); }

platform::Result<ParsedUrl> parse_url(std::string_view url) {
  ParsedUrl out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return platform::fail(invalid_url("scheme must be http or https"));
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return platform::fail(invalid_url("blank or control character"));
  }
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  out.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  if (authority.find('@') != std::string_view::npos) return platform::fail(invalid_url("credentials are not supported"));

  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return platform::fail(invalid_url("unclosed IPv6 address"));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return platform::fail(invalid_url("bad authority"));
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return platform::fail(invalid_url("empty host"));
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return platform::fail(invalid_url("invalid port number"));
    }
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  return out;
}

// The sockets of one request, reachable by both the exchange and its time-out.
struct Connection {
  Connection(const asio::any_io_executor& ex, ssl::context* tls) : resolver(ex) {
    if (tls != nullptr) {
      secure.emplace(ex, *tls);
    } else {
      plain.emplace(ex);
    }
  }
  beast::tcp_stream& lowest() { return secure ? secure->next_layer() : *plain; }
  void close() {
    resolver.cancel();
    error_code ec;
    lowest().socket().close(ec);
  }

  tcp::resolver resolver;
  std::optional<beast::tcp_stream> plain;
  std::optional<ssl::stream<beast::tcp_stream>> secure;
};

template <class Stream>
platform::Awaitable<platform::Result<HttpAnswer>> exchange_over(Stream& stream, const ParsedUrl& url,
                                                                const std::string& user_agent) {
  error_code ec;
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, url.host_header);
  request.set(http::field::user_agent, user_agent);
  request.set(http::field::accept, "*/*");
  request.set(http::field::connection, "close");
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: {}", ec.message())));

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Only the first bytes of a body are ever read, so a large declared length is no reason to fail.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error reading response: {}", ec.message())));

  HttpAnswer answer;
  answer.status = parser.get().result_int();
  if (answer.status >= 200 && answer.status <= 299) co_return answer;

  char chunk[8192];
  while (!parser.is_done() && answer.body.size() < HttpClient::kMaxBodyRead) {
    std::size_t room = std::min(sizeof chunk, HttpClient::kMaxBodyRead - answer.body.size());
    parser.get().body().data = chunk;
    parser.get().body().size = room;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return platform::fail(platform::Error(fmt::format("error decoding response body: {}", ec.message())));
    answer.body.append(chunk, room - parser.get().body().size);
  }
  answer.body_complete = parser.is_done();
  co_return answer;
}

platform::Awaitable<platform::Result<HttpAnswer>> exchange(Connection& connection, const ParsedUrl& url,
                                                           const std::string& user_agent) {
  error_code ec;
  auto endpoints = co_await connection.resolver.async_resolve(url.host, url.port,
                                                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: dns error: {}", ec.message())));
  co_await connection.lowest().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: connect: {}", ec.message())));
  if (!connection.secure) co_return co_await exchange_over(*connection.plain, url, user_agent);

  auto& tls = *connection.secure;
  // SNI for name-based servers; the certificate must name the host we asked for.
  if (!SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
    co_return platform::fail(platform::Error("error sending request: TLS: cannot set the server name"));
  }
  tls.set_verify_callback(ssl::host_name_verification(url.host));
  co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: TLS: {}", ec.message())));
  co_return co_await exchange_over(tls, url, user_agent);
}

platform::Awaitable<void> expire(Connection& connection, platform::Clock& clock, std::chrono::milliseconds timeout) {
  co_await clock.sleep_for(timeout);
  // Closing makes any operation that ignores cancellation finish too.
  connection.close();
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

platform::Result<std::shared_ptr<const HttpClient>> HttpClient::create(std::string user_agent,
                                                                       std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  impl->user_agent = std::move(user_agent);
  impl->timeout = timeout;
  try {
    impl->tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const boost::system::system_error& e) {
    return platform::fail(platform::Error(fmt::format("cannot create the TLS context: {}", e.code().message())));
  }
  error_code ec;
  impl->tls->set_default_verify_paths(ec);
  if (ec) return platform::fail(platform::Error(fmt::format("cannot load the system's CA certificates: {}", ec.message())));
  impl->tls->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return platform::fail(platform::Error(fmt::format("cannot set TLS verification: {}", ec.message())));
  SSL_CTX_set_min_proto_version(impl->tls->native_handle(), TLS1_2_VERSION);
  return std::make_shared<const HttpClient>(std::move(impl));
}

platform::Awaitable<platform::Result<HttpAnswer>> HttpClient::get(std::string url) const {
  auto parsed = parse_url(url);
  if (!parsed) co_return platform::fail(std::move(parsed.error()));
  auto ex = co_await asio::this_coro::executor;
  Connection connection(ex, parsed->tls ? impl_->tls.get() : nullptr);
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (exchange(connection, *parsed, impl_->user_agent) ||
                           expire(connection, platform::current_runtime().clock(), impl_->timeout));
  if (outcome.index() == 1) {
    co_return platform::fail(platform::Error(fmt::format("request timed out after {} ms", impl_->timeout.count())));
  }
  co_return std::get<0>(std::move(outcome));
}

}  // namespace client_metrics
