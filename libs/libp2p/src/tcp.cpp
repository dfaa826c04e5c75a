#include "libp2p/tcp.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

namespace libp2p {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string TcpError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedAddress: return fmt::format("not a TCP address: {}", detail);
    case Kind::ResolveFailed: return fmt::format("cannot resolve address: {}", detail);
    case Kind::ConnectFailed: return fmt::format("cannot connect: {}", detail);
    case Kind::ListenFailed: return fmt::format("cannot listen: {}", detail);
    case Kind::AcceptFailed: return fmt::format("cannot accept a connection: {}", detail);
    case Kind::Closed: return "listener closed";
  }
  return "TCP error";
}

Multiaddr to_multiaddr(const tcp::endpoint& endpoint) {
  Multiaddr out;
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    out.push(Protocol::ip4(address.to_v4().to_bytes()));
  } else {
    out.push(Protocol::ip6(address.to_v6().to_bytes()));
  }
  out.push(Protocol::tcp(endpoint.port()));
  return out;
}

namespace {

void fill_addresses(const tcp::socket& socket, Multiaddr& local, Multiaddr& remote) {
  boost::system::error_code ec;
  auto r = socket.remote_endpoint(ec);
  if (!ec) remote = to_multiaddr(r);
  auto l = socket.local_endpoint(ec);
  if (!ec) local = to_multiaddr(l);
}

// Each connection's work runs on a strand of its own. Made straight on the executor of the
// io_context or thread pool beneath, where that is what the caller runs on, every post to it skips
// a type-erased executor call.
asio::any_io_executor connection_strand(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  if (const auto* pool = executor.target<asio::thread_pool::executor_type>()) return asio::make_strand(*pool);
  return asio::make_strand(executor);
}

// Asio's own `transfer_all` hands the socket at most 64 KiB per system call, so a batch of sealed
// frames (a few times that) would leave in several sends, and a frame of a few bytes behind a full
// 64 KiB in a send of its own, each a segment and a wake-up on the other side. The socket takes
// what its buffer has room for in one call; only an error ends the write early.
struct TransferAllAtOnce {
  std::size_t operator()(const boost::system::error_code& ec, std::size_t /*transferred*/) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

StreamError stream_error(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return StreamError::Closed;
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe) return StreamError::ConnectionClosed;
  return StreamError::Io;
}

// Hands the socket what it takes at once, without waiting, and drops what it took from the front
// of `buffers`; `ec` is set to the error that ended it. A would-block (the socket's buffer is full)
// is no error: the rest then goes through the reactor. A write that the socket takes whole (the
// usual small message) thus finishes without an operation in the reactor, a completion posted to
// the event loop and a resumption through the strand; the bytes leave in the same system call as
// the reactor's first attempt would send them.
void send_now(tcp::socket& socket, std::span<asio::const_buffer>& buffers, boost::system::error_code& ec) {
  constexpr std::size_t kMaxIov = 64;
  if (!socket.is_open()) return;  // the reactor's write reports the closed socket
  while (buffers.size() == 1) {  // the usual case, one sealed batch: the kernel's simpler path
    const ssize_t n = ::send(socket.native_handle(), buffers[0].data(), buffers[0].size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec = boost::system::error_code(errno, boost::system::system_category());
      return;
    }
    buffers[0] += static_cast<std::size_t>(n);
    if (buffers[0].size() > 0) return;  // the socket took less than offered: its buffer is full
    buffers = buffers.subspan(1);
  }
  while (!buffers.empty()) {
    iovec iov[kMaxIov];
    const std::size_t count = std::min(buffers.size(), kMaxIov);
    for (std::size_t i = 0; i < count; ++i) {
      iov[i].iov_base = const_cast<void*>(buffers[i].data());
      iov[i].iov_len = buffers[i].size();
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec = boost::system::error_code(errno, boost::system::system_category());
      return;
    }
    auto left = static_cast<std::size_t>(n);
    std::size_t whole = 0;
    while (whole < count && buffers[whole].size() <= left) left -= buffers[whole++].size();
    buffers = buffers.subspan(whole);
    if (whole < count) {  // the socket took less than offered: its buffer is full
      buffers.front() += left;
      return;
    }
  }
}

}  // namespace

TcpStream::TcpStream(tcp::socket socket) : socket_(std::move(socket)) { fill_addresses(socket_, local_, remote_); }

