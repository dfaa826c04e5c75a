#include "libp2p/yamux.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/task_tracker.h"
#include "platform/tracing.h"
#include "wake_signal.h"

namespace libp2p {

namespace asio = boost::asio;
using asio::awaitable;

std::string_view to_string(YamuxError e) {
  switch (e) {
    case YamuxError::SessionClosed: return "Yamux session closed";
    case YamuxError::RemoteGoAway: return "peer takes no new Yamux streams";
    case YamuxError::TooManyStreams: return "too many Yamux streams";
    case YamuxError::UnsupportedVersion: return "unsupported Yamux version";
    case YamuxError::UnknownFrameType: return "unknown Yamux frame type";
    case YamuxError::InvalidStreamId: return "invalid Yamux stream id";
    case YamuxError::ReceiveWindowExceeded: return "Yamux data frame exceeds the receive window";
    case YamuxError::SendWindowOverflow: return "Yamux window update overflows the send window";
    case YamuxError::InvalidSessionFrame: return "Yamux ping or go away on a stream";
    case YamuxError::ConnectionFailed: return "connection beneath the Yamux session failed";
    case YamuxError::ControlQueueFull: return "peer does not read the Yamux control frames it causes";
    case YamuxError::WriteTimedOut: return "write to the connection beneath the Yamux session timed out";
    case YamuxError::KeepAliveTimedOut: return "peer did not answer a Yamux keep-alive ping in time";
  }
  return "Yamux error";
}

namespace {

constexpr std::size_t kHeaderSize = 12;
enum FrameType : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum Flags : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };
enum GoAwayCode : std::uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

using detail::Signal;

// The read-ahead blocks of one session. A block lives while the session reads into it or a chunk
// holds it, and is counted meanwhile; the last holder to let it go (on whichever thread) gives it
// back, and a few are kept for the next reads rather than freed.
class ReadBlocks final : public std::enable_shared_from_this<ReadBlocks> {
 public:
  static constexpr std::size_t kSize = 128 * 1024;

  std::shared_ptr<std::uint8_t[]> take() {
    std::unique_ptr<std::uint8_t[]> bytes;
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!bytes) bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
    {
      std::lock_guard lock(mutex_);
      ++alive_;
    }
    // Should the shared pointer fail to start, it gives the block back at once.
    return {bytes.release(), [self = shared_from_this()](std::uint8_t* p) { self->give_back(p); }};
  }

  std::size_t alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }

 private:
  static constexpr std::size_t kSpares = 2;

  void give_back(std::uint8_t* p) {
    std::unique_ptr<std::uint8_t[]> bytes(p);
    std::lock_guard lock(mutex_);
    --alive_;
    if (spare_.size() < kSpares) spare_.push_back(std::move(bytes));
  }

  mutable std::mutex mutex_;
  std::size_t alive_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
};

std::shared_ptr<platform::Clock> clock_or_system(std::shared_ptr<platform::Clock> clock) {
  if (clock) return clock;
  // Never destroyed: streams may time out on threads that outlive static destruction.
  static const auto* const system = new std::shared_ptr<platform::SystemClock>(std::make_shared<platform::SystemClock>());
  return *system;
}

// Runs `f` in the caller as `asio::dispatch` does. A caller on an io_context's executor that runs
// on this thread (a reader resumed from the session, the common case) runs it right here, without
// first wrapping it for the type-erased executor, which would allocate.
template <class F>
void dispatch_to(const asio::any_io_executor& caller, F&& f) {
  using Tracked = std::decay_t<decltype(asio::prefer(std::declval<asio::io_context::executor_type>(),
                                                     asio::execution::outstanding_work.tracked))>;
  if (const auto* io = caller.target<Tracked>(); io != nullptr && io->running_in_this_thread()) {
    std::forward<F>(f)();
    return;
  }
  asio::dispatch(caller, std::forward<F>(f));
}

}  // namespace

struct StreamState final : detail::Parking {
  // Each stream holds its full window of the session's receive budget while it exists.
  StreamState(std::uint32_t id, const asio::any_io_executor& ex, std::shared_ptr<std::atomic<std::size_t>> budget_used)
      : Parking(ex), id(id), readable(ex), writable(ex), budget_used(std::move(budget_used)) {
    this->budget_used->fetch_add(window);
  }
  ~StreamState() override { budget_used->fetch_sub(window); }
  std::vector<std::unique_ptr<detail::Parked>> take_parked() override {
    std::vector<std::unique_ptr<detail::Parked>> out;
    if (parked) out.push_back(std::move(parked->done));
    parked.reset();
    return out;
  }
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  std::uint32_t id;
  // Received data not yet read: each chunk holds the read-ahead block its bytes were read into,
  // or a copy of its own (see `YamuxSession::Impl::chunk_at`).
  struct Chunk {
    std::shared_ptr<const std::uint8_t> bytes;
    std::size_t size;
  };
  std::deque<Chunk> chunks;
  std::size_t front_offset = 0;                  // bytes of chunks.front() already read
  std::size_t buffered = 0;
  std::uint32_t window = kYamuxInitialWindow;       // most the peer may have sent us unread
  std::uint32_t recv_window = kYamuxInitialWindow;  // credit the peer still has
  std::uint64_t send_window = kYamuxInitialWindow;  // credit we still have
  bool local_closed = false;   // we sent FIN
  bool remote_closed = false;  // peer sent FIN
  bool reset_remote = false;   // peer sent RST
  bool reset_local = false;    // we reset or dropped the stream
  bool acked = false;
  // Coroutines waiting on the stream: a read that waits for data, a write that waits for credit.
  // Apart, so that data coming in does not wake a write waiting for credit, nor credit a read.
  Signal readable;
  Signal writable;
  // A read waiting without a coroutine of its own: its buffer, the caller's executor (counting it
  // as work) and how to resume the caller with the result.
  struct ReadDone : detail::Parked {
    virtual void operator()(StreamResult<std::size_t> result) = 0;
  };
  struct ParkedRead {
    std::span<std::uint8_t> buffer;
    asio::any_io_executor caller;
    std::unique_ptr<ReadDone> done;
  };
  std::optional<ParkedRead> parked;
  std::shared_ptr<std::atomic<std::size_t>> budget_used;
};

