/*
 * Turns a raw byte stream into an authenticated, multiplexed connection and hands out protocol
 * streams on it. The entry points fix one deadline, obtain the raw connection where that is still
 * to be done, and then move to the stream's executor, where the Noise and Yamux steps run in turn.
 * Bounded work runs as a separate task that passes its result through a mutex-guarded handoff, so
 * a caller stops waiting at the deadline even if the task is slow to stop. On a finished
 * connection, the first accept starts a pump that negotiates inbound streams concurrently and
 * queues the successful ones; that shared state belongs to the session's executor.
 */
#include "libp2p/upgrader.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "libp2p/multistream.h"
#include "libp2p/noise.h"
#include "platform/task_tracker.h"
#include "platform/tracing.h"
#include "wake_signal.h"

namespace libp2p {

namespace asio = boost::asio;
using asio::awaitable;

std::string UpgradeError::to_string() const {
  switch (kind) {
    case Kind::Transport: return fmt::format("dial failed: {}", detail);
    case Kind::Negotiation: return fmt::format("protocol negotiation failed: {}", detail);
    case Kind::Security: return fmt::format("security handshake failed: {}", detail);
    case Kind::TimedOut: return "connection upgrade timed out";
  }
  return "connection upgrade failed";
}

// Inbound streams of one connection under negotiation, and those ready for the application. Lives on
// the session's strand.
struct Connection::Inbound {
  // The parameter has the same name as the member and is already moved from when the executor is
  // read, hence the explicit this. The initialisers depend on the declaration order: session, then
  // ex, then ready_wake.
  Inbound(std::shared_ptr<YamuxSession> session, std::chrono::steady_clock::duration timeout)
      : session(std::move(session)), ex(this->session->get_executor()), timeout(timeout), ready_wake(ex) {}
  std::shared_ptr<YamuxSession> session;
  asio::any_io_executor ex;
  std::chrono::steady_clock::duration timeout;
  // Replaced by each accept call. A negotiation copies the list when it starts, so a later change
  // affects only streams whose negotiation has not begun.
  std::vector<std::string> supported;
  // Ordered by when negotiation finished, not by when the peer opened the stream: a quick second
  // stream overtakes a slow first one.
  std::deque<NegotiatedStream> ready;
  bool started = false;
  // Set once, when the pump stops. Streams already in the ready queue are still handed out after
  // that.
  std::optional<YamuxError> ended;
  detail::Signal ready_wake;
  // The pump and each negotiation with its watcher, so that `Connection::join` can wait for them.
  platform::TaskTracker tasks;
};

namespace {

// Resets the stream under negotiation when the negotiation outlasts its time-out.
struct NegotiationGuard {
  explicit NegotiationGuard(const asio::any_io_executor& ex) : done(ex) {}
  // Borrowed from the negotiating coroutine, which sets it to null before the stream is moved or
  // destroyed. Non-null therefore means that the negotiation is still running.
  Stream* stream = nullptr;
  bool timed_out = false;
  detail::Signal done;
};

awaitable<void> watch_negotiation(std::shared_ptr<NegotiationGuard> guard, platform::Clock& clock,
                                  std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever wait finishes first cancels the other, so a negotiation that ends early does not
  // leave its timer running for the full time-out.
  co_await (clock.sleep_for(timeout) || guard->done.wait());
  // The pointer decides, not which wait won. If the timer fires just as the negotiation completes,
  // the pointer is already null and the good stream is left alone.
  if (guard->stream) {
    guard->timed_out = true;
    guard->stream->reset();
  }
}

// Runs one negotiation beside its watcher. On a time-out the watcher resets the stream, and it is
// that reset which is meant to bring the pending protocol exchange to an error; this coroutine has
// no timer of its own.
awaitable<void> negotiate_inbound(std::shared_ptr<Connection::Inbound> in, StreamPtr stream) {
  auto guard = std::make_shared<NegotiationGuard>(in->ex);
  guard->stream = stream.get();
  asio::co_spawn(in->ex, in->tasks.wrap(watch_negotiation(guard, in->session->clock(), in->timeout)),
                 asio::detached);
  // A copy in this frame, because another accept call may replace the shared list while the
  // exchange below is suspended.
  const auto supported = in->supported;
  auto chosen = co_await multistream::accept_protocol(*stream, supported);
  // Cleared before the notification and with no suspension in between, so the watcher, which
  // shares this executor, cannot wake to a pointer whose stream is about to be moved into the
  // queue.
  guard->stream = nullptr;
  guard->done.notify();
  if (!chosen) {
    TAVRIX_DEBUG("libp2p::upgrade", "inbound stream negotiation failed: {}",
                 guard->timed_out ? std::string_view("timed out") : multistream::to_string(chosen.error()));
    // A failed negotiation costs only this stream. The waiting accept call is not woken, and the
    // pump goes on with the others.
    stream->reset();
    co_return;
  }
  in->ready.push_back(NegotiatedStream{std::move(stream), std::move(*chosen)});
  in->ready_wake.notify();
}

// Takes every inbound stream of the session and starts its negotiation at once.
awaitable<void> pump_inbound(std::shared_ptr<Connection::Inbound> in) {
  for (;;) {
    auto stream = co_await in->session->accept_stream();
    if (!stream) {
      // The error is stored before the wake-up, so that a waiter which finds the queue empty sees
      // the reason and stops waiting.
      in->ended = stream.error();
      in->ready_wake.notify();
      co_return;
    }
    // Spawned rather than awaited: a peer that stalls on one stream would otherwise hold up all
    // those behind it.
    asio::co_spawn(in->ex, in->tasks.wrap(negotiate_inbound(in, std::move(*stream))), asio::detached);
  }
}

// Must run on the session's executor, since it reads and changes the inbound state without a lock.
// The pump starts on the first call, so until the application accepts for the first time no
// inbound stream is taken from the session here.
awaitable<platform::Result<NegotiatedStream>> take_inbound(std::shared_ptr<Connection::Inbound> in,
                                                          std::vector<std::string> supported) {
  in->supported = std::move(supported);
  if (!in->started) {
    in->started = true;
    asio::co_spawn(in->ex, in->tasks.wrap(pump_inbound(in)), asio::detached);
  }
  while (in->ready.empty() && !in->ended) co_await in->ready_wake.wait();
  // The queue is drained before the end of the session is reported. With two streams ready when
  // the session ends, the next two calls return them and the third fails with the stored error.
  if (in->ready.empty()) {
    co_return platform::fail(platform::Error(std::string(to_string(*in->ended))).context("cannot accept a stream"));
  }
  auto next = std::move(in->ready.front());
  in->ready.pop_front();
  co_return next;
}

}  // namespace

// The inbound state is built from the member session_, as the parameter has been moved from by
// then, so session_ has to remain declared before inbound_.
Connection::Connection(std::shared_ptr<YamuxSession> session, PeerId remote_peer, PublicKey remote_key,
                       Multiaddr local_address, Multiaddr remote_address, Direction direction,
                       std::chrono::steady_clock::duration negotiation_timeout)
    : session_(std::move(session)),
      inbound_(std::make_shared<Inbound>(session_, negotiation_timeout)),
      remote_peer_(std::move(remote_peer)),
      remote_key_(remote_key),
      local_address_(std::move(local_address)),
      remote_address_(std::move(remote_address)),
      direction_(direction) {}

// Releasing the pointer would not be enough to end the session: a running pump holds the inbound
// state, and that holds the session too.
Connection::~Connection() { session_->close(); }

// Waits for the session and then for the inbound tasks, but does not itself ask the session to
// close. Both handles are copied before the first suspension, so nothing after it touches this
// object and the connection may be destroyed meanwhile.
awaitable<void> Connection::join() {
  auto session = session_;
  auto tasks = inbound_->tasks;
  co_await session->join();
  co_await tasks.wait_idle();
}

// The span is not copied, so the caller must keep the protocol strings alive until this completes.
// If the peer agrees to none of them, the new stream is reset before the error is returned rather
// than left half open.
awaitable<platform::Result<NegotiatedStream>> Connection::open_protocol_stream(std::span<const std::string> protocols) {
  auto stream = co_await session_->open_stream();
  if (!stream) co_return platform::fail(platform::Error(std::string(to_string(stream.error()))).context("cannot open a stream"));
  auto chosen = co_await multistream::select_protocol(**stream, protocols);
  if (!chosen) {
    (*stream)->reset();
    co_return platform::fail(platform::Error(std::string(multistream::to_string(chosen.error()))).context("cannot negotiate a stream protocol"));
  }
  co_return NegotiatedStream{std::move(*stream), std::move(*chosen)};
}

awaitable<platform::Result<NegotiatedStream>> Connection::accept_protocol_stream(
    std::span<const std::string> supported) {
  // Holding the shared state locally keeps it valid during the wait without going through the
  // connection object again.
  auto in = inbound_;
  // Copied before any suspension, because the list is stored in the shared state and outlasts the
  // caller's span.
  std::vector<std::string> list(supported.begin(), supported.end());
  // A caller already on the session's executor continues directly; any other is moved there by
  // spawning, which keeps the unlocked inbound state on one strand.
  if (co_await asio::this_coro::executor == in->ex) co_return co_await take_inbound(in, std::move(list));
  co_return co_await asio::co_spawn(in->ex, take_inbound(in, std::move(list)), asio::use_awaitable);
}

namespace {

UpgradeError negotiation(multistream::MultistreamError e) {
  return {UpgradeError::Kind::Negotiation, std::string(to_string(e))};
}

// Works through the steps in a fixed order: agree on Noise in clear text, do the handshake, agree
// on Yamux inside the encrypted channel, start the session. The dialling side proposes, the
// accepting side answers, and the first failure ends the upgrade.
awaitable<UpgradeResult<std::shared_ptr<Connection>>> run_upgrade(RawConnection conn, Keypair identity,
                                                                  std::optional<PeerId> expected, Direction direction,
                                                                  UpgraderConfig config) {
  const std::vector<std::string> security{std::string(kNoiseProtocolId)};
  const std::vector<std::string> muxers{std::string(kYamuxProtocolId)};
  auto raw = std::move(conn.stream);
  auto local = std::move(conn.local_address);
  auto remote = std::move(conn.remote_address);
  const bool outbound = direction == Direction::Outbound;

  // Plain if/else: g++ 12 mishandles co_await inside a conditional expression.
  multistream::MultistreamResult<std::string> sec;
  if (outbound) {
    sec = co_await multistream::select_protocol(*raw, security);
  } else {
    sec = co_await multistream::accept_protocol(*raw, security);
  }
  if (!sec) co_return platform::fail(negotiation(sec.error()));

  // Ownership of the raw stream passes into the handshake, so the raw pointer must not be used
  // from here on. The expected peer is empty for inbound connections, which name no particular
  // peer in advance.
  auto secured = co_await noise_handshake(std::move(raw), identity,
                                          outbound ? NoiseRole::Initiator : NoiseRole::Responder, expected);
  if (!secured) co_return platform::fail(UpgradeError{UpgradeError::Kind::Security, std::string(to_string(secured.error()))});

  multistream::MultistreamResult<std::string> mux;
  if (outbound) {
    mux = co_await multistream::select_protocol(**secured, muxers);
  } else {
    mux = co_await multistream::accept_protocol(**secured, muxers);
  }
  if (!mux) co_return platform::fail(negotiation(mux.error()));

  // Taken before the secured stream is moved into the session, after which it can no longer be
  // asked.
  auto peer = (*secured)->remote_peer();
  auto key = (*secured)->remote_public_key();
  auto session =
      YamuxSession::start(std::move(*secured), outbound ? YamuxRole::Client : YamuxRole::Server, config.yamux);
  // The configured time-out gets a second use here, as the limit for each inbound stream
  // negotiation. With 10 seconds configured, the upgrade has 10 seconds in total, and later each
  // inbound stream has 10 of its own.
  co_return std::make_shared<Connection>(std::move(session), std::move(peer), key, std::move(local), std::move(remote),
                                         direction, config.timeout);
}

// Prefers the upgrader's own clock, then the one given for Yamux, then the system clock. Callers
// fetch it before they move the config away and keep the shared pointer while the operation runs.
std::shared_ptr<platform::Clock> bound_clock(const UpgraderConfig& config) {
  if (config.clock) return config.clock;
  if (config.yamux.clock) return config.yamux.clock;
  return std::make_shared<platform::SystemClock>();
}

using Deadline = platform::Clock::TimePoint;

UpgradeError timed_out(const Multiaddr& remote) {
  TAVRIX_DEBUG("libp2p::upgrade", "upgrade of the connection with {} timed out", remote);
  return UpgradeError{UpgradeError::Kind::TimedOut, {}};
}

// The result of a bounded operation, handed from the task that runs it to the one that waits for
// it. The mutex settles the race at the deadline: a result that comes after the waiter gave up is
// discarded by the task, never stored where nobody will take it.
template <class T>
struct Handoff {
  // Room for one message lets the task signal before the waiter has begun to receive; the signal
  // is kept rather than lost.
  explicit Handoff(const asio::any_io_executor& waiter) : ready(waiter, 1) {}
  // Guards result, failure and abandoned, which the task and the waiter may touch from different
  // threads.
  std::mutex mutex;
  std::optional<T> result;
  std::exception_ptr failure;
  bool abandoned = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
  // Touched on the task's executor only.
  asio::cancellation_signal cancel;
};

// A late dial may still have produced an open stream. It is reset here, as nobody is left to use
// it; a failed result or an empty stream needs nothing.
void discard(TransportResult<RawConnection>& late) {
  if (late && late->stream) late->stream->reset();
}
void discard(UpgradeResult<std::shared_ptr<Connection>>&) {}  // the connection closes its session when dropped

// Runs the operation and then decides under the lock whether anyone still wants the value. An
// exception from the operation skips all this and reaches the completion handler given to the
// spawn in await_until.
template <class T>
awaitable<void> deliver(std::shared_ptr<Handoff<T>> handoff, awaitable<T> op) {
  auto value = co_await std::move(op);
  std::unique_lock lock(handoff->mutex);
  if (handoff->abandoned) {
    // Unlocked first so that resetting a stream does not run under the mutex; the signal further
    // down is likewise sent after unlocking.
    lock.unlock();
    discard(value);
    co_return;
  }
  handoff->result.emplace(std::move(value));
  lock.unlock();
  handoff->ready.try_send(boost::system::error_code{});
}

// Gives up the waiter's claim on a handoff however the wait ends (deadline, or the waiter itself
// cancelled): the task is told to stop and whatever it delivers from then on is discarded.
template <class T>
struct Abandon {
  std::shared_ptr<Handoff<T>> handoff;
  asio::any_io_executor task_executor;
  // Runs on success as well. By then the result has been taken out, so there is nothing to
  // discard, and the posted cancellation finds a task that has already delivered.
  ~Abandon() {
    std::unique_lock lock(handoff->mutex);
    handoff->abandoned = true;
    // Covers a result stored after the wait ended but before this lock. It is moved out under the
    // lock and discarded outside it, so an unclaimed stream is still reset.
    auto stored = std::move(handoff->result);
    handoff->result.reset();
    lock.unlock();
    if (stored) discard(*stored);
    // A cancellation signal is not thread-safe, so it is emitted on the task's executor instead of
    // from here. The captured pointer keeps the handoff, and the signal inside it, alive until
    // that runs.
    asio::post(task_executor, [h = handoff] { h->cancel.emit(asio::cancellation_type::terminal); });
  }
};

// The race between the result and the deadline. The losing side is cancelled from the winner's
// completion, which Asio allows only where both run on one strand: on a pool's bare executor the
// cancellation could meet the other side's own completion on another thread.
template <class T>
awaitable<void> wait_ready_or_deadline(std::shared_ptr<Handoff<T>> handoff, platform::Clock& clock,
                                       Deadline deadline) {
  using namespace asio::experimental::awaitable_operators;
  // With the error redirected here, a failed receive does not throw. Neither outcome is reported
  // to the caller, which looks in the handoff to learn what happened.
  boost::system::error_code ec;
  co_await (handoff->ready.async_receive(asio::redirect_error(asio::use_awaitable, ec)) ||
            clock.sleep_until(deadline));
}

// Runs `op` as its own task on `ex`, a strand (the stop request is sent there), and waits for it
// until `deadline`, whatever executor the caller runs on. Past the deadline the task is told to
// stop, but the wait does not depend on it honouring that: an operation that drops the
// cancellation between two of its steps cannot hold the caller past the bound. Empty on time-out.
template <class T>
awaitable<std::optional<T>> await_until(asio::any_io_executor ex, awaitable<T> op, platform::Clock& clock,
                                        Deadline deadline) {
  // A fresh strand over the caller's executor, so that the race has one even when the caller runs
  // on a bare thread pool.
  const asio::any_io_executor waiter = asio::make_strand(co_await asio::this_coro::executor);
  auto handoff = std::make_shared<Handoff<T>>(waiter);
  // Binding the slot is what connects the later emit to the running operation. The handler deals
  // with exceptions only: it stores them for the waiter under the same abandoned check as a normal
  // result, and drops them if the waiter has gone.
  asio::co_spawn(ex, deliver(handoff, std::move(op)),
                 asio::bind_cancellation_slot(handoff->cancel.slot(), [handoff](std::exception_ptr e) {
                   if (!e) return;
                   std::unique_lock lock(handoff->mutex);
                   if (handoff->abandoned) return;
                   handoff->failure = e;
                   lock.unlock();
                   handoff->ready.try_send(boost::system::error_code{});
                 }));
  // Declared before the lock below on purpose: locals are destroyed in reverse order, so the lock
  // is released before this destructor takes the same mutex. Swapping the two would deadlock.
  Abandon<T> abandon{handoff, ex};
  co_await asio::co_spawn(waiter, wait_ready_or_deadline(handoff, clock, deadline), asio::use_awaitable);
  std::unique_lock lock(handoff->mutex);
  // An exception thrown by the operation surfaces in the caller, as if it had been awaited
  // directly.
  if (handoff->failure) std::rethrow_exception(handoff->failure);
  std::optional<T> taken;
  // The handoff is checked whichever side won the race, so a result stored just as the deadline
  // passed still counts. An empty return means that nothing had arrived by this point.
  if (handoff->result) {
    taken.emplace(std::move(*handoff->result));
    handoff->result.reset();
  }
  co_return taken;
}

// The task may outlive the caller: these own what the operation runs on.
awaitable<TransportResult<RawConnection>> dial_raw(std::shared_ptr<Transport> transport,
                                                   asio::any_io_executor executor, Multiaddr address) {
  co_return co_await transport->dial(std::move(executor), std::move(address));
}

awaitable<TransportResult<RawConnection>> finish_pending(
    platform::MoveOnlyFunction<awaitable<TransportResult<RawConnection>>()> finish) {
  // The callable lives in this coroutine's frame for the whole call. That matters for a finishing
  // step written as a coroutine lambda, whose captures sit in the callable and not in its own
  // frame.
  co_return co_await finish();
}

// Runs on the connection's own strand, where its session will live.
awaitable<UpgradeResult<std::shared_ptr<Connection>>> bounded_upgrade(RawConnection raw, Keypair identity,
                                                                      std::optional<PeerId> expected,
                                                                      Direction direction, UpgraderConfig config,
                                                                      std::shared_ptr<platform::Clock> clock,
                                                                      Deadline deadline) {
  // The address and the executor are taken before the connection is moved into the upgrade; the
  // address is needed afterwards for the log and the time-out error.
  auto remote = raw.remote_address;
  auto ex = raw.stream->get_executor();
  auto result = co_await await_until(
      ex, run_upgrade(std::move(raw), std::move(identity), std::move(expected), direction, config), *clock, deadline);
  // Two layers of failure: an empty optional means that the deadline passed, while a present value
  // may itself hold the error with which the upgrade ended.
  if (!result) co_return platform::fail(timed_out(remote));
  auto& upgraded = *result;
  if (!upgraded) {
    TAVRIX_DEBUG("libp2p::upgrade", "upgrade of the connection with {} failed: {}", remote,
                 upgraded.error().to_string());
  }
  co_return std::move(upgraded);
}

awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_on_strand(RawConnection raw, Keypair identity,
                                                                        std::optional<PeerId> expected,
                                                                        Direction direction, UpgraderConfig config,
                                                                        std::shared_ptr<platform::Clock> clock,
                                                                        Deadline deadline) {
  // Read in a separate statement, since the same call below also moves the connection and the
  // order in which arguments are evaluated is not fixed.
  auto ex = raw.stream->get_executor();
  co_return co_await asio::co_spawn(ex,
                                    bounded_upgrade(std::move(raw), std::move(identity), std::move(expected),
                                                    direction, std::move(config), std::move(clock), deadline),
                                    asio::use_awaitable);
}

RawConnection from_tcp(std::unique_ptr<TcpStream> raw) {
  auto local = raw->local_address();
  auto remote = raw->remote_address();
  return RawConnection{std::move(raw), std::move(local), std::move(remote)};
}

}  // namespace

awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_outbound(RawConnection raw, Keypair identity,
                                                                       std::optional<PeerId> expected_peer,
                                                                       UpgraderConfig config) {
  auto clock = bound_clock(config);
  // Fixed as a point in time before any hop to another executor, so time spent waiting to be
  // scheduled counts against the limit.
  const auto deadline = clock->now() + config.timeout;
  co_return co_await upgrade_on_strand(std::move(raw), std::move(identity), std::move(expected_peer),
                                       Direction::Outbound, std::move(config), std::move(clock), deadline);
}

awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_outbound(std::unique_ptr<TcpStream> raw, Keypair identity,
                                                                       std::optional<PeerId> expected_peer,
                                                                       UpgraderConfig config) {
  co_return co_await upgrade_outbound(from_tcp(std::move(raw)), std::move(identity), std::move(expected_peer),
                                      std::move(config));
}

awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(RawConnection raw, Keypair identity,
                                                                      UpgraderConfig config) {
  auto clock = bound_clock(config);
  const auto deadline = clock->now() + config.timeout;
  co_return co_await upgrade_on_strand(std::move(raw), std::move(identity), std::nullopt, Direction::Inbound,
                                       std::move(config), std::move(clock), deadline);
}

awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(std::unique_ptr<TcpStream> raw, Keypair identity,
                                                                      UpgraderConfig config) {
  co_return co_await upgrade_inbound(from_tcp(std::move(raw)), std::move(identity), std::move(config));
}

// One deadline covers both the transport's finishing step and the upgrade. With a 10 second
// time-out, a finishing step that takes 4 leaves 6 for the negotiation and handshake.
awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(PendingConnection pending, Keypair identity,
                                                                      UpgraderConfig config) {
  auto clock = bound_clock(config);
  const auto deadline = clock->now() + config.timeout;
  // There is no stream yet whose executor could be used, so the finishing step gets a strand of
  // its own, as await_until requires.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto finished = co_await await_until(strand, finish_pending(std::move(pending.finish)), *clock, deadline);
  // Only the finishing step was moved out of the pending connection, so its remote address is
  // still valid here.
  if (!finished) co_return platform::fail(timed_out(pending.remote_address));
  auto& raw = *finished;
  if (!raw) co_return platform::fail(UpgradeError{UpgradeError::Kind::Transport, raw.error().to_string()});
  co_return co_await upgrade_on_strand(std::move(*raw), std::move(identity), std::nullopt, Direction::Inbound,
                                       std::move(config), std::move(clock), deadline);
}

awaitable<UpgradeResult<std::shared_ptr<Connection>>> dial(std::shared_ptr<Transport> transport,
                                                           asio::any_io_executor executor, Multiaddr address,
                                                           Keypair identity, std::optional<PeerId> expected_peer,
                                                           UpgraderConfig config) {
  // An explicitly given peer takes precedence; otherwise the last component of the address
  // supplies the id, if it has one. The emptiness test is needed because back() on an empty list
  // is undefined.
  if (!expected_peer && !address.empty()) expected_peer = address.protocols().back().peer_id();
  auto clock = bound_clock(config);
  const auto deadline = clock->now() + config.timeout;
  // The address is copied, not moved, because the time-out error needs it. The strand runs the
  // dialling task, while the transport receives the caller's executor itself. The time spent
  // dialling is taken from the same deadline that then bounds the upgrade.
  auto dialled =
      co_await await_until(asio::make_strand(executor), dial_raw(transport, executor, address), *clock, deadline);
  if (!dialled) co_return platform::fail(timed_out(address));
  auto& raw = *dialled;
  if (!raw) co_return platform::fail(UpgradeError{UpgradeError::Kind::Transport, raw.error().to_string()});
  co_return co_await upgrade_on_strand(std::move(*raw), std::move(identity), std::move(expected_peer),
                                       Direction::Outbound, std::move(config), std::move(clock), deadline);
}

// Uses a TCP transport with its default settings. The dial it forwards to holds the shared
// pointer, so this temporary transport lives as long as it is needed.
awaitable<UpgradeResult<std::shared_ptr<Connection>>> dial(asio::any_io_executor executor, Multiaddr address,
                                                           Keypair identity, std::optional<PeerId> expected_peer,
                                                           UpgraderConfig config) {
  co_return co_await dial(make_tcp_transport(), std::move(executor), std::move(address), std::move(identity),
                          std::move(expected_peer), std::move(config));
}

}  // namespace libp2p