TcpStream::~TcpStream() {
  boost::system::error_code ec;
  socket_.close(ec);
}

namespace {

// Completes a read with the stream's result rather than the socket's error code and count. It
// passes on the executor, cancellation slot and allocator of the handler it wraps, so the read
// runs, resumes and is cancelled as that handler's own operation would.
template <class Handler>
struct ReadResult {
  Handler handler;

  using executor_type = asio::associated_executor_t<Handler>;
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  using allocator_type = asio::associated_allocator_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler);
  }
  allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }

  void operator()(const boost::system::error_code& ec, std::size_t n) {
    StreamResult<std::size_t> r = n;
    if (ec == asio::error::eof) {
      r = std::size_t{0};
    } else if (ec) {
      r = platform::fail(stream_error(ec));
    }
    std::move(handler)(std::move(r));
  }
};

}  // namespace

// Not a coroutine itself: the awaitable of the socket's read is returned as it is, with its result
// mapped by the handler, one coroutine frame less for every read.
asio::awaitable<StreamResult<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  auto initiate = [this, buffer](auto handler) {
    socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                            ReadResult<decltype(handler)>{std::move(handler)});
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(StreamResult<std::size_t>)>(initiate,
                                                                                             asio::use_awaitable);
}

asio::awaitable<StreamResult<void>> TcpStream::write(std::span<const std::uint8_t> data) {
  asio::const_buffer buffer(data.data(), data.size());
  std::span<asio::const_buffer> rest(&buffer, data.empty() ? 0 : 1);
  boost::system::error_code ec;
  send_now(socket_, rest, ec);
  if (!ec && !rest.empty()) {
    co_await asio::async_write(socket_, asio::buffer(rest.front()), TransferAllAtOnce{},
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return platform::fail(stream_error(ec));
  co_return StreamResult<void>{};
}

asio::awaitable<StreamResult<void>> TcpStream::write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                            PiecesReleased* /*released*/) {
  // One gathering write: the pieces leave in as few system calls as one joined buffer would.
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (auto piece : pieces) {
    if (!piece.empty()) buffers.emplace_back(piece.data(), piece.size());
  }
  std::span<asio::const_buffer> rest(buffers);
  boost::system::error_code ec;
  send_now(socket_, rest, ec);
  if (!ec && !rest.empty()) {
    co_await asio::async_write(socket_, rest, TransferAllAtOnce{}, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return platform::fail(stream_error(ec));
  co_return StreamResult<void>{};
}

asio::awaitable<StreamResult<void>> TcpStream::close_write() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) co_return platform::fail(stream_error(ec));
  co_return StreamResult<void>{};
}

void TcpStream::reset() {
  boost::system::error_code ec;
  socket_.cancel(ec);
  socket_.close(ec);
}

asio::any_io_executor TcpStream::get_executor() const { return const_cast<tcp::socket&>(socket_).get_executor(); }

TcpResult<TcpTarget> tcp_target(const Multiaddr& address) {
  const auto& p = address.protocols();
  auto unsupported = [&] { return platform::fail(TcpError{TcpError::Kind::UnsupportedAddress, address.to_string()}); };
  std::size_t n = p.size();
  if (n == 3 && p[2].code() == ProtocolCode::P2p) n = 2;
  if (n != 2 || p[1].code() != ProtocolCode::Tcp) return unsupported();
  TcpTarget t;
  t.port = *p[1].port();
  switch (p[0].code()) {
    case ProtocolCode::Ip4: t.family = TcpTarget::Family::V4; break;
    case ProtocolCode::Ip6: t.family = TcpTarget::Family::V6; break;
    case ProtocolCode::Dns: t.needs_resolution = true; break;
    case ProtocolCode::Dns4: t.family = TcpTarget::Family::V4; t.needs_resolution = true; break;
    case ProtocolCode::Dns6: t.family = TcpTarget::Family::V6; t.needs_resolution = true; break;
    default: return unsupported();
  }
  t.host = p[0].value_text();
  return t;
}

namespace {

void set_reuse_port(int fd, boost::system::error_code& ec) {
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    ec = boost::system::error_code(errno, boost::system::system_category());
  }
}

}  // namespace

