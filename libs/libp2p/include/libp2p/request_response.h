#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "libp2p/stream.h"
#include "libp2p/swarm.h"
#include "platform/notifier.h"
#include "platform/oneshot.h"
#include "platform/result.h"

// Request-response over libp2p streams: one fresh stream per request, on which
// the requester writes one request and the responder one response.
namespace libp2p::request_response {

using RequestId = std::uint64_t;

enum class ProtocolSupport { Inbound, Outbound, Full };

enum class OutboundError {
  DialFailure,           // no connection to the peer could be made
  Timeout,               // no response within the request time-out
  ConnectionClosed,      // the connection went away before the response
  UnsupportedProtocols,  // the peer speaks none of our protocols
  Io,                    // reading or writing the stream failed
};

enum class InboundError {
  Timeout,           // the request or our response did not come in time
  ConnectionClosed,  // the connection went away before the response was sent
  ResponseOmission,  // the response channel was dropped unanswered
  Io,                // reading or writing the stream failed
};

std::string_view to_string(OutboundError e);
std::string_view to_string(InboundError e);

namespace detail {
struct BudgetAccess;
}  // namespace detail

// Bytes of inbound requests read out of their streams and not yet handed on, per connection, per
// peer (across its connections) and for every behaviour that shares it (one per process by
// default). The Yamux receive budget counts only bytes still inside the streams; this one takes
// over once a codec has read them. A peer also has a bound on the requests it has under way, so
// that many tiny ones cannot pile up where their bytes would not. A stream that finds its room
// taken waits (within the request time-out) until earlier requests are let go; one peer alone
// never holds the whole process budget, so the others keep being read.
class InboundBudget {
 public:
  // Four requests of the largest size our codecs take (16 MiB) fit on one connection at once.
  static constexpr std::size_t kConnectionBytes = 64 * 1024 * 1024;
  // The same across all of a peer's connections: a peer with several gains no more room.
  static constexpr std::size_t kPeerBytes = 64 * 1024 * 1024;
  static constexpr std::size_t kProcessBytes = 256 * 1024 * 1024;
  // Requests of one peer read (or being read) and not yet let go; an honest node has a handful.
  static constexpr std::size_t kPeerRequests = 1024;

  struct Limits {
    std::size_t connection_bytes = kConnectionBytes;
    std::size_t peer_bytes = kPeerBytes;
    std::size_t process_bytes = kProcessBytes;
    std::size_t peer_requests = kPeerRequests;
  };

  explicit InboundBudget(Limits limits);
  ~InboundBudget();
  InboundBudget(const InboundBudget &) = delete;
  InboundBudget &operator=(const InboundBudget &) = delete;

  // The one every behaviour uses unless its configuration names another.
  static std::shared_ptr<InboundBudget> process();

  [[nodiscard]] std::size_t in_use() const;
  [[nodiscard]] std::size_t in_use(ConnectionId connection) const;
  [[nodiscard]] std::size_t in_use(const PeerId &peer) const;
  // The peer's requests under way and not yet let go.
  [[nodiscard]] std::size_t requests(const PeerId &peer) const;
  // The most ever in use at once; for tests.
  [[nodiscard]] std::size_t peak() const;

  struct Impl;

 private:
  friend struct detail::BudgetAccess;
  std::shared_ptr<Impl> impl_;
};

struct Config {
  // Bounds a whole exchange: opening the stream, the request and the response.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(10);
  // Events waiting for the consumer; an exchange with an event beyond this
  // waits until one is taken.
  std::size_t event_capacity = 64;
  // Null means InboundBudget::process().
  std::shared_ptr<InboundBudget> inbound_budget;
};

namespace detail {
// A std::any behind a tagged constructor: std::any itself, or anything that
// converts to it implicitly, inside std::expected makes libc++'s constraints
// recurse.
struct AnyValue {
  AnyValue() = default;
  AnyValue(std::in_place_t, std::any v) : value(std::move(v)) {}
  std::any value;
};
}  // namespace detail

// Where the response to one inbound request goes. Dropping it unanswered fails
// the requester.
template <class Response>
class ResponseChannel {
 public:
  explicit ResponseChannel(platform::oneshot::Sender<detail::AnyValue> sender) : sender_(std::move(sender)) {}
  // False once the exchange has ended (timed out, connection gone).
  [[nodiscard]] bool is_open() const { return !sender_.is_closed(); }

