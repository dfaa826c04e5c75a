#pragma once

// A TLS stream over a TCP socket as a byte stream under the WebSocket layer. The TLS handshake
// runs on stream() (tls_handshake.cpp) before the WebSocket layer takes it; its reads, writes and
// teardown are compiled once, in tls_stream.cpp.

#include <boost/asio/ssl/stream.hpp>

#include "websocket/byte_stream.h"

namespace libp2p::websocket::detail {

class TlsByteStream final : public ByteStream {
 public:
  TlsByteStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsByteStream() override;

  boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream() noexcept { return stream_; }

  boost::asio::ip::tcp::socket& socket() noexcept override;
  void async_read_some(const MutableBuffers& buffers, boost::asio::any_io_executor executor,
                       IoHandler handler) override;
  void async_write_some(const ConstBuffers& buffers, boost::asio::any_io_executor executor,
                        IoHandler handler) override;
  void async_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                      TeardownHandler handler) override;

 private:
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

}  // namespace libp2p::websocket::detail
