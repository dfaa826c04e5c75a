#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace libp2p {

// The protocol id under which Yamux is negotiated.
inline constexpr std::string_view kYamuxProtocolId = "/yamux/1.0.0";

// Both sides assume this window for every new stream; window updates may grow it later.
inline constexpr std::uint32_t kYamuxInitialWindow = 256 * 1024;

struct YamuxConfig {
  // Largest data payload we put in one frame.
  std::uint32_t max_frame_data = 64 * 1024;
  // Open streams per session, both directions together; further inbound streams are reset.
  std::size_t max_streams = 1024;
  // Inbound streams waiting for `accept_stream`; further inbound streams are reset.
  std::size_t accept_backlog = 256;
  // Stream writes wait while this many bytes are queued for the connection.
  std::size_t max_pending_output = 1024 * 1024;
  // Control frames (acks, resets, window updates, ping answers) queued while the connection is not
  // written; a peer that makes us queue more without reading loses the session.
  std::size_t max_pending_control_frames = 4096;
  // Every stream may be sent a full window before we read a byte of it, so each stream holds this
  // much of the budget from its opening to its end: the budget caps what a connection can make us
  // buffer. Inbound streams beyond it are reset, outbound ones refused.
  std::size_t receive_budget = 64 * 1024 * 1024;
  // A stream whose peer keeps running out of credit while we keep up with reading gets its window
  // doubled, up to this: the sender then no longer waits on each window update. What a window grows
  // by is taken from the receive budget too, and growth never takes the budget's second half, which
  // stays for new streams. At most `kYamuxInitialWindow` turns growth off.
  std::size_t max_stream_window = 16 * 1024 * 1024;
  // A write to the connection that does not finish within this ends the session and resets the
  // connection, so a peer that stops reading cannot hold it (or a close) for ever.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(10);
  // A ping goes out after this long; zero turns keep-alive off.
  std::chrono::steady_clock::duration keep_alive_interval = std::chrono::seconds(30);
  // A ping unanswered for this long ends the session.
  std::chrono::steady_clock::duration keep_alive_timeout = std::chrono::seconds(10);
  // Time source of the time-outs; null means real time.
  std::shared_ptr<platform::Clock> clock;
};

enum class YamuxError {
  SessionClosed,           // the session was closed locally or the connection ended
  RemoteGoAway,            // the peer announced it takes no new streams
  TooManyStreams,          // the local stream limit is reached
  UnsupportedVersion,      // a frame with a version other than 0
  UnknownFrameType,        // a frame type other than data, window update, ping, go away
  InvalidStreamId,         // a stream id of the wrong parity, 0 for stream frames, or reused
  ReceiveWindowExceeded,   // the peer sent more data than the window we granted
  SendWindowOverflow,      // a window update pushed the send window past 2^32 - 1
  InvalidSessionFrame,     // a ping or go away on a stream id other than 0
  ConnectionFailed,        // the connection beneath failed
  ControlQueueFull,        // the peer made us queue too many control frames without reading them
  WriteTimedOut,           // a write to the connection did not finish in time
  KeepAliveTimedOut,       // the peer did not answer a keep-alive ping in time
};

std::string_view to_string(YamuxError e);

template <class T>
using YamuxResult = platform::Result<T, YamuxError>;

enum class YamuxRole { Client, Server };  // the client (dialer) uses odd stream ids

// A Yamux session over one secured connection. All its work runs on the connection's executor;
// its methods and those of its streams may be called from any executor.
//
// A frame that breaks the protocol (unknown type, wrong version, a data frame beyond the granted
// window...) ends this session only: the peer gets a go away with the protocol error code, and every
// stream fails with `ConnectionClosed`.
class YamuxSession {
 public:
  // Starts reading and writing `connection` at once.
  static std::shared_ptr<YamuxSession> start(StreamPtr connection, YamuxRole role, YamuxConfig config = {});
  ~YamuxSession();
  YamuxSession(const YamuxSession&) = delete;
  YamuxSession& operator=(const YamuxSession&) = delete;

  // Opens an outbound stream (the SYN goes out at once).
  boost::asio::awaitable<YamuxResult<StreamPtr>> open_stream();
  // Waits for the next inbound stream.
  boost::asio::awaitable<YamuxResult<StreamPtr>> accept_stream();
  // Sends a go away (normal termination) and closes the connection; open streams fail. When the
  // peer does not take the go away within the write time-out, the connection is reset.
  void close();
  // Completes once the session's own tasks have ended, so that none of them holds the session or
  // its connection any more: after `close` or a failure, once the connection is let go.
  boost::asio::awaitable<void> join();

  // Set once the session has ended: why it ended.
  [[nodiscard]] std::optional<YamuxError> failure() const;
  // True once the session takes no more streams: it is closing or has ended.
  [[nodiscard]] bool is_closed() const;
  [[nodiscard]] boost::asio::any_io_executor get_executor() const;
  [[nodiscard]] platform::Clock& clock() const;

  struct Impl;

 private:
  explicit YamuxSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace libp2p
