// /ws: the plain TCP byte stream under the WebSocket layer, and its opening handshakes.
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "websocket/handshakes.h"
#include "websocket/ws_stream.h"

namespace libp2p::websocket::detail {

namespace {

// Forwards each operation to a TCP socket it owns. The handler is bound to the executor passed in,
// so completion goes through that one and not through what the type-erased handler carries.
class PlainByteStream final : public ByteStream {
 public:
  explicit PlainByteStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::ip::tcp::socket& socket() noexcept override { return socket_; }
  void async_read_some(const MutableBuffers& buffers, boost::asio::any_io_executor executor,
                       IoHandler handler) override {
    // Asio copies the buffer list into the operation, so `buffers` may be a temporary; the memory
    // it points to must last until completion.
    socket_.async_read_some(buffers, boost::asio::bind_executor(std::move(executor), std::move(handler)));
  }
  void async_write_some(const ConstBuffers& buffers, boost::asio::any_io_executor executor,
                        IoHandler handler) override {
    // May complete after writing only part of the data; the caller carries on with the rest.
    socket_.async_write_some(buffers, boost::asio::bind_executor(std::move(executor), std::move(handler)));
  }
  void async_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                      TeardownHandler handler) override {
    // Beast's own for a TCP socket: shut down the sending side, read to the end, close.
    boost::beast::websocket::async_teardown(role, socket_,
                                            boost::asio::bind_executor(std::move(executor), std::move(handler)));
  }

 private:
  // Lives on the heap with this object, so moving the `WsNext` that owns it leaves the socket's
  // address unchanged.
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace

std::unique_ptr<ByteStream> plain_byte_stream(boost::asio::ip::tcp::socket socket) {
  return std::make_unique<PlainByteStream>(std::move(socket));
}

// Not a coroutine: the socket is wrapped during this call, and the awaitable of the shared
// WebSocket handshake is returned as it is.
boost::asio::awaitable<TransportResult<StreamPtr>> plain_client_handshake(boost::asio::ip::tcp::socket socket,
                                                                          TcpTarget target) {
  return ws_client_handshake(WsNext(plain_byte_stream(std::move(socket))), std::move(target));
}

boost::asio::awaitable<TransportResult<StreamPtr>> plain_server_handshake(boost::asio::ip::tcp::socket socket) {
  return ws_server_handshake(WsNext(plain_byte_stream(std::move(socket))));
}

}  // namespace libp2p::websocket::detail