 private:
  template <class Codec>
  friend class Behaviour;
  platform::oneshot::Sender<detail::AnyValue> sender_;
};

template <class Req, class Resp>
struct Request {
  PeerId peer;  // the connection's authenticated peer
  ConnectionId connection;
  RequestId id;
  Req request;
  ResponseChannel<Resp> channel;
  // The request's bytes count against the inbound budget while this is held; a consumer that
  // passes the request on keeps it with the request until its bytes are let go.
  std::shared_ptr<const void> hold;
};

template <class Resp>
struct Response {
  PeerId peer;
  RequestId id;
  Resp response;
};

struct OutboundFailure {
  PeerId peer;
  RequestId id;
  OutboundError error;
  std::string detail;
};

struct InboundFailure {
  PeerId peer;
  RequestId id;
  InboundError error;
  std::string detail;
};

struct ResponseSent {
  PeerId peer;
  RequestId id;
};

namespace detail {

// The codec behind the behaviour, with its values held as std::any so that the
// exchange machinery is compiled once.
struct ErasedCodec {
  template <class T>
  using Io = boost::asio::awaitable<platform::Result<T, std::string>>;
  std::function<Io<AnyValue>(const std::string &protocol, Stream &)> read_request;
  std::function<Io<AnyValue>(const std::string &protocol, Stream &)> read_response;
  std::function<Io<void>(const std::string &protocol, Stream &, std::any)> write_request;
  std::function<Io<void>(const std::string &protocol, Stream &, std::any)> write_response;
};

struct ErasedRequest {
  PeerId peer;
  ConnectionId connection;
  RequestId id;
  std::any request;
  platform::oneshot::Sender<detail::AnyValue> channel;
  std::shared_ptr<const void> hold;
};
struct ErasedResponse {
  PeerId peer;
  RequestId id;
  std::any response;
};
using ErasedEvent = std::variant<ErasedRequest, ErasedResponse, OutboundFailure, InboundFailure, ResponseSent>;

class Core {
 public:
  Core(std::shared_ptr<Swarm> swarm, std::vector<std::pair<std::string, ProtocolSupport>> protocols, Config config,
       ErasedCodec codec);
  ~Core();
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;

  RequestId send_request(const PeerId &peer, std::any request);
  void add_address(const PeerId &peer, Multiaddr address);
  void remove_address(const PeerId &peer, const Multiaddr &address);
  [[nodiscard]] std::vector<Multiaddr> addresses_of(const PeerId &peer) const;
  void on_swarm_event(const SwarmEvent &event);
  std::optional<ErasedEvent> poll();
  void set_notifier(platform::Notifier notifier);
  boost::asio::awaitable<void> join();

  struct State;

 private:
  void close();
  std::shared_ptr<State> state_;
};

}  // namespace detail

// The request-response behaviour over one codec. The codec offers
// read_request, read_response, write_request and write_response on a stream,
// each yielding a result whose error has a display text.
template <class Codec>
class Behaviour {
 public:
  using Protocol = typename Codec::Protocol;
  using RequestType = typename Codec::Request;
  using ResponseType = typename Codec::Response;
  using Event = std::variant<Request<RequestType, ResponseType>, Response<ResponseType>, OutboundFailure,
                             InboundFailure, ResponseSent>;

  Behaviour(std::shared_ptr<Swarm> swarm, std::vector<std::pair<Protocol, ProtocolSupport>> protocols,
            Config config = {}, Codec codec = {})
      : core_(std::move(swarm), names(protocols), config, erase(std::move(codec), protocols)) {}

  // Returns at once; the outcome arrives as an event carrying the id. Dials
  // the peer when no connection exists.
  RequestId send_request(const PeerId &peer, RequestType request) {
    return core_.send_request(peer, std::any(std::move(request)));
  }

  // Hands the response back when the exchange has already ended.
  platform::Result<void, ResponseType> send_response(ResponseChannel<ResponseType> channel, ResponseType response) {
    auto sent = std::move(channel.sender_).send(detail::AnyValue(std::in_place, std::any(std::move(response))));
    if (!sent) return platform::fail(std::any_cast<ResponseType>(std::move(sent.error().value)));
    return {};
  }

