/*
 * Measures round-trip times by sending random payloads to connected peers and comparing what comes
 * back, and echoes the payloads that peers send. A connection event starts one pinger coroutine,
 * which loops over exchange, report and sleep until its connection goes or it is stopped. Results
 * pass through a bounded queue that the owner drains with poll(). The shared State outlives the
 * Behaviour while coroutines still hold it, so close() only signals them and join() waits for them
 * to end.
 */
#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "../deadline.h"
#include "libp2p/multistream.h"
#include "libp2p/ping.h"
#include "platform/queue.h"
#include "platform/task_tracker.h"
#include "sodium_init.h"

namespace libp2p::ping {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Ends the deadline's watcher however the exchange ends.
struct FinishOnExit {
  std::shared_ptr<detail::Deadline> deadline;
  ~FinishOnExit() {
    // The pointer is null once the normal path has finished the deadline itself; this covers early
    // returns and exceptions.
    if (deadline) deadline->finish();
  }
};

// Completion handler for the spawned tasks: an exception that leaves one of them ends that task
// and goes no further.
void ignore_fault(std::exception_ptr) {}

}  // namespace

struct Behaviour::State : std::enable_shared_from_this<Behaviour::State> {
  std::shared_ptr<Swarm> swarm;
  Config config;
  platform::queue::Sender<Event> tx;
  platform::queue::Receiver<Event> rx;
  platform::TaskTracker tasks;

  // Stopped between exchanges only: cancelling a task inside a stream
  // operation is not safe, and a stream operation ends by itself once the
  // connection goes.
  struct Pinger {
    std::atomic<bool> stopping{false};
    platform::Notifier stop;
  };
  // Guards pingers, inbound_streams and stopped, which are reached from the owner's calls, the
  // swarm's callbacks and the echo tasks.
  std::mutex mutex;
  // A pinger that gave up on an unsupported protocol keeps its entry until stop() removes it, so
  // start() does not launch another for that connection.
  std::map<ConnectionId, std::shared_ptr<Pinger>> pingers;
  std::map<PeerId, int> inbound_streams;
  bool stopped = false;

  // Each pass of the loop is one exchange under its own deadline and yields one event, while the
  // stream is kept from pass to pass as long as exchanges succeed.
  static awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<Pinger> pinger, PeerId peer,
                             ConnectionId connection) {
    auto tx = self->tx.clone();
    // Named locals: g++ 12 mishandles temporaries beside a co_await.
    const auto ex = co_await asio::this_coro::executor;
    const auto clock_ptr = self->swarm->shared_clock();
    auto &clock = *clock_ptr;
    StreamPtr stream;
    for (;;) {
      std::optional<Failure> failure;
      platform::Clock::Duration rtt{};
      {
        FinishOnExit guard{detail::Deadline::start(ex, clock_ptr, self->config.timeout)};
        if (!stream) {
          std::vector<std::string> protocols{std::string(kProtocol)};
          auto opened = co_await self->swarm->open_stream_on(connection, protocols, /*keeps_alive=*/false);
          if (!opened) {
            // With the connection gone there is nothing to report, so the pinger ends without an
            // event.
            if (!self->swarm->connection(connection)) co_return;
            const bool unsupported = opened.error().root_cause() ==
                                     multistream::to_string(multistream::MultistreamError::NoCommonProtocol);
            failure = Failure{unsupported ? Failure::Kind::Unsupported : Failure::Kind::Other,
                              opened.error().to_string_chain()};
          } else {
            stream = std::move(opened->stream);
          }
        }
        if (stream && guard.deadline->attach(*stream)) {
          std::array<std::uint8_t, kPayloadSize> payload{};
          randombytes_buf(payload.data(), payload.size());
          const auto start = clock.now();
          auto written = co_await stream->write(payload);
          std::array<std::uint8_t, kPayloadSize> echo{};
          // Starts as the write's result, so a failed write is reported by the same branch as a
          // failed read.
          StreamResult<void> read = written;
          if (written) read = co_await read_exact(*stream, echo);
          if (!read) {
            failure = Failure{Failure::Kind::Other, std::string(to_string(read.error()))};
          } else if (echo != payload) {
            failure = Failure{Failure::Kind::Other, "the echo differs from the payload"};
          } else {
            rtt = clock.now() - start;
          }
        }
        // A false result means the deadline came first. Timeout then replaces whatever error the
        // interrupted stream operation left in failure.
        if (!guard.deadline->finish()) failure = Failure{Failure::Kind::Timeout, {}};
        guard.deadline.reset();
      }
      if (failure) {
        // A failed stream is not reused; the next ping opens a fresh one.
        if (stream) stream->reset();
        stream.reset();
      }
      // Worked out before the failure is moved into the event below.
      const bool unsupported = failure && failure->kind == Failure::Kind::Unsupported;
      {
        Event ev{peer, connection,
                 failure ? platform::Result<platform::Clock::Duration, Failure>(platform::fail(std::move(*failure)))
                         : platform::Result<platform::Clock::Duration, Failure>(rtt)};
        (void)co_await tx.send(std::move(ev));
      }
      // An unsupported protocol is reported once and not tried again on this connection.
      if (unsupported) co_return;
      {
        using namespace asio::experimental::awaitable_operators;
        // Whichever ends first wins: the interval runs out, or stop() cuts the sleep short.
        co_await (clock.sleep_for(self->config.interval) || pinger->stop.wait());
      }
      if (pinger->stopping) co_return;
      if (!self->swarm->connection(connection)) co_return;
    }
  }

  // Echoes each payload until the peer finishes writing.
  static awaitable<void> echo(std::shared_ptr<State> self, InboundStream in) {
    std::array<std::uint8_t, kPayloadSize> buf{};
    for (;;) {
      auto r = co_await read_exact(*in.stream, buf);
      if (!r) break;
      if (!co_await in.stream->write(buf)) break;
    }
    (void)co_await in.stream->close_write();
    std::lock_guard lock(self->mutex);
    // The entry goes with the peer's last stream, so the map does not grow with peers that have
    // left.
    if (--self->inbound_streams[in.peer] <= 0) self->inbound_streams.erase(in.peer);
  }

  void start(const PeerId &peer, ConnectionId connection) {
    auto p = std::make_shared<Pinger>();
    {
      std::lock_guard lock(mutex);
      // Checked under the same lock as the insertion: close() either finds this pinger in the map
      // or has already set stopped.
      if (stopped || pingers.contains(connection)) return;
      pingers.emplace(connection, p);
    }
    asio::co_spawn(asio::make_strand(swarm->get_executor()), tasks.wrap(run(shared_from_this(), p, peer, connection)),
                   ignore_fault);
  }

  void stop(ConnectionId connection) {
    std::shared_ptr<Pinger> p;
    {
      std::lock_guard lock(mutex);
      auto it = pingers.find(connection);
      if (it == pingers.end()) return;
      p = it->second;
      pingers.erase(it);
    }
    // The flag is set before the notification so that the woken pinger sees it and ends instead of
    // pinging again.
    p->stopping = true;
    p->stop.notify();
  }
};

