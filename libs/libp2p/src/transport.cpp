/*
 * Supplies the TCP transport, a transport that picks among several others, and the translation of
 * TCP errors into transport errors. Dialling or accepting yields a raw connection, which is a
 * stream paired with its local and remote addresses. An accepted connection comes wrapped in a
 * pending one whose finishing step delivers the stream later, so a caller can accept the next
 * connection before finishing this one. Failures travel as result values, converted where the TCP
 * layer hands them over.
 */
#include "libp2p/transport.h"

#include <fmt/format.h>

namespace libp2p {

namespace asio = boost::asio;
using asio::awaitable;

// Maps each TCP kind to the transport kind of the same name and carries the detail text over
// unchanged. The switch has no default label, so compilers that warn about unhandled enumerators
// can point out a newly added kind.
TransportError TransportError::from(const TcpError& e) {
  switch (e.kind) {
    case TcpError::Kind::UnsupportedAddress: return {Kind::UnsupportedAddress, e.detail};
    case TcpError::Kind::ResolveFailed: return {Kind::ResolveFailed, e.detail};
    case TcpError::Kind::ConnectFailed: return {Kind::ConnectFailed, e.detail};
    case TcpError::Kind::ListenFailed: return {Kind::ListenFailed, e.detail};
    case TcpError::Kind::AcceptFailed: return {Kind::AcceptFailed, e.detail};
    case TcpError::Kind::Closed: return {Kind::Closed, e.detail};
  }
  // Reached only when the kind holds a value outside the cases above; it is then reported as a
  // failed connect.
  return {Kind::ConnectFailed, e.detail};
}

std::string TransportError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedAddress: return fmt::format("unsupported address: {}", detail);
    case Kind::ResolveFailed: return fmt::format("cannot resolve address: {}", detail);
    case Kind::ConnectFailed: return fmt::format("cannot connect: {}", detail);
    case Kind::Tls: return fmt::format("TLS failed: {}", detail);
    case Kind::WebSocket: return fmt::format("WebSocket handshake failed: {}", detail);
    case Kind::ListenFailed: return fmt::format("cannot listen: {}", detail);
    case Kind::AcceptFailed: return fmt::format("cannot accept a connection: {}", detail);
    case Kind::Closed: return "listener closed";
  }
  return "transport error";
}

namespace {

class TcpTransportListener final : public Listener {
 public:
  explicit TcpTransportListener(std::unique_ptr<TcpListener> inner) : inner_(std::move(inner)) {}

  // TCP has nothing left to do after the accept, so the finishing step merely hands over the
  // stream already held. An accept error ends this call alone; the listener is left as it is.
  awaitable<TransportResult<PendingConnection>> accept() override {
    auto raw = co_await inner_->accept();
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    // Both addresses are read before the stream is moved away, because the pending connection and
    // the finished one each need a copy.
    auto local = (*raw)->local_address();
    auto remote = (*raw)->remote_address();
    StreamPtr stream = std::move(*raw);
    // The lambda is mutable because it moves its captured stream out, which makes it good for a
    // single call. It is also a coroutine that reaches its captures through the lambda object, so
    // that object has to stay alive until the returned awaitable completes.
    PendingConnection pending{
        local, remote,
        [stream = std::move(stream), local, remote]() mutable -> awaitable<TransportResult<RawConnection>> {
          co_return RawConnection{std::move(stream), local, remote};
        }};
    co_return pending;
  }
  Multiaddr local_address() const override { return inner_->local_address(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<TcpListener> inner_;
};

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(TcpConfig config) : config_(config) {}

  bool can_dial(const Multiaddr& address) const override { return tcp_target(address).has_value(); }
  // Stricter than dialling: an address that still needs name resolution can be dialled but not
  // listened on.
  bool can_listen(const Multiaddr& address) const override {
    auto t = tcp_target(address);
    return t && !t->needs_resolution;
  }
  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto raw = co_await tcp_dial(std::move(executor), std::move(address), config_);
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    // Read into locals first, since the braces below are evaluated left to right and the stream is
    // moved out before the addresses are used.
    auto local = (*raw)->local_address();
    auto remote = (*raw)->remote_address();
    co_return RawConnection{std::move(*raw), std::move(local), std::move(remote)};
  }
  TransportResult<std::unique_ptr<Listener>> listen(asio::any_io_executor executor, const Multiaddr& address) override {
    auto l = TcpListener::listen(std::move(executor), address, config_);
    if (!l) return platform::fail(TransportError::from(l.error()));
    return std::make_unique<TcpTransportListener>(std::move(*l));
  }

 private:
  TcpConfig config_;
};

// Forwards each call to the first transport in list order that accepts the address, so order
// decides when several match. A failed dial or listen is returned as it is, without trying the
// next match.
class ChoiceTransport final : public Transport {
 public:
  explicit ChoiceTransport(std::vector<std::shared_ptr<Transport>> transports) : transports_(std::move(transports)) {}

  bool can_dial(const Multiaddr& address) const override { return for_dial(address) != nullptr; }
  bool can_listen(const Multiaddr& address) const override { return for_listen(address) != nullptr; }
  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto* t = for_dial(address);
    if (!t) co_return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
    co_return co_await t->dial(std::move(executor), std::move(address));
  }
  TransportResult<std::unique_ptr<Listener>> listen(asio::any_io_executor executor, const Multiaddr& address) override {
    auto* t = for_listen(address);
    if (!t) return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
    return t->listen(std::move(executor), address);
  }

 private:
  // The returned pointer is borrowed from the list, so this object must outlive a dial that is
  // still running through it. Null means that no transport takes the address.
  Transport* for_dial(const Multiaddr& address) const {
    for (const auto& t : transports_)
      if (t->can_dial(address)) return t.get();
    return nullptr;
  }
  Transport* for_listen(const Multiaddr& address) const {
    for (const auto& t : transports_)
      if (t->can_listen(address)) return t.get();
    return nullptr;
  }
  std::vector<std::shared_ptr<Transport>> transports_;
};

}  // namespace

std::shared_ptr<Transport> make_tcp_transport(TcpConfig config) { return std::make_shared<TcpTransport>(config); }

std::shared_ptr<Transport> make_choice_transport(std::vector<std::shared_ptr<Transport>> transports) {
  return std::make_shared<ChoiceTransport>(std::move(transports));
}

}  // namespace libp2p
