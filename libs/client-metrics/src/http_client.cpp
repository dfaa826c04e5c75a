/*
 * Sends one GET request per connection and returns the status, plus the start of the body when the
 * status is not 2xx. A URL is split into its parts, a plain or TLS transport is chosen by scheme,
 * and the exchange on it races a timer that covers everything from name lookup to the last byte
 * read. Failures travel as results with a message. The client itself is not changed by a request;
 * only the TLS context is shared between requests, while each request has its own transport and
 * parser.
 */
#include "http_client.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <fmt/format.h>

#include "http_transport.h"
#include "platform/runtime.h"

namespace client_metrics {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Kept out of the header so that its users need not see these members. It is filled in by create
// and only read afterwards.
struct HttpClient::Impl {
  std::string user_agent;
  std::chrono::milliseconds timeout;
  std::shared_ptr<TlsContext> tls;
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

// Splits an absolute http or https URL. For http with authority [::1]:8080 and the rest /x?y=1#z,
// host is ::1, port 8080, host_header [::1]:8080 and target /x?y=1. The parts are copied into
// strings, so the result does not depend on url.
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
    // The target and authority are written into the request as they stand; a blank or line break
    // there would break up the request line or add a header.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return platform::fail(invalid_url("blank or control character"));
  }
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // A fragment is for the client alone and is not sent to the server.
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // A request target must begin with a slash: an authority followed directly by ?x=1 gives /?x=1,
  // and no path at all gives /.
  out.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  if (authority.find('@') != std::string_view::npos) return platform::fail(invalid_url("credentials are not supported"));

  std::string_view host;
  std::string_view port;
  // IPv6 addresses contain colons themselves, so the port is looked for only after the closing
  // bracket.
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
    // from_chars stops at the first non-digit, so 80x is caught by the end check, 99999 by the
    // range check and a number too big for unsigned by ec.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return platform::fail(invalid_url("invalid port number"));
    }
  }
  out.host = std::string(host);
  // An empty port, whether left out or written as a bare colon, takes the default of the scheme.
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  return out;
}

platform::Error failure(std::string_view what, const error_code& ec) {
  return platform::Error(fmt::format("{}: {}", what, ec.message()));
}

// Writes the request and reads the answer: the header always, the body only for a status
// outside 2xx and then at most kMaxBodyRead bytes of it.
platform::Awaitable<platform::Result<HttpAnswer>> exchange(Transport& transport, const ParsedUrl& url,
                                                           const std::string& user_agent) {
  // The order is fixed: open, write the whole request, then read. The transport, url and
  // user_agent are held by reference and must outlive this coroutine.
  auto opened = co_await transport.open(url.host, url.port);
  if (!opened) co_return platform::fail(std::move(opened.error()));
  // Connection: close asks the server to end the stream after its answer, since the connection is
  // not used again.
  auto request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                             url.target, url.host_header, user_agent);
  if (auto ec = co_await transport.write_all(request)) co_return platform::fail(failure("error sending request", ec));

  http::response_parser<http::buffer_body> parser;
  // Only the first bytes of a body are ever read, so a large declared length is no reason to fail.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string pending;  // received, not yet taken by the parser; bounded by the header limit
  char input[8192];
  bool need_input = true;

  // Feeds the parser once more input; false at the end of the stream.
  auto receive = [&]() -> platform::Awaitable<std::pair<error_code, bool>> {
    auto [ec, n] = co_await transport.read_some(input);
    if (ec == asio::error::eof) {
      error_code end;
      // The parser decides what the end means: it completes a body that runs until close, but is
      // an error for a header or a declared length cut short.
      parser.put_eof(end);
      co_return std::pair{end, false};
    }
    if (ec) co_return std::pair{ec, false};
    pending.append(input, n);
    co_return std::pair{error_code{}, true};
  };

  while (!parser.is_header_done()) {
    if (need_input) {
      auto [ec, more] = co_await receive();
      if (ec) co_return platform::fail(failure("error reading response", ec));
      if (!more) co_return platform::fail(failure("error reading response", http::error::partial_message));
    }
    error_code ec;
    auto used = parser.put(asio::buffer(pending), ec);
    // Only what the parser took is removed. An incomplete header line stays in pending and is
    // offered again together with the next bytes.
    pending.erase(0, used);
    if (ec && ec != http::error::need_more) co_return platform::fail(failure("error reading response", ec));
    need_input = pending.empty() || ec == http::error::need_more;
  }

  HttpAnswer answer;
  answer.status = parser.get().result_int();
  // Returns without waiting for the body, so body stays empty and body_complete keeps its default
  // of true.
  if (answer.status >= 200 && answer.status <= 299) co_return answer;

  char chunk[8192];
  // Body bytes often arrive together with the header and are still in pending; they are parsed
  // before more is read.
  need_input = pending.empty();
  while (!parser.is_done() && answer.body.size() < HttpClient::kMaxBodyRead) {
    // The last round shrinks to what is left of the limit, so the body never exceeds 64 KiB.
    std::size_t room = std::min(sizeof chunk, HttpClient::kMaxBodyRead - answer.body.size());
    // The parser writes into chunk and moves data and size on as it does, so both are set again on
    // each turn.
    parser.get().body().data = chunk;
    parser.get().body().size = room;
    if (need_input) {
      auto [ec, more] = co_await receive();
      if (ec) co_return platform::fail(failure("error decoding response body", ec));
      if (!more) break;  // the end of the stream ended the body
    }
    error_code ec;
    auto used = parser.put(asio::buffer(pending), ec);
    pending.erase(0, used);
    // body().size is now the unused room: with room 8192 and 8000 left over, 192 bytes were
    // written. They are appended before the error check because need_buffer, which means only that
    // chunk is full, is no failure.
    answer.body.append(chunk, room - parser.get().body().size);
    if (ec && ec != http::error::need_more && ec != http::error::need_buffer) {
      co_return platform::fail(failure("error decoding response body", ec));
    }
    need_input = pending.empty() || ec == http::error::need_more;
  }
  // False when the loop stopped at the limit with the message unfinished.
  answer.body_complete = parser.is_done();
  co_return answer;
}

