// The TLS byte stream's reads, writes and teardown: the only instantiation of the TLS stream's
// read and write operations.
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "websocket/tls_byte_stream.h"

namespace libp2p::websocket::detail {

TlsByteStream::TlsByteStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
    : stream_(std::move(socket), context) {}

TlsByteStream::~TlsByteStream() = default;

boost::asio::ip::tcp::socket& TlsByteStream::socket() noexcept { return stream_.next_layer(); }

void TlsByteStream::async_read_some(const MutableBuffers& buffers, boost::asio::any_io_executor executor,
                                    IoHandler handler) {
  stream_.async_read_some(buffers, boost::asio::bind_executor(std::move(executor), std::move(handler)));
}

void TlsByteStream::async_write_some(const ConstBuffers& buffers, boost::asio::any_io_executor executor,
                                     IoHandler handler) {
  stream_.async_write_some(buffers, boost::asio::bind_executor(std::move(executor), std::move(handler)));
}

void TlsByteStream::async_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                                   TeardownHandler handler) {
  // Beast's own for a TLS stream: close_notify, then the TCP teardown.
  boost::beast::async_teardown(role, stream_, boost::asio::bind_executor(std::move(executor), std::move(handler)));
}

}  // namespace libp2p::websocket::detail