struct YamuxSession::Impl : std::enable_shared_from_this<YamuxSession::Impl> {
  Impl(StreamPtr conn, YamuxRole role, YamuxConfig config)
      : conn(std::move(conn)),
        ex(this->conn->get_executor()),
        config(config),
        next_id(role == YamuxRole::Client ? 1 : 2),
        remote_parity(role == YamuxRole::Client ? 0 : 1),
        clock(clock_or_system(config.clock)),
        accept_wake(ex),
        writer_wake(ex),
        space_wake(ex),
        stop_wake(ex),
        write_begun(ex),
        released_wake(ex) {
    // The strand's type is found once: asking an executor for its target compares type names.
    // `ex` is never assigned again, so the target it points to stays where it is.
    if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) {
      strand_target = s;
      strand_running = &running_in<asio::strand<asio::any_io_executor>>;
    } else if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
      strand_target = s;
      strand_running = &running_in<asio::strand<asio::io_context::executor_type>>;
    } else if (const auto* s = ex.target<asio::strand<asio::thread_pool::executor_type>>()) {
      strand_target = s;
      strand_running = &running_in<asio::strand<asio::thread_pool::executor_type>>;
    }
  }

  template <class Strand>
  static bool running_in(const void* strand) {
    return static_cast<const Strand*>(strand)->running_in_this_thread();
  }

  // Whether the calling thread runs inside the session's strand now: a caller on another executor
  // that was resumed from the session (a reader woken as data arrived) may then use the session at
  // once.
  bool running_in_strand() const { return strand_running != nullptr && strand_running(strand_target); }

  StreamPtr conn;
  // Bytes read from the connection ahead of the frame being parsed: in[in_begin, in_end). One large
  // read takes several frames at once, and the layer beneath can decrypt straight into it.
  // Payloads stay where they were read: the chunks buffered for a stream hold the block they lie in
  // (a block is not zeroed first, the connection fills it), and the next read goes to a block no
  // chunk holds. The blocks alive stay within the receive budget the streams hold, beyond the first
  // `kHeldFreely` bytes of them, so however a peer spreads its payloads over blocks, they take no
  // more memory than the bytes it may make us buffer. Past that bound, and for small payloads,
  // which would pin a whole block each, the bytes are copied into a chunk of their own size.
  using Block = std::shared_ptr<std::uint8_t[]>;
  static constexpr std::size_t kReadBuffer = ReadBlocks::kSize;
  static constexpr std::size_t kHeldFreely = 1024 * 1024;
  static constexpr std::size_t kShareAtLeast = 4 * 1024;
  std::shared_ptr<ReadBlocks> blocks = std::make_shared<ReadBlocks>();
  Block in = blocks->take();
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  asio::any_io_executor ex;
  const void* strand_target = nullptr;
  bool (*strand_running)(const void*) = nullptr;
  YamuxConfig config;
  std::uint32_t next_id;
  std::uint32_t remote_parity;
  std::unordered_map<std::uint32_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> backlog;
  // Output queued for the connection, in order: pieces of `pending_out`, and payloads of stream
  // writes lent to the writer rather than copied (their writes wait until the writer is done with
  // them, see `stream_write_lent`).
  struct OutPiece {
    const std::uint8_t* lent;  // null: the bytes pending_out[begin, begin + size)
    std::size_t begin;
    std::size_t size;
  };
  std::vector<std::uint8_t> pending_out;
  std::vector<OutPiece> pending_pieces;
  std::size_t pending_size = 0;  // bytes in `pending_pieces`
  std::vector<std::uint8_t> writing;
  std::vector<OutPiece> writing_pieces;
  std::vector<std::span<const std::uint8_t>> writing_spans;
  // Payloads at least this large are lent to the writer by writes that can wait for it.
  static constexpr std::size_t kLendAtLeast = 16 * 1024;
  bool dead = false;
  bool closing = false;
  bool remote_go_away = false;
  bool conn_reset = false;
  bool local_go_away = false;
  std::atomic<int> failure{-1};
  std::atomic<bool> refuses_streams{false};  // closing or dead, readable from any thread
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<std::atomic<std::size_t>> budget_used = std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t pending_control = 0;  // control frames in `pending_out`
  // The write in flight on the connection, watched against the write time-out.
  bool write_in_flight = false;
  bool watchdog_idle = false;
  std::uint64_t write_seq = 0;
  platform::Clock::TimePoint write_deadline{};
  std::uint32_t ping_id = 0;
  bool ping_outstanding = false;
  Signal accept_wake;
  Signal writer_wake;
  bool writer_held = false;  // frames being queued wake the writer only once they all are
  Signal space_wake;
  Signal stop_wake;    // the session ended, or its connection was reset
  Signal write_begun;  // a write started while the watchdog was idle
  // Writes up to this one (counted by `write_seq`) are done with, so are the payloads lent to them;
  // all are once the writer has ended.
  std::uint64_t released_seq = 0;
  Signal released_wake;
  // The reader, writer, watchdog and keep-alive: each holds the session until it ends.
  platform::TaskTracker tasks;

  // ---- frame output (on the strand) ----
  void append_owned(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t begin = pending_out.size();
    pending_out.insert(pending_out.end(), bytes.begin(), bytes.end());
    if (!pending_pieces.empty() && !pending_pieces.back().lent) {
      pending_pieces.back().size += bytes.size();  // owned pieces are always contiguous
    } else {
      pending_pieces.push_back({nullptr, begin, bytes.size()});
    }
    pending_size += bytes.size();
  }

  // Queues a frame; `lend` queues its payload by reference, for a write that waits until the
  // writer is done with it. False when the frame was dropped (the session has ended).
  bool queue_frame(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                   std::span<const std::uint8_t> data = {}, bool session_frame = false, bool lend = false) {
    if ((dead && !session_frame) || conn_reset) return false;
    if (type != kData && !session_frame && ++pending_control > config.max_pending_control_frames) {
      TAVRIX_WARN("libp2p::yamux", "ending Yamux session: {}", to_string(YamuxError::ControlQueueFull));
      end_with_go_away(YamuxError::ControlQueueFull);
      return false;
    }
    std::array<std::uint8_t, kHeaderSize> header;
    header[0] = 0;
    header[1] = type;
    put_be16(header.data() + 2, flags);
    put_be32(header.data() + 4, id);
    put_be32(header.data() + 8, length);
    append_owned(header);
    if (lend && !data.empty()) {
      pending_pieces.push_back({data.data(), 0, data.size()});
      pending_size += data.size();
    } else {
      append_owned(data);
    }
    if (!writer_held) writer_wake.notify();
    return true;
  }

  // Queues what it can of a stream write, then lets an idle writer start on it right here rather
  // than through a post: the bytes reach the connection in this turn of the event loop, and the
  // caller is not held up by a wake-up. Only on the strand.
  std::optional<StreamResult<void>> write_and_flush(StreamState* s, std::span<const std::uint8_t> data,
                                                    std::size_t& offset, std::uint64_t* lent_to = nullptr) {
    writer_held = true;
    auto r = write_now(s, data, offset, lent_to);
    writer_held = false;
    if (pending_size > 0) writer_wake.notify_here();
    return r;
  }

  // Wakes whatever waits on the stream. A parked read that can finish now is resumed through the
  // strand, after the caller of `wake` is done.
  void wake(StreamState& s) {
    s.readable.notify();
    s.writable.notify();
    resume_parked(s, false);
  }

  // Finishes a parked read when it can finish now. `at_once` resumes the reader right here when
  // its executor runs on this thread: only where nothing the reader may do can break the caller.
  void resume_parked(StreamState& s, bool at_once) {
    if (!s.parked) return;
    // Taken out first: reading may queue a window update, which may end the session and wake the
    // stream again.
    auto p = std::move(*s.parked);
    s.parked.reset();
    auto r = read_now(&s, p.buffer);
    if (!r) {
      s.parked = std::move(p);
      return;
    }
    auto resume = [caller = std::move(p.caller), done = std::move(p.done), r = std::move(*r)]() mutable {
      dispatch_to(caller, [done = std::move(done), r = std::move(r)]() mutable { (*done)(std::move(r)); });
    };
    if (at_once) {
      resume();
    } else {
      asio::post(ex, std::move(resume));
    }
  }

  // Fails every stream and wakes every waiter; frames are no longer queued, except the go away.
  void fail_streams(YamuxError reason) {
    int expected = -1;
    failure.compare_exchange_strong(expected, static_cast<int>(reason));
    if (dead) return;
    dead = true;
    refuses_streams = true;
    stop_wake.notify();
    for (auto& [id, s] : streams) wake(*s);
    for (auto& s : backlog) wake(*s);
    streams.clear();
    backlog.clear();
    accept_wake.notify();
    space_wake.notify();
  }

  // Ends the session at once, closing the connection.
  void fail(YamuxError reason) {
    fail_streams(reason);
    closing = true;
    writer_wake.notify();
    stop_wake.notify();
    write_begun.notify();
    if (!conn_reset) {
      conn_reset = true;
      conn->reset();
    }
  }

  // The peer broke the protocol: its streams fail now, it gets a go away with the protocol error
  // code, and the writer closes the connection once that is out.
  void protocol_error(YamuxError reason) {
    if (dead) return;
    TAVRIX_WARN("libp2p::yamux", "ending Yamux session: {}", to_string(reason));
    end_with_go_away(reason);
  }

  void end_with_go_away(YamuxError reason) {
    fail_streams(reason);
    queue_frame(kGoAway, 0, 0, kProtocolError, {}, true);
    closing = true;
    writer_wake.notify();
  }

  void forget(const std::shared_ptr<StreamState>& s) {
    auto it = streams.find(s->id);
    if (it != streams.end() && it->second == s) streams.erase(it);
  }

  void maybe_forget(const std::shared_ptr<StreamState>& s) {
    if ((s->local_closed && s->remote_closed) || s->reset_local || s->reset_remote) forget(s);
  }

  // ---- reader ----
  static bool held(const Block& b) { return b.use_count() > 1; }

  // Whether a chunk may hold `in` rather than copy its bytes: once one does, the next read needs
  // another block, which must stay within the bound.
  bool may_hold_in(std::size_t size) const {
    if (size < kShareAtLeast) return false;
    if (held(in)) return true;
    return (blocks->alive() + 1) * kReadBuffer <= budget_used->load() + kHeldFreely;
  }

  // A chunk of the `size` bytes at in[in_begin]: it holds the block, or a copy of the bytes.
  StreamState::Chunk chunk_at(std::size_t size) {
    const std::uint8_t* bytes = in.get() + in_begin;
    if (may_hold_in(size)) return {std::shared_ptr<const std::uint8_t>(in, bytes), size};
    auto own = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    std::memcpy(own.get(), bytes, size);
    const std::uint8_t* copy = own.get();
    return {std::shared_ptr<const std::uint8_t>(std::move(own), copy), size};
  }

  // Reads what the connection has into a block no chunk holds, once everything read ahead is
  // taken. A block that chunks hold is theirs until they let it go.
  awaitable<StreamResult<void>> read_ahead() {
    auto n = co_await conn->read_some(read_ahead_room());
    co_return read_ahead_done(n);
  }
  // The two halves of `read_ahead`, for the reader's loop to await the connection itself.
  std::span<std::uint8_t> read_ahead_room() {
    if (held(in)) in = blocks->take();
    in_begin = 0;
    in_end = 0;
    return {in.get(), kReadBuffer};
  }
  StreamResult<void> read_ahead_done(const StreamResult<std::size_t>& n) {
    if (!n) return platform::fail(n.error());
    if (*n == 0) return platform::fail(StreamError::UnexpectedEof);
    in_end = *n;
    return {};
  }

  std::uint64_t largest_window() const {
    return std::max<std::uint64_t>(kYamuxInitialWindow,
                                   std::min<std::uint64_t>(config.max_stream_window, std::numeric_limits<std::uint32_t>::max()));
  }

  // Fills `out` from the read-ahead buffer when that holds enough: false when it does not (and
  // nothing is taken), and the bytes have to come through `read_in`. A frame read whole from the
  // connection (a small message in one Noise frame) is then parsed without a coroutine of its own.
  bool take_buffered(std::span<std::uint8_t> out) {
    if (in_end - in_begin < out.size()) return false;
    if (!out.empty()) std::memcpy(out.data(), in.get() + in_begin, out.size());
    in_begin += out.size();
    return true;
  }

  // Fills `out` from the read-ahead buffer, then from the connection.
  awaitable<StreamResult<void>> read_in(std::span<std::uint8_t> out) {
    std::size_t done = std::min(out.size(), in_end - in_begin);
    if (done > 0) std::memcpy(out.data(), in.get() + in_begin, done);
    in_begin += done;
    while (done < out.size()) {
      const std::size_t want = out.size() - done;
      if (want >= kReadBuffer) {  // a payload too large for the buffer goes straight to its place
        auto n = co_await conn->read_some(out.subspan(done));
        if (!n) co_return platform::fail(n.error());
        if (*n == 0) co_return platform::fail(StreamError::UnexpectedEof);
        done += *n;
        continue;
      }
      if (auto r = co_await read_ahead(); !r) co_return r;
      const std::size_t k = std::min(want, in_end);
      std::memcpy(out.data() + done, in.get(), k);
      done += k;
      in_begin = k;
    }
    co_return StreamResult<void>{};
  }

  // A waiting read the reader fills straight from the connection, resumed with what it got once
  // the frame is done with (`finish(true)`, right here), or through the strand when the session
  // ends in the middle of the frame (what was read is still handed over).
  struct DirectRead {
    Impl* session;
    std::shared_ptr<StreamState> stream;
    std::optional<StreamState::ParkedRead> read;
    std::size_t size = 0;
    void finish(bool at_once) {
      if (!read) return;
      StreamResult<std::size_t> r = size;
      if (size == 0) r = platform::fail(StreamError::ConnectionClosed);
      auto resume = [caller = std::move(read->caller), done = std::move(read->done), r = std::move(r)]() mutable {
        dispatch_to(caller, [done = std::move(done), r = std::move(r)]() mutable { (*done)(std::move(r)); });
      };
      read.reset();
      stream.reset();
      size = 0;
      if (at_once) {
        resume();
      } else {
        asio::post(session->ex, std::move(resume));
      }
    }
  };

  awaitable<void> read_loop() {
    auto self = shared_from_this();
    DirectRead direct{this};
    co_await read_frames(direct);
    direct.finish(false);
  }

  awaitable<void> read_frames(DirectRead& direct) {
    std::array<std::uint8_t, kHeaderSize> header{};
    while (!dead && !closing) {
      StreamResult<void> r;
      if (in_begin == in_end) {  // as `read_in` would, two coroutine frames less
        auto n = co_await conn->read_some(read_ahead_room());
        r = read_ahead_done(n);
      }
      if (r && !take_buffered(header)) r = co_await read_in(header);
      if (!r) {
        if (!dead) fail(r.error() == StreamError::UnexpectedEof || r.error() == StreamError::Closed
                            ? YamuxError::SessionClosed
                            : YamuxError::ConnectionFailed);
        co_return;
      }
      if (header[0] != 0) co_return protocol_error(YamuxError::UnsupportedVersion);
      const std::uint8_t type = header[1];
      const std::uint16_t flags = static_cast<std::uint16_t>((header[2] << 8) | header[3]);
      const std::uint32_t id = get_be32(header.data() + 4);
      const std::uint32_t length = get_be32(header.data() + 8);
      switch (type) {
        case kData:
        case kWindowUpdate: {
          if (id == 0) co_return protocol_error(YamuxError::InvalidStreamId);
          std::shared_ptr<StreamState> s;
          std::shared_ptr<StreamState> woken;  // got data for its reader
          if (flags & kSyn) {
            if (!accept_inbound(id, s)) co_return;
          } else {
            auto it = streams.find(id);
            if (it != streams.end()) s = it->second;
          }
          if (type == kData) {
            // A stream we no longer know may have been granted a grown window before it ended.
            if (length > (s ? s->recv_window : largest_window())) {
              co_return protocol_error(YamuxError::ReceiveWindowExceeded);
            }
            // The payload is taken in the pieces the connection brings, so memory follows the
            // bytes that arrive rather than the length the header declares.
            std::uint32_t left = length;
            while (left > 0) {
              if (s && s->parked && s->buffered == 0 && !s->remote_closed && !s->reset_local &&
                  !s->parked->buffer.empty()) {
                // A read waits with nothing buffered before it: the bytes go straight into its
                // buffer, and it is resumed once the frame is done with. Taken out of the stream
                // first, so that nothing else resumes it while its buffer is being filled.
                direct.read = std::move(*s->parked);
                direct.stream = s;
                s->parked.reset();
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(left, direct.read->buffer.size()));
                StreamResult<void> pr;
                if (!take_buffered(direct.read->buffer.first(n))) pr = co_await read_in(direct.read->buffer.first(n));
                if (!pr) {
                  if (!dead) fail(YamuxError::ConnectionFailed);
                  co_return;
                }
                direct.size = n;
                s->recv_window -= n;
                left -= n;
                if (dead) co_return;  // the read gets its bytes all the same, from `read_loop`
                continue;
              }
              if (in_begin == in_end) {
                if (auto pr = co_await read_ahead(); !pr) {
                  if (!dead) fail(YamuxError::ConnectionFailed);
                  co_return;
                }
              }
              if (dead) co_return;
              const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(left, in_end - in_begin));
              // A stream may have been dropped while more of the payload was read.
              if (s && streams.count(id) == 0 && !(flags & kSyn)) s = nullptr;
              if (s && !s->remote_closed && !s->reset_local) {
                s->recv_window -= part;
                s->buffered += part;
                s->chunks.push_back(chunk_at(part));
                s->readable.notify();
                woken = s;
              }
              in_begin += part;
              left -= part;
            }
          } else if (s) {
            if (s->send_window + length > std::numeric_limits<std::uint32_t>::max()) {
              co_return protocol_error(YamuxError::SendWindowOverflow);
            }
            s->send_window += length;
            if (length > 0) s->writable.notify();
          }
          if (s) apply_flags(s, flags);
          // The frame is done with, so a reader waiting for its data may run at once, here.
          if (direct.read) {
            if (!direct.stream->reset_local) give_credit(*direct.stream);
            direct.finish(true);
          }
          if (woken) resume_parked(*woken, true);
          break;
        }
        case kPing:
          if (id != 0) co_return protocol_error(YamuxError::InvalidSessionFrame);
          if (flags & kSyn) queue_frame(kPing, kAck, 0, length);
          if ((flags & kAck) && ping_outstanding && length == ping_id) ping_outstanding = false;
          break;
        case kGoAway:
          if (id != 0) co_return protocol_error(YamuxError::InvalidSessionFrame);
          remote_go_away = true;
          if (length != kNormal) {
            TAVRIX_WARN("libp2p::yamux", "peer ended the Yamux session with error code {}", length);
          }
          break;
        default:
          co_return protocol_error(YamuxError::UnknownFrameType);
      }
    }
  }

  // Registers a stream the peer opened; false when the session ended over it.
  bool accept_inbound(std::uint32_t id, std::shared_ptr<StreamState>& out) {
    if ((id & 1) != remote_parity || streams.count(id) != 0) {
      protocol_error(YamuxError::InvalidStreamId);
      return false;
    }
    if (local_go_away || streams.size() >= config.max_streams || backlog.size() >= config.accept_backlog ||
        !budget_allows_stream()) {
      TAVRIX_DEBUG("libp2p::yamux", "refusing inbound stream {}", id);
      queue_frame(kWindowUpdate, kRst, id, 0);
      out = nullptr;  // its data, if any, is read and dropped
      return true;
    }
    auto s = std::make_shared<StreamState>(id, ex, budget_used);
    s->acked = true;
    streams.emplace(id, s);
    backlog.push_back(s);
    accept_wake.notify();
    queue_frame(kWindowUpdate, kAck, id, 0);
    out = s;
    return true;
  }

  bool budget_allows_stream() const { return budget_used->load() + kYamuxInitialWindow <= config.receive_budget; }

  void apply_flags(const std::shared_ptr<StreamState>& s, std::uint16_t flags) {
    if (flags & kAck) s->acked = true;
    if (flags & kFin) {
      s->remote_closed = true;
      wake(*s);
    }
    if (flags & kRst) {
      s->reset_remote = true;
      wake(*s);
    }
    maybe_forget(s);
  }

  // ---- writer ----
  awaitable<void> write_loop() {
    auto self = shared_from_this();
    co_await write_batches();
    // Nothing queued goes out any more: every lent payload is free.
    pending_out.clear();
    pending_pieces.clear();
    pending_size = 0;
    released_seq = std::numeric_limits<std::uint64_t>::max();
    released_wake.notify();
  }

  void release_lent(std::uint64_t seq) {
    if (released_seq >= seq) return;
    released_seq = seq;
    released_wake.notify();
  }

  awaitable<void> write_batches() {
    for (;;) {
      while (pending_size == 0 && !closing) co_await writer_wake.wait();
      if (conn_reset) co_return;
      if (pending_size == 0) break;  // closing and everything flushed
      writing.swap(pending_out);
      writing_pieces.swap(pending_pieces);
      pending_size = 0;
      pending_control = 0;
      writing_spans.clear();
      for (const auto& p : writing_pieces) {
        writing_spans.emplace_back(p.lent ? p.lent : writing.data() + p.begin, p.size);
      }
      write_in_flight = true;
      const auto seq = ++write_seq;
      write_deadline = clock->now() + config.write_timeout;
      if (watchdog_idle) write_begun.notify();
      // Lent payloads are free once the connection has taken them, which may be before it has
      // written them: a sealing layer is done with them once they are sealed.
      struct Release final : PiecesReleased {
        Impl* session;
        std::uint64_t seq;
        Release(Impl* session, std::uint64_t seq) : session(session), seq(seq) {}
        void operator()() override { session->release_lent(seq); }
      } release(this, seq);
      auto r = co_await conn->write_pieces(writing_spans, &release);
      write_in_flight = false;
      writing.clear();
      writing_pieces.clear();
      writing_spans.clear();
      release_lent(seq);
      space_wake.notify();
      if (!r) {
        fail(YamuxError::ConnectionFailed);
        co_return;
      }
    }
    // Closing: the go away and everything before it is out.
    fail(YamuxError::SessionClosed);
  }

  // Resets the connection when one write takes longer than the write time-out: a peer that stops
  // reading would otherwise hold the writer, and with it a close, for ever.
  //
  // Woken by a write, it watches the latest write started even when that one is done already (the
  // connection takes a small write at once): while writes come and go it sleeps on, rather than
  // going idle after each and being woken by the next through a post.
  awaitable<void> write_watchdog() {
    using namespace asio::experimental::awaitable_operators;
    auto self = shared_from_this();
    while (!conn_reset) {
      if (!write_in_flight) {
        watchdog_idle = true;
        co_await write_begun.wait();
        watchdog_idle = false;
        if (conn_reset) break;
      }
      const auto seq = write_seq;
      const auto deadline = write_deadline;
      co_await (clock->sleep_until(deadline) || stop_wake.wait());
      if (conn_reset) break;
      if (write_in_flight && write_seq == seq && clock->now() >= deadline) {
        TAVRIX_WARN("libp2p::yamux", "ending Yamux session: {}", to_string(YamuxError::WriteTimedOut));
        fail(YamuxError::WriteTimedOut);
        break;
      }
    }
  }

  // Pings the peer every keep-alive interval; a ping unanswered within the keep-alive time-out
  // ends the session, so a frozen peer does not hold the connection and its streams.
  awaitable<void> keep_alive() {
    using namespace asio::experimental::awaitable_operators;
    auto self = shared_from_this();
    while (!dead) {
      co_await (clock->sleep_for(config.keep_alive_interval) || stop_wake.wait());
      if (dead) break;
      ++ping_id;
      ping_outstanding = true;
      queue_frame(kPing, kSyn, 0, ping_id);
      co_await (clock->sleep_for(config.keep_alive_timeout) || stop_wake.wait());
      if (dead) break;
      if (ping_outstanding) {
        TAVRIX_WARN("libp2p::yamux", "ending Yamux session: {}", to_string(YamuxError::KeepAliveTimedOut));
        fail(YamuxError::KeepAliveTimedOut);
        break;
      }
    }
  }

  // ---- stream operations (on the strand) ----
  // Reads what is buffered, or tells why nothing will come; nothing when the read has to wait.
  std::optional<StreamResult<std::size_t>> read_now(StreamState* s, std::span<std::uint8_t> buf) {
    if (s->reset_local) return platform::fail(StreamError::Closed);
    if (s->buffered == 0) {
      if (s->reset_remote) return platform::fail(StreamError::Reset);
      if (s->remote_closed) return std::size_t{0};
      if (dead) return platform::fail(StreamError::ConnectionClosed);
      return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buf.size() && !s->chunks.empty()) {
      auto& front = s->chunks.front();
      auto n = std::min(buf.size() - done, front.size - s->front_offset);
      std::memcpy(buf.data() + done, front.bytes.get() + s->front_offset, n);
      done += n;
      s->front_offset += n;
      if (s->front_offset == front.size) {
        s->chunks.pop_front();
        s->front_offset = 0;
      }
    }
    s->buffered -= done;
    give_credit(*s);
    return done;
  }

  // Gives back credit once half the window has been consumed, so the peer is never starved.
  void give_credit(StreamState& s) {
    if (!s.remote_closed && !s.reset_remote && !dead &&
        s.window - (std::uint64_t{s.recv_window} + s.buffered) >= s.window / 2) {
      grow_window(s);
      const auto delta = static_cast<std::uint32_t>(s.window - (std::uint64_t{s.recv_window} + s.buffered));
      s.recv_window += delta;
      queue_frame(kWindowUpdate, 0, s.id, delta);
    }
  }

  // Doubles the window of a stream that the window holds back, as its credit falls due: either its
  // peer has nearly spent that credit, or the reader has taken everything that arrived and waits on
  // the peer. A reader that keeps up returns credit the moment half the window is read, with the
  // peer's other half still in flight, so the window (the time credit takes to come back), not the
  // reader, then sets the pace; a reader that lags while its peer still holds credit keeps its
  // window. The growth is taken from the receive budget, and only from its first half, so new
  // streams still find room.
  void grow_window(StreamState& s) {
    if (s.recv_window > s.window / 4 && s.buffered > 0) return;
    const std::uint64_t target = std::min(std::uint64_t{s.window} * 2, largest_window());
    if (target <= s.window) return;
    const std::size_t extra = static_cast<std::size_t>(target - s.window);
    if (budget_used->load() + extra > config.receive_budget / 2) return;
    budget_used->fetch_add(extra);
    s.window = static_cast<std::uint32_t>(target);
  }

  awaitable<StreamResult<std::size_t>> stream_read(std::shared_ptr<StreamState> s, std::span<std::uint8_t> buf) {
    for (;;) {
      if (auto r = read_now(s.get(), buf)) co_return std::move(*r);
      co_await s->readable.wait();
    }
  }

  // Queues as much of `data` from `offset` on as the window and the output queue take; nothing
  // when the rest has to wait. Given `lent_to`, large payloads are lent to the writer, and it is
  // set to the write that takes the last of them.
  std::optional<StreamResult<void>> write_now(StreamState* s, std::span<const std::uint8_t> data, std::size_t& offset,
                                              std::uint64_t* lent_to = nullptr) {
    if (s->reset_local || s->local_closed) return platform::fail(StreamError::Closed);
    if (data.empty()) return StreamResult<void>{};
    do {
      if (s->reset_local || s->local_closed) return platform::fail(StreamError::Closed);
      if (s->reset_remote) return platform::fail(StreamError::Reset);
      if (dead) return platform::fail(StreamError::ConnectionClosed);
      if (pending_size >= config.max_pending_output || s->send_window == 0) return std::nullopt;
      auto n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>({data.size() - offset, s->send_window, config.max_frame_data}));
      const bool lend = lent_to && n >= kLendAtLeast;
      // The next write to start takes everything queued now.
      if (queue_frame(kData, 0, s->id, n, data.subspan(offset, n), false, lend) && lend) *lent_to = write_seq + 1;
      s->send_window -= n;
      offset += n;
    } while (offset < data.size());
    return StreamResult<void>{};
  }

  awaitable<StreamResult<void>> stream_write(std::shared_ptr<StreamState> s, std::span<const std::uint8_t> data,
                                             std::size_t offset = 0) {
    for (;;) {
      if (auto r = write_now(s.get(), data, offset)) co_return std::move(*r);
      if (pending_size >= config.max_pending_output) {
        co_await space_wake.wait();
      } else {
        co_await s->writable.wait();
      }
    }
  }

  // A write whose large payloads go to the connection without a copy: they are lent to the writer,
  // and the write returns only once the writer is done with the last of them, whatever its outcome.
  // Only for a caller that cannot be cancelled, since the bytes are the caller's until then. It
  // goes on from where `write_and_flush` left it: `offset` queued, the last lent payload in write
  // `lent_to`, and the outcome `r` once everything is queued.
  awaitable<StreamResult<void>> stream_write_lent(std::shared_ptr<StreamState> s, std::span<const std::uint8_t> data,
                                                  std::size_t offset, std::uint64_t lent_to,
                                                  std::optional<StreamResult<void>> r) {
    while (!r) {
      // An idle writer may have taken what was queued already: then there is room right away.
      if (pending_size >= config.max_pending_output) {
        co_await space_wake.wait();
      } else if (s->send_window == 0) {
        co_await s->writable.wait();
      }
      r = write_and_flush(s.get(), data, offset, &lent_to);
    }
    while (released_seq < lent_to) co_await released_wake.wait();
    co_return std::move(*r);
  }

  awaitable<StreamResult<void>> stream_close_write(std::shared_ptr<StreamState> s) {
    if (s->reset_local) co_return platform::fail(StreamError::Closed);
    if (s->local_closed) co_return StreamResult<void>{};
    if (s->reset_remote) co_return platform::fail(StreamError::Reset);
    if (dead) co_return platform::fail(StreamError::ConnectionClosed);
    s->local_closed = true;
    queue_frame(kWindowUpdate, kFin, s->id, 0);
    maybe_forget(s);
    co_return StreamResult<void>{};
  }

  void stream_reset(const std::shared_ptr<StreamState>& s) {
    if (s->reset_local) return;
    bool finished = s->local_closed && s->remote_closed;
    s->reset_local = true;
    drop_buffered(*s);
    wake(*s);
    if (!finished && !s->reset_remote && !dead) queue_frame(kWindowUpdate, kRst, s->id, 0);
    forget(s);
  }

  // A handle dropped before both sides finished resets the stream, so the peer stops sending.
  void stream_dropped(const std::shared_ptr<StreamState>& s) {
    if (s->local_closed && s->remote_closed) {
      drop_buffered(*s);
      forget(s);
      return;
    }
    stream_reset(s);
  }

  // Data no one will read lets go of its read-ahead blocks at once, for the reads to come.
  static void drop_buffered(StreamState& s) {
    s.chunks.clear();
    s.front_offset = 0;
    s.buffered = 0;
  }

  awaitable<YamuxResult<StreamPtr>> open(std::shared_ptr<Impl> self);
  awaitable<YamuxResult<StreamPtr>> accept(std::shared_ptr<Impl> self);

  YamuxError failure_or_closed() const {
    int f = failure.load();
    return f < 0 ? YamuxError::SessionClosed : static_cast<YamuxError>(f);
  }
};