  void add_address(const PeerId &peer, Multiaddr address) { core_.add_address(peer, std::move(address)); }
  void remove_address(const PeerId &peer, const Multiaddr &address) { core_.remove_address(peer, address); }
  [[nodiscard]] std::vector<Multiaddr> addresses_of(const PeerId &peer) const { return core_.addresses_of(peer); }

  void on_swarm_event(const SwarmEvent &event) { core_.on_swarm_event(event); }
  void set_notifier(platform::Notifier notifier) { core_.set_notifier(std::move(notifier)); }
  // Drops the events not taken and waits until every task of the behaviour has ended. Tasks on a
  // connection end with it, so the swarm is shut down first.
  boost::asio::awaitable<void> join() { return core_.join(); }

  std::optional<Event> poll() {
    auto ev = core_.poll();
    if (!ev) return std::nullopt;
    return std::visit(
        [](auto &&e) -> Event {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, detail::ErasedRequest>) {
            return Request<RequestType, ResponseType>{std::move(e.peer), e.connection, e.id,
                                                      std::any_cast<RequestType>(std::move(e.request)),
                                                      ResponseChannel<ResponseType>(std::move(e.channel)), std::move(e.hold)};
          } else if constexpr (std::is_same_v<E, detail::ErasedResponse>) {
            return Response<ResponseType>{std::move(e.peer), e.id, std::any_cast<ResponseType>(std::move(e.response))};
          } else {
            return std::move(e);
          }
        },
        std::move(*ev));
  }

 private:
  static std::vector<std::pair<std::string, ProtocolSupport>> names(
      const std::vector<std::pair<Protocol, ProtocolSupport>> &protocols) {
    std::vector<std::pair<std::string, ProtocolSupport>> out;
    for (const auto &[p, s] : protocols) out.emplace_back(std::string(p.as_str()), s);
    return out;
  }

  static detail::ErasedCodec erase(Codec codec, std::vector<std::pair<Protocol, ProtocolSupport>> protocols) {
    auto shared = std::make_shared<std::pair<Codec, std::vector<std::pair<Protocol, ProtocolSupport>>>>(
        std::move(codec), std::move(protocols));
    // The protocol value whose name was negotiated.
    auto find = [shared](const std::string &name) -> Protocol {
      for (const auto &[p, _] : shared->second)
        if (p.as_str() == name) return p;
      return Protocol{};
    };
    detail::ErasedCodec out;
    out.read_request = [shared, find](const std::string &name,
                                      Stream &s) -> detail::ErasedCodec::Io<detail::AnyValue> {
      const Protocol p = find(name);
      auto r = co_await shared->first.read_request(p, s);
      if (!r) co_return platform::fail(std::string(to_string(r.error())));
      co_return detail::AnyValue(std::in_place, std::any(std::move(*r)));
    };
    out.read_response = [shared, find](const std::string &name,
                                       Stream &s) -> detail::ErasedCodec::Io<detail::AnyValue> {
      const Protocol p = find(name);
      auto r = co_await shared->first.read_response(p, s);
      if (!r) co_return platform::fail(std::string(to_string(r.error())));
      co_return detail::AnyValue(std::in_place, std::any(std::move(*r)));
    };
    out.write_request = [shared, find](const std::string &name, Stream &s,
                                       std::any v) -> detail::ErasedCodec::Io<void> {
      const Protocol p = find(name);
      auto value = std::any_cast<RequestType>(std::move(v));
      auto r = co_await shared->first.write_request(p, s, std::move(value));
      if (!r) co_return platform::fail(std::string(to_string(r.error())));
      co_return platform::Result<void, std::string>{};
    };
    out.write_response = [shared, find](const std::string &name, Stream &s,
                                        std::any v) -> detail::ErasedCodec::Io<void> {
      const Protocol p = find(name);
      auto value = std::any_cast<ResponseType>(std::move(v));
      auto r = co_await shared->first.write_response(p, s, std::move(value));
      if (!r) co_return platform::fail(std::string(to_string(r.error())));
      co_return platform::Result<void, std::string>{};
    };
    return out;
  }

  detail::Core core_;
};

}  // namespace libp2p::request_response
