/*
 * Reports events to a tracking endpoint by putting their fields in the query string of a GET
 * request. Creation settles the endpoint, site id and HTTP client once; after that each event is
 * completed with defaults, encoded and sent. A 2xx status is success, and any other answer becomes
 * an error message with the status and a bounded part of the body.
 */
#include "client_metrics/piwik_client.h"

#include <fmt/format.h>

#include "client_metrics/form_encoding.h"
#include "http_client.h"
#include "utf8.h"

namespace client_metrics {

namespace {
// An error body is kept in the message only this far, so that a large answer cannot flood logs.
constexpr std::size_t kMaxBodyInMessage = 1024;

// The registered reason phrases; any other code has none.
std::string_view canonical_reason(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code without a phrase, such as 520, still gets a visible placeholder, so the message keeps
    // its shape.
    default: return "<unknown status code>";
  }
}

}  // namespace

// Status 404 with the whole body "no" gives "Failed to track: Status: 404 Not Found Body: ", a
// line break and " no".
std::string failed_to_track_message(unsigned status, std::string_view body, bool body_complete) {
  // The body comes from the server and may hold any bytes, so it is converted before it goes into
  // a text message. The length is then measured on the converted text, which is what gets printed.
  std::string text = detail::utf8_lossy(body);
  // The ellipsis marks missing text in two cases: the body is longer than 1024 bytes here, or the
  // HTTP client had already stopped reading it. A short body can therefore carry it too.
  if (text.size() > kMaxBodyInMessage || !body_complete) {
    text = std::string(detail::utf8_prefix(text, kMaxBodyInMessage)) + "…";
  }
  return fmt::format("Failed to track: Status: {} {} Body: \n {}", status, canonical_reason(status), text);
}

PiwikClient::PiwikClient(std::string endpoint_url, std::string site_id, std::shared_ptr<const HttpClient> http)
    : endpoint_url_(std::move(endpoint_url)), site_id_(std::move(site_id)), http_client_(std::move(http)) {}

// Defaulted here, where http_client.h makes HttpClient a complete type.
PiwikClient::~PiwikClient() = default;

platform::Result<std::shared_ptr<const PiwikClient>> PiwikClient::create(const TrackingSettings& settings) {
  auto http = HttpClient::create(settings.user_agent, settings.timeout);
  if (!http) return platform::fail(std::move(http.error()));
  // An explicit endpoint URL replaces the built one entirely; account and domain then have no
  // effect. Otherwise account a and domain b.c give the host a.b.c, over https.
  std::string endpoint = settings.endpoint_url.value_or(
      fmt::format("https://{}.{}/ppms.php", settings.account, settings.domain));
  return std::make_shared<const PiwikClient>(std::move(endpoint), settings.site_id, std::move(*http));
}

// The event is taken by value, so the defaults filled in here do not reach the caller's copy, and
// the client itself stays unchanged between calls.
platform::Awaitable<platform::Result<void>> PiwikClient::track(TrackEvent event) const {
  // Must come before query_pairs, which would otherwise produce the query without these defaults.
  event.set_idsite_if_none(site_id_).set_rec_if_none().set_r_if_none();
  std::string url = endpoint_url_;
  // An endpoint that already has a query, such as one ending in ?a=1, is extended with an
  // ampersand; a second question mark would become part of the value of a.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += form_urlencode_pairs(event.query_pairs());
  auto answer = co_await http_client_->get(std::move(url));
  // An error here means that no usable answer came: a bad URL, a connection failure or a time-out.
  // An HTTP error status arrives as a normal answer and is judged below.
  if (!answer) co_return platform::fail(std::move(answer.error()));
  // Redirects are not followed, so a 302 counts as a failure like a 404 or 500.
  if (answer->status >= 200 && answer->status <= 299) co_return platform::Result<void>{};
  co_return platform::fail(platform::Error(failed_to_track_message(answer->status, answer->body, answer->body_complete)));
}

}  // namespace client_metrics