namespace {

// Runs `op` on the session strand, hopping there first when the caller runs elsewhere. `op` is
// taken by reference and callers pass a named lambda: g++ 12 destroys closure temporaries in a
// co_await expression twice.
template <class T, class Op>
awaitable<T> on_strand(const asio::any_io_executor& ex, const Op& op) {
  auto current = co_await asio::this_coro::executor;
  if (current == ex) co_return co_await op();
  co_return co_await asio::co_spawn(ex, op(), asio::use_awaitable);
}

// A stream read or write runs on the session strand without a coroutine of its own in the common
// case. What can be done at once (`read_now`, `write_and_flush`) runs on the strand (at once when
// the strand is free on this thread, or right in the caller when it already runs inside the
// strand) and either gives the result, which reaches a caller from outside the strand through a
// post (a small write may resume its caller in place, see `finish_write`), or nothing: then a
// coroutine on the strand (`stream_read`, `stream_write`) finishes the operation from where it was
// left. A caller that may be cancelled (the losing side of `||`) takes that coroutine without
// trying on the strand first (only in place, when inside it already), so that the cancellation is
// wired up before the call returns, on the caller's thread.
//
// Resumes a caller whose operation finished at once on the strand: never inline, which would nest
// its next operation in this one, but through a post straight to the caller's executor. A write
// has started the writer already, so a hop through the strand first would only cost the caller
// another turn of the event loop, and with it another poll of the sockets.
template <class Handler, class T>
void finish_in_caller(asio::any_io_executor caller, Handler handler, T result) {
  asio::post(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
    std::move(handler)(std::exception_ptr(), std::move(result));
  });
}