// The losing side of the race in get, unless time runs out; its normal return is what reports the
// time-out.
platform::Awaitable<void> expire(Transport& transport, platform::Clock& clock, std::chrono::milliseconds timeout) {
  co_await clock.sleep_for(timeout);
  // Closing makes any operation that ignores cancellation finish too.
  transport.close();
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
HttpClient::~HttpClient() = default;

platform::Result<std::shared_ptr<const HttpClient>> HttpClient::create(std::string user_agent,
                                                                       std::chrono::milliseconds timeout) {
  // The header is written as given: a line break in it would let the setting add headers.
  if (std::any_of(user_agent.begin(), user_agent.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return platform::fail(platform::Error("invalid User-Agent: control character"));
  }
  // Built even if only http URLs follow, so a problem with the CA store shows at creation and not
  // on the first request.
  auto tls = make_tls_context();
  if (!tls) return platform::fail(std::move(tls.error()));
  auto impl = std::make_unique<Impl>();
  impl->user_agent = std::move(user_agent);
  impl->timeout = timeout;
  impl->tls = std::move(*tls);
  return std::make_shared<const HttpClient>(std::move(impl));
}

// The object must outlive the returned awaitable, which reads impl_ while it runs.
platform::Awaitable<platform::Result<HttpAnswer>> HttpClient::get(std::string url) const {
  auto parsed = parse_url(url);
  if (!parsed) co_return platform::fail(std::move(parsed.error()));
  auto ex = co_await asio::this_coro::executor;
  auto transport = parsed->tls ? make_tls_transport(ex, impl_->tls) : make_tcp_transport(ex);
  using namespace asio::experimental::awaitable_operators;
  // The first side to finish cancels the other. exchange returns its errors as results, so a
  // failed request also ends the race at index 0; index 1 means the timer won. Both borrow
  // transport and parsed, which live in this coroutine's frame.
  auto outcome = co_await (exchange(*transport, *parsed, impl_->user_agent) ||
                           expire(*transport, platform::current_runtime().clock(), impl_->timeout));
  if (outcome.index() == 1) {
    co_return platform::fail(platform::Error(fmt::format("request timed out after {} ms", impl_->timeout.count())));
  }
  co_return std::get<0>(std::move(outcome));
}

namespace detail {
// Uses a fixed URL and agent and has no timer: it ends only when the transport delivers an answer,
// an error or the end of the stream.
platform::Awaitable<platform::Result<HttpAnswer>> read_answer(Transport& transport) {
  const ParsedUrl url{false, "localhost", "80", "localhost", "/"};
  co_return co_await exchange(transport, url, "tavrix-fuzz");
}
}  // namespace detail

}  // namespace client_metrics
