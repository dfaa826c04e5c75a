#pragma once

// The byte stream under the WebSocket layer: a TCP socket for /ws, a TLS stream over one for /wss.
// Both sit behind one type, WsNext, so that Boost.Beast's WebSocket stream and its operations are
// compiled once (ws_stream.cpp) for both. Each kind's own reads, writes and teardown are compiled
// in its own source: plain_handshake.cpp and tls_stream.cpp. No Beast and no OpenSSL here.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace libp2p::websocket::detail {

// At most this many non-empty buffers of a sequence go to one read_some or write_some. Such an
// operation may transfer less than asked, and the composed operations over it (Beast's, asio's
// async_write) go on with the rest. Beast's frames come in two or three buffers, its opening
// handshakes in one per header line and four more (nine for our request): each still goes out in
// one system call, as it did on the socket itself.
inline constexpr std::size_t kMaxBuffers = 16;

template <class Buffer>
struct BufferList {
  using value_type = Buffer;
  using const_iterator = const Buffer*;

  const Buffer* begin() const noexcept { return items.data(); }
  const Buffer* end() const noexcept { return items.data() + count; }

  std::array<Buffer, kMaxBuffers> items{};
  std::size_t count = 0;
};
using MutableBuffers = BufferList<boost::asio::mutable_buffer>;
using ConstBuffers = BufferList<boost::asio::const_buffer>;

// The handlers keep the associated allocator and cancellation slot of the operation that waits on
// them (Beast's reads, writes and closes cancel through the slot). Each call also takes that
// operation's associated executor, as an any_io_executor, for the implementation to bind to the
// handler: the type-erased executor an any_completion_handler carries cannot be posted to in this
// version of asio, and completing through it costs a type-erased call and an allocation each time,
// where a bound any_io_executor over the socket's own executor lets asio call the handler
// directly.
using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// One kind of byte stream. Completion handlers are never called from within these calls.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The TCP socket under the stream.
  virtual boost::asio::ip::tcp::socket& socket() noexcept = 0;
  virtual void async_read_some(const MutableBuffers& buffers, boost::asio::any_io_executor executor,
                               IoHandler handler) = 0;
  virtual void async_write_some(const ConstBuffers& buffers, boost::asio::any_io_executor executor,
                                IoHandler handler) = 0;
  // Beast's teardown of the kind's own stream: for TLS its close_notify, then for both the TCP
  // shutdown.
  virtual void async_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                              TeardownHandler handler) = 0;
};

// A plain TCP socket as a byte stream (plain_handshake.cpp).
std::unique_ptr<ByteStream> plain_byte_stream(boost::asio::ip::tcp::socket socket);

template <class Buffer, class Sequence>
BufferList<Buffer> first_buffers(const Sequence& buffers) {
  BufferList<Buffer> list;
  const auto end = boost::asio::buffer_sequence_end(buffers);
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && list.count < kMaxBuffers; ++it) {
    Buffer buffer(*it);
    if (buffer.size() != 0) list.items[list.count++] = buffer;
  }
  return list;
}

// The next layer of the WebSocket stream: an AsyncStream over either kind.
class WsNext {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit WsNext(std::unique_ptr<ByteStream> stream)
      : stream_(std::move(stream)), ex_(stream_->socket().get_executor()) {}

  executor_type get_executor() const noexcept { return ex_; }
  ByteStream& stream() noexcept { return *stream_; }
  // Beast's get_lowest_layer() ends here: the close on a handshake time-out and WsStream's end()
  // cancel and close the TCP socket itself.
  boost::asio::ip::tcp::socket& next_layer() noexcept { return stream_->socket(); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        ReadSome{stream_.get(), ex_}, token, first_buffers<boost::asio::mutable_buffer>(buffers));
  }
  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        WriteSome{stream_.get(), ex_}, token, first_buffers<boost::asio::const_buffer>(buffers));
  }

 private:
  struct ReadSome {
    ByteStream* stream;
    const executor_type& ex;
    template <class Handler>
    void operator()(Handler&& handler, const MutableBuffers& buffers) const {
      boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, ex);
      stream->async_read_some(buffers, std::move(executor), IoHandler(std::forward<Handler>(handler)));
    }
  };
  struct WriteSome {
    ByteStream* stream;
    const executor_type& ex;
    template <class Handler>
    void operator()(Handler&& handler, const ConstBuffers& buffers) const {
      boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, ex);
      stream->async_write_some(buffers, std::move(executor), IoHandler(std::forward<Handler>(handler)));
    }
  };

  std::unique_ptr<ByteStream> stream_;
  executor_type ex_;
};

// Found by Beast through argument-dependent lookup when it closes the connection.
template <class Handler>
void async_teardown(boost::beast::role_type role, WsNext& next, Handler&& handler) {
  boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, next.get_executor());
  next.stream().async_teardown(role, std::move(executor), TeardownHandler(std::forward<Handler>(handler)));
}

}  // namespace libp2p::websocket::detail