// A write that reached the strand while its caller was still starting it, on the caller's own
// thread (the strand was free), resumes the caller right there instead: the caller goes on inside
// the strand, so its next operation (the read that waits for the answer) runs at once too, and
// neither a post back nor a turn of the event loop is spent. Its later writes on the session find
// themselves inside the strand and finish without being started at all. Only one such resumption
// is on the stack at a time: a caller resumed in place that starts a write elsewhere (on another
// session) is resumed from there through a post, so it never nests deeper.
struct InlineResume {
  std::uint64_t seq = 0;      // numbers the writes started on this thread
  std::uint64_t current = 0;  // the write being started on this thread now, if any
  int depth = 0;              // callers resumed in place, on the stack now
};
thread_local InlineResume inline_resume;

// Marks the write being started on this thread while its initiation runs.
class StartingWrite {
 public:
  StartingWrite() : state_(&inline_resume), token_(++state_->seq), saved_(state_->current) { state_->current = token_; }
  ~StartingWrite() { state_->current = saved_; }
  StartingWrite(const StartingWrite&) = delete;
  StartingWrite& operator=(const StartingWrite&) = delete;
  struct Token {
    InlineResume* thread;
    std::uint64_t write;
    // True on the thread that started the write, while it is still starting it.
    bool still_starting() const { return thread == &inline_resume && thread->current == write; }
  };
  Token token() const { return {state_, token_}; }

