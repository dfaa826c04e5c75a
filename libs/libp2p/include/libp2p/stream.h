#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/result.h"

namespace libp2p {

// Why a read or write on a byte stream failed.
enum class StreamError {
  Closed,            // the local side already closed (or reset) the stream
  Reset,             // the remote side reset the stream
  ConnectionClosed,  // the underlying connection went away
  UnexpectedEof,     // the remote side finished writing before the expected bytes arrived
  Io,                // the operating system reported an I/O failure
  Protocol,          // the remote side broke the framing of a layer beneath the stream
  TimedOut,          // the operation did not finish in time
  TooLarge,          // the remote side sent more than the reader allows
};

std::string_view to_string(StreamError e);

template <class T>
using StreamResult = platform::Result<T, StreamError>;

// Told by a write in pieces that it reads them no more, which may be before the write returns.
class PiecesReleased {
 public:
  virtual void operator()() = 0;

 protected:
  ~PiecesReleased() = default;
};

// A reliable, ordered, bidirectional byte stream: a TCP connection, a Noise-secured channel or one
// Yamux sub-stream. Every protocol above (multistream-select, Noise, Yamux, request-response codecs)
// is written against this interface only.
//
// One reader and one writer may use a stream at the same time (a read and a write may be in flight
// together); two concurrent reads or two concurrent writes are not allowed.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one byte into `buffer` (which must not be empty) and returns how many were read.
  // Returns 0 once the remote side has finished writing and every byte was read.
  virtual boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;

  // Writes all of `data`. Returns once the stream has taken the bytes (they may still be buffered).
  virtual boost::asio::awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) = 0;

  // Writes the pieces one after the other, as one write of them joined would, without joining them
  // first. The pieces must stay valid until it returns, or until it calls `released` (when given;
  // at most once, on the stream's executor), which a stream may do once it has taken every byte,
  // before it waits for the connection. By default each piece is written in turn.
  virtual boost::asio::awaitable<StreamResult<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                                  PiecesReleased* released);

  // Finishes the local write direction; the remote reader then sees end of stream. Reading goes on.
  virtual boost::asio::awaitable<StreamResult<void>> close_write() = 0;

  // Abandons the stream in both directions at once; pending and later operations fail.
  virtual void reset() = 0;

  // The executor on which the stream does its work.
  virtual boost::asio::any_io_executor get_executor() const = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

// Fills `buffer` completely; fails with `UnexpectedEof` when the stream ends first.
boost::asio::awaitable<StreamResult<void>> read_exact(Stream& stream, std::span<std::uint8_t> buffer);

// Reads until the remote side finishes writing; fails with `TooLarge` once more than `max_bytes`
// arrived, so a peer cannot make us buffer without bound.
boost::asio::awaitable<StreamResult<std::vector<std::uint8_t>>> read_to_end(Stream& stream, std::size_t max_bytes);

}  // namespace libp2p