asio::awaitable<TcpResult<std::unique_ptr<TcpStream>>> tcp_dial(asio::any_io_executor executor, Multiaddr address,
                                                               TcpConfig config,
                                                               std::optional<std::uint16_t> local_port) {
  auto target = tcp_target(address);
  if (!target) co_return platform::fail(target.error());
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto flags = target->needs_resolution ? tcp::resolver::flags{} : tcp::resolver::numeric_host;
  tcp::resolver::results_type results;
  auto port = std::to_string(target->port);
  if (target->family == TcpTarget::Family::V4) {
    results = co_await resolver.async_resolve(tcp::v4(), target->host, port, flags | tcp::resolver::numeric_service,
                                              asio::redirect_error(asio::use_awaitable, ec));
  } else if (target->family == TcpTarget::Family::V6) {
    results = co_await resolver.async_resolve(tcp::v6(), target->host, port, flags | tcp::resolver::numeric_service,
                                              asio::redirect_error(asio::use_awaitable, ec));
  } else {
    results = co_await resolver.async_resolve(target->host, port, flags | tcp::resolver::numeric_service,
                                              asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return platform::fail(TcpError{TcpError::Kind::ResolveFailed, ec.message()});
  if (results.empty()) co_return platform::fail(TcpError{TcpError::Kind::ResolveFailed, "no addresses"});

  tcp::socket socket(connection_strand(executor));
  if (config.port_reuse && local_port) {
    // Leave from our listening port: bind before connecting, to the first resolved family.
    auto endpoint = results.begin()->endpoint();
    tcp::endpoint local(endpoint.protocol() == tcp::v4() ? tcp::endpoint(tcp::v4(), *local_port)
                                                         : tcp::endpoint(tcp::v6(), *local_port));
    auto bind_failed = [&] { return platform::fail(TcpError{TcpError::Kind::ConnectFailed, ec.message()}); };
    if (socket.open(local.protocol(), ec); ec) co_return bind_failed();
    if (socket.set_option(tcp::socket::reuse_address(true), ec); ec) co_return bind_failed();
    if (set_reuse_port(socket.native_handle(), ec); ec) co_return bind_failed();
    if (socket.bind(local, ec); ec) co_return bind_failed();
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await asio::async_connect(socket, results, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return platform::fail(TcpError{TcpError::Kind::ConnectFailed, ec.message()});
  if (config.nodelay) socket.set_option(tcp::no_delay(true), ec);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

TcpListener::TcpListener(tcp::acceptor acceptor, TcpConfig config) : acceptor_(std::move(acceptor)), config_(config) {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (!ec) local_ = to_multiaddr(ep);
}

TcpResult<std::unique_ptr<TcpListener>> TcpListener::listen(asio::any_io_executor executor, const Multiaddr& address,
                                                            TcpConfig config) {
  auto target = tcp_target(address);
  if (!target) return platform::fail(target.error());
  if (target->needs_resolution)
    return platform::fail(TcpError{TcpError::Kind::UnsupportedAddress, "listening needs an IP address"});
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(target->host, ec);
  if (ec) return platform::fail(TcpError{TcpError::Kind::UnsupportedAddress, address.to_string()});
  tcp::endpoint endpoint(ip, target->port);
  tcp::acceptor acceptor(executor);
  auto failed = [&](const boost::system::error_code& e) {
    return platform::fail(TcpError{TcpError::Kind::ListenFailed, e.message()});
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed(ec);
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return failed(ec);
  if (config.port_reuse) {
    if (set_reuse_port(acceptor.native_handle(), ec); ec) return failed(ec);
  }
  if (acceptor.bind(endpoint, ec); ec) return failed(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed(ec);
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(acceptor), config));
}

asio::awaitable<TcpResult<std::unique_ptr<TcpStream>>> TcpListener::accept() {
  boost::system::error_code ec;
  tcp::socket socket(connection_strand(acceptor_.get_executor()));
  co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !acceptor_.is_open())
    co_return platform::fail(TcpError{TcpError::Kind::Closed, {}});
  if (ec) co_return platform::fail(TcpError{TcpError::Kind::AcceptFailed, ec.message()});
  if (config_.nodelay) socket.set_option(tcp::no_delay(true), ec);
  co_return std::make_unique<TcpStream>(std::move(socket));
}

void TcpListener::close() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

}  // namespace libp2p