 private:
  InlineResume* state_;
  std::uint64_t token_;
  std::uint64_t saved_;
};

template <class Handler, class T>
void finish_write(StartingWrite::Token started, asio::any_io_executor caller, Handler handler, T result) {
  if (!started.still_starting() || inline_resume.depth > 0) {
    finish_in_caller(std::move(caller), std::move(handler), std::move(result));
    return;
  }
  struct Depth {
    Depth() { ++inline_resume.depth; }
    ~Depth() { --inline_resume.depth; }
  } depth;
  std::move(handler)(std::exception_ptr(), std::move(result));
}

template <class Handler>
struct ResumeReader final : StreamState::ReadDone {
  explicit ResumeReader(Handler h) : handler(std::move(h)) {}
  void operator()(StreamResult<std::size_t> result) override { std::move(handler)(std::exception_ptr(), std::move(result)); }
  Handler handler;
};

class YamuxStream final : public Stream {
 public:
  YamuxStream(std::shared_ptr<YamuxSession::Impl> session, std::shared_ptr<StreamState> state)
      : session_(std::move(session)), state_(std::move(state)) {}
  ~YamuxStream() override {
    asio::dispatch(session_->ex, [session = session_, state = state_] { session->stream_dropped(state); });
  }

  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    auto current = co_await asio::this_coro::executor;
    if (current == session_->ex) {
      if (auto r = session_->read_now(state_.get(), buffer)) co_return std::move(*r);
      auto waiting = session_->stream_read(state_, buffer);
      co_return co_await std::move(waiting);
    }
    if (session_->running_in_strand()) {
      if (auto r = session_->read_now(state_.get(), buffer)) co_return std::move(*r);
    }
    // From another executor the read runs on the strand without a coroutine of its own: it takes
    // what is buffered, or parks until the connection brings data (see `resume_parked`).
    auto initiate = [this, buffer](auto handler) {
      if (asio::get_associated_cancellation_slot(handler).is_connected()) {
        // A cancellable read is a coroutine, wired to the cancellation on the caller's thread.
        asio::co_spawn(session_->ex, session_->stream_read(state_, buffer), std::move(handler));
        return;
      }
      auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
      asio::dispatch(session_->ex, [session = session_, state = state_, buffer, caller = std::move(caller),
                                    handler = std::move(handler)]() mutable {
        if (auto r = session->read_now(state.get(), buffer)) {
          finish_in_caller(std::move(caller), std::move(handler), std::move(*r));
          return;
        }
        using Done = ResumeReader<decltype(handler)>;
        state->parked.emplace(
            StreamState::ParkedRead{buffer, std::move(caller), std::make_unique<Done>(std::move(handler))});
      });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, StreamResult<std::size_t>)>(initiate,
                                                                                                asio::use_awaitable);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    if (data.size() >= YamuxSession::Impl::kLendAtLeast) {
      // A large write from outside the session's executor that cannot be cancelled lends its bytes
      // to the writer, which seals them straight from the caller's buffer. When an idle writer is
      // done with them at once (a write of a few frames), the caller is resumed as any other write
      // that finished at once; else a coroutine on the strand waits for the rest.
      auto current = co_await asio::this_coro::executor;
      if (current != session_->ex) {
        auto initiate = [this, data](auto handler) {
          if (asio::get_associated_cancellation_slot(handler).is_connected()) {
            asio::co_spawn(session_->ex, session_->stream_write(state_, data), std::move(handler));
            return;
          }
          auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          asio::dispatch(session_->ex, [session = session_, state = state_, data, caller = std::move(caller),
                                        handler = std::move(handler)]() mutable {
            std::size_t offset = 0;
            std::uint64_t lent_to = 0;
            auto r = session->write_and_flush(state.get(), data, offset, &lent_to);
            if (r && session->released_seq >= lent_to) {
              finish_in_caller(std::move(caller), std::move(handler), std::move(*r));
              return;
            }
            asio::co_spawn(session->ex, session->stream_write_lent(state, data, offset, lent_to, std::move(r)),
                           std::move(handler));
          });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, StreamResult<void>)>(initiate,
                                                                                             asio::use_awaitable);
      }
    }
    // Written out here rather than through a helper coroutine, so that a small write, the common
    // case, takes one coroutine frame. The progress is the part queued at once, which the
    // coroutine waiting for the rest skips.
    auto current = co_await asio::this_coro::executor;
    std::size_t progress = 0;
    if (current == session_->ex) {
      if (auto r = session_->write_and_flush(state_.get(), data, progress)) co_return std::move(*r);
      auto waiting = session_->stream_write(state_, data, progress);
      co_return co_await std::move(waiting);
    }
    if (session_->running_in_strand()) {
      if (auto r = session_->write_and_flush(state_.get(), data, progress)) co_return std::move(*r);
    }
    auto initiate = [this, data, progress](auto handler) {
      if (asio::get_associated_cancellation_slot(handler).is_connected()) {
        asio::co_spawn(session_->ex, session_->stream_write(state_, data, progress), std::move(handler));
        return;
      }
      auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
      StartingWrite starting;
      asio::dispatch(session_->ex, [session = session_, state = state_, data, progress, caller = std::move(caller),
                                    started = starting.token(), handler = std::move(handler)]() mutable {
        std::size_t offset = progress;
        if (auto r = session->write_and_flush(state.get(), data, offset)) {
          finish_write(started, std::move(caller), std::move(handler), std::move(*r));
          return;
        }
        asio::co_spawn(session->ex, session->stream_write(state, data, offset), std::move(handler));
      });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, StreamResult<void>)>(initiate,
                                                                                         asio::use_awaitable);
  }
  awaitable<StreamResult<void>> close_write() override {
    auto op = [this] { return session_->stream_close_write(state_); };
    co_return co_await on_strand<StreamResult<void>>(session_->ex, op);
  }
  void reset() override {
    asio::dispatch(session_->ex, [session = session_, state = state_] { session->stream_reset(state); });
  }
  asio::any_io_executor get_executor() const override { return session_->ex; }

 private:
  std::shared_ptr<YamuxSession::Impl> session_;
  std::shared_ptr<StreamState> state_;
};

}  // namespace