Behaviour::Behaviour(std::shared_ptr<Swarm> swarm, Config config) : state_(std::make_shared<State>()) {
  // Has to come before a pinger draws its payload with randombytes_buf.
  detail::ensure_sodium();
  state_->swarm = std::move(swarm);
  state_->config = config;
  auto [tx, rx] = platform::queue::channel<Event>(config.event_capacity);
  state_->tx = std::move(tx);
  state_->rx = std::move(rx);
  // State owns the swarm, which keeps these callbacks; a strong pointer in them would form a cycle
  // and neither would be freed.
  std::weak_ptr<State> weak = state_;
  state_->swarm->add_closed_hook([weak](ConnectionId connection) {
    if (auto self = weak.lock()) self->stop(connection);
  });
  state_->swarm->set_inbound_handler(
      std::string(kProtocol),
      [weak](InboundStream in) {
        auto self = weak.lock();
        if (!self) {
          in.stream->reset();
          return;
        }
        {
          std::lock_guard lock(self->mutex);
          // At most two echo streams per peer.
          auto &n = self->inbound_streams[in.peer];
          if (n >= 2) {
            in.stream->reset();
            return;
          }
          ++n;
        }
        auto echo = self->tasks.wrap(State::echo(self, std::move(in)));
        asio::co_spawn(asio::make_strand(self->swarm->get_executor()), std::move(echo), ignore_fault);
      },
      /*keeps_alive=*/false);
}

Behaviour::~Behaviour() { close(); }

void Behaviour::close() {
  // The ids are copied first because stop() locks the same mutex and erases from the map being
  // walked.
  std::vector<ConnectionId> ids;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    for (const auto &[id, _] : state_->pingers) ids.push_back(id);
  }
  for (auto id : ids) state_->stop(id);
  // Nobody polls any more: a task held back by a full queue is let go.
  { [[maybe_unused]] auto dropped = std::move(state_->rx); }
}

awaitable<void> Behaviour::join() {
  close();
  // The local copy keeps State alive across the wait even if the Behaviour is destroyed meanwhile.
  auto state = state_;
  co_await state->tasks.wait_idle();
}

void Behaviour::on_swarm_event(const SwarmEvent &event) {
  if (const auto *e = std::get_if<ConnectionEstablished>(&event)) {
    state_->start(e->peer, e->connection);
  } else if (const auto *e = std::get_if<ConnectionClosed>(&event)) {
    // The closed hook may have stopped this pinger already; a second stop() finds no entry and
    // returns.
    state_->stop(e->connection);
  }
}

std::optional<Event> Behaviour::poll() { return state_->rx.try_recv(); }

void Behaviour::set_notifier(platform::Notifier notifier) { state_->rx.set_notifier(std::move(notifier)); }

}  // namespace libp2p::ping