awaitable<YamuxResult<StreamPtr>> YamuxSession::Impl::open(std::shared_ptr<Impl> self) {
  if (dead || closing) co_return platform::fail(failure_or_closed());
  if (remote_go_away) co_return platform::fail(YamuxError::RemoteGoAway);
  if (streams.size() >= config.max_streams || !budget_allows_stream()) {
    co_return platform::fail(YamuxError::TooManyStreams);
  }
  if (next_id > std::numeric_limits<std::uint32_t>::max() - 2) co_return platform::fail(YamuxError::TooManyStreams);
  auto id = next_id;
  next_id += 2;
  auto s = std::make_shared<StreamState>(id, ex, budget_used);
  streams.emplace(id, s);
  queue_frame(kWindowUpdate, kSyn, id, 0);
  if (dead) co_return platform::fail(failure_or_closed());
  co_return StreamPtr(std::make_unique<YamuxStream>(std::move(self), std::move(s)));
}

awaitable<YamuxResult<StreamPtr>> YamuxSession::Impl::accept(std::shared_ptr<Impl> self) {
  while (backlog.empty() && !dead && !closing) co_await accept_wake.wait();
  if (backlog.empty()) co_return platform::fail(failure_or_closed());
  auto s = std::move(backlog.front());
  backlog.pop_front();
  co_return StreamPtr(std::make_unique<YamuxStream>(std::move(self), std::move(s)));
}

std::shared_ptr<YamuxSession> YamuxSession::start(StreamPtr connection, YamuxRole role, YamuxConfig config) {
  auto impl = std::make_shared<Impl>(std::move(connection), role, config);
  asio::co_spawn(impl->ex, impl->tasks.wrap(impl->read_loop()), asio::detached);
  asio::co_spawn(impl->ex, impl->tasks.wrap(impl->write_loop()), asio::detached);
  asio::co_spawn(impl->ex, impl->tasks.wrap(impl->write_watchdog()), asio::detached);
  if (impl->config.keep_alive_interval > platform::Clock::Duration::zero()) {
    asio::co_spawn(impl->ex, impl->tasks.wrap(impl->keep_alive()), asio::detached);
  }
  return std::shared_ptr<YamuxSession>(new YamuxSession(std::move(impl)));
}

YamuxSession::~YamuxSession() { close(); }

awaitable<YamuxResult<StreamPtr>> YamuxSession::open_stream() {
  auto impl = impl_;
  auto op = [impl] { return impl->open(impl); };
  co_return co_await on_strand<YamuxResult<StreamPtr>>(impl->ex, op);
}

awaitable<YamuxResult<StreamPtr>> YamuxSession::accept_stream() {
  auto impl = impl_;
  auto op = [impl] { return impl->accept(impl); };
  co_return co_await on_strand<YamuxResult<StreamPtr>>(impl->ex, op);
}

void YamuxSession::close() {
  asio::dispatch(impl_->ex, [impl = impl_] {
    if (impl->dead || impl->closing) return;
    impl->local_go_away = true;
    impl->refuses_streams = true;
    impl->queue_frame(kGoAway, 0, 0, kNormal, {}, true);
    impl->closing = true;
    impl->accept_wake.notify();
    impl->writer_wake.notify();
  });
}

awaitable<void> YamuxSession::join() {
  auto tasks = impl_->tasks;
  co_await tasks.wait_idle();
}

std::optional<YamuxError> YamuxSession::failure() const {
  int f = impl_->failure.load();
  if (f < 0) return std::nullopt;
  return static_cast<YamuxError>(f);
}

bool YamuxSession::is_closed() const { return impl_->refuses_streams.load(); }

platform::Clock& YamuxSession::clock() const { return *impl_->clock; }

asio::any_io_executor YamuxSession::get_executor() const { return impl_->ex; }

}  // namespace libp2p
