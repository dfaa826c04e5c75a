/*
 * Exchanges identify messages with connected peers and queues the results as events. Each
 * connection gets a task that asks the peer, reports what came back, then waits for the interval
 * or a stop; inbound streams are answered or read as pushes by tasks of their own. Received data
 * is checked against the connection's key and merged into its last info, and the addresses are
 * cached and offered to the swarm. Tasks share ownership of the state, while the swarm's callbacks
 * hold it weakly. Closing stops the asking tasks and drops the event receiver.
 */
#include <list>
#include <map>
#include <mutex>

#include <atomic>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "../deadline.h"
#include "libp2p/identify.h"
#include "libp2p/varint.h"
#include "platform/queue.h"
#include "platform/task_tracker.h"
#include "platform/tracing.h"

namespace libp2p::identify {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr const char *kTarget = "libp2p::identify";

void ignore_fault(std::exception_ptr) {}

// Ends the watch on every way out of a scope, including an exception, so the watcher does not run
// on to its timeout.
struct FinishOnExit {
  std::shared_ptr<detail::Deadline> deadline;
  ~FinishOnExit() {
    if (deadline) deadline->finish();
  }
};

// One length-prefixed message; the length is checked before the body is read.
awaitable<platform::Result<Message>> read_message(Stream &stream) {
  std::vector<std::uint8_t> prefix;
  std::uint64_t length = 0;
  // Each byte with the high bit set announces another. A length of 300 arrives as 0xAC 0x02: the
  // first byte continues, the second ends the loop. Reading singly avoids taking bytes of the
  // body.
  for (;;) {
    std::uint8_t byte = 0;
    auto r = co_await read_exact(stream, std::span(&byte, 1));
    if (!r) co_return platform::fail(platform::Error(std::string(to_string(r.error()))).context("reading identify"));
    prefix.push_back(byte);
    if ((byte & 0x80) == 0) break;
    if (prefix.size() >= varint::kMaxBytes) co_return platform::fail(platform::Error("malformed identify length"));
  }
  auto decoded = varint::decode(prefix);
  if (!decoded) co_return platform::fail(platform::Error("malformed identify length"));
  length = decoded->value;
  if (length > kMaxMessageSize) {
    co_return platform::fail(platform::Error::format("identify message of {} bytes exceeds {}", length, kMaxMessageSize));
  }
  std::vector<std::uint8_t> body(length);
  auto r = co_await read_exact(stream, body);
  if (!r) co_return platform::fail(platform::Error(std::string(to_string(r.error()))).context("reading identify"));
  co_return decode_message(body);
}

awaitable<StreamResult<void>> write_message(Stream &stream, const Message &message) {
  auto body = encode_message(message);
  std::vector<std::uint8_t> frame;
  varint::encode(body.size(), frame);
  frame.insert(frame.end(), body.begin(), body.end());
  auto w = co_await stream.write(frame);
  if (!w) co_return w;
  // Closing the write side lets the peer see the end of the message while this side can still
  // read, which linger then does.
  co_return co_await stream.close_write();
}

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
  struct Asker {
    std::atomic<bool> stopping{false};
    platform::Notifier stop;
  };

  mutable std::mutex mutex;
  bool stopped = false;
  std::map<ConnectionId, std::shared_ptr<Asker>> askers;
  std::map<ConnectionId, Info> last_info;  // merged into by pushes
  // Most recently identified first.
  std::list<std::pair<PeerId, std::vector<Multiaddr>>> cache;

  // Replaces the peer's old entry, so a peer appears once at most. An empty list only removes it.
  // With a cache_size of 2 and entries B, A, adding C leaves C, B.
  void remember(const PeerId &peer, const std::vector<Multiaddr> &addresses) {
    std::lock_guard lock(mutex);
    std::erase_if(cache, [&](const auto &e) { return e.first == peer; });
    if (addresses.empty()) return;
    cache.emplace_front(peer, addresses);
    while (cache.size() > config.cache_size) cache.pop_back();
  }

  std::vector<Multiaddr> cached(const PeerId &peer) const {
    std::lock_guard lock(mutex);
    for (const auto &[p, a] : cache)
      if (p == peer) return a;
    return {};
  }

  Message local_message(const Multiaddr &observed) const {
    Message m;
    m.public_key = swarm->identity().public_key().encode_protobuf();
    m.listen_addrs = swarm->listen_addresses();
    for (auto &a : swarm->external_addresses()) {
      if (std::ranges::find(m.listen_addrs, a) == m.listen_addrs.end()) m.listen_addrs.push_back(a);
    }
    m.protocols = swarm->inbound_protocols();
    m.observed_addr = observed;
    m.protocol_version = config.protocol_version;
    m.agent_version = config.agent_version;
    return m;
  }

  // Checks the message against the connection and turns it into what we know
  // of the peer; `push` keeps what the message leaves out.
  platform::Result<Info> accept(ConnectionId connection, Message m, bool push) {
    auto conn = swarm->connection(connection);
    if (!conn) return platform::fail(platform::Error("connection closed"));
    const PublicKey &authenticated = (*conn)->remote_public_key();
    // A key that is sent must equal the one the connection authenticated. A push may leave it out,
    // an identify message may not.
    if (m.public_key) {
      auto key = PublicKey::decode_protobuf(*m.public_key);
      if (!key || !(*key == authenticated)) {
        return platform::fail(platform::Error("the identified public key is not the connection's"));
      }
    } else if (!push) {
      return platform::fail(platform::Error("identify without a public key"));
    }
    std::lock_guard lock(mutex);
    // A plain identify starts from blank info, so nothing is carried over from earlier messages; a
    // push starts from the last known info, if there is one.
    Info info{authenticated, {}, {}, {}, {}, {}};
    if (push) {
      if (auto it = last_info.find(connection); it != last_info.end()) info = it->second;
    }
    if (m.protocol_version) info.protocol_version = std::move(*m.protocol_version);
    if (m.agent_version) info.agent_version = std::move(*m.agent_version);
    // An empty list in a push cannot be told from an omitted one, so it keeps the old value: after
    // protocols {a, b}, a push carrying just an agent version still yields {a, b}.
    if (!push || !m.listen_addrs.empty()) info.listen_addrs = std::move(m.listen_addrs);
    if (!push || !m.protocols.empty()) info.protocols = std::move(m.protocols);
    if (m.observed_addr) info.observed_addr = std::move(m.observed_addr);
    last_info.insert_or_assign(connection, info);
    return info;
  }

  // Waits while the queue is full, which slows the sending task down. The result is ignored, since
  // after close nobody reads events.
  static awaitable<void> report(platform::queue::Sender<Event> &tx, Event ev) { (void)co_await tx.send(std::move(ev)); }

  awaitable<void> received(platform::queue::Sender<Event> &tx, const PeerId &peer, ConnectionId connection,
                           platform::Result<Message> message, bool push) {
    if (!message) {
      Event ev{Error{peer, connection, message.error().to_string_chain()}};
      co_await report(tx, std::move(ev));
      co_return;
    }
    auto info = accept(connection, std::move(*message), push);
    if (!info) {
      TAVRIX_DEBUG(kTarget, "identify from {} refused: {}", peer, info.error().to_string());
      Event ev{Error{peer, connection, info.error().to_string()}};
      co_await report(tx, std::move(ev));
      co_return;
    }
    remember(peer, info->listen_addrs);
    Event ev{Received{peer, connection, std::move(*info)}};
    co_await report(tx, std::move(ev));
  }

  static awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<Asker> asker, PeerId peer,
                             ConnectionId connection) {
    auto tx = self->tx.clone();
    // Named locals: g++ 12 mishandles temporaries beside a co_await.
    const auto ex = co_await asio::this_coro::executor;
    const auto clock = self->swarm->shared_clock();
    for (;;) {
      // Stands if attach finds the time already up, when no read takes place.
      platform::Result<Message> message = platform::fail(platform::Error("identify timed out"));
      {
        FinishOnExit guard{detail::Deadline::start(ex, clock, self->config.timeout)};
        std::vector<std::string> protocols{std::string(kProtocol)};
        auto opened = co_await self->swarm->open_stream_on(connection, protocols, /*keeps_alive=*/false);
        if (!opened) {
          // With the connection gone the task ends without an event; any other failure to open is
          // reported and tried again after the interval.
          if (!self->swarm->connection(connection)) co_return;
          message = platform::fail(std::move(opened.error()));
        } else if (guard.deadline->attach(*opened->stream)) {
          message = co_await read_message(*opened->stream);
        }
        // Expiry resets the stream, so the read may have failed with a stream error; the timeout
        // replaces it as the real cause.
        if (!guard.deadline->finish()) message = platform::fail(platform::Error("identify timed out"));
        guard.deadline.reset();
      }
      // Outside the block, so the stream and deadline are released before a full queue can hold
      // this task up.
      co_await self->received(tx, peer, connection, std::move(message), /*push=*/false);
      {
        using namespace asio::experimental::awaitable_operators;
        co_await (clock->sleep_for(self->config.interval) || asker->stop.wait());
      }
      if (asker->stopping) co_return;
      if (!self->swarm->connection(connection)) co_return;
    }
  }

  static awaitable<void> answer(std::shared_ptr<State> self, InboundStream in) {
    auto conn = self->swarm->connection(in.connection);
    if (!conn) co_return;
    const auto message = self->local_message((*conn)->remote_address());
    auto written = co_await write_message(*in.stream, message);
    auto tx = self->tx.clone();
    if (!written) {
      Event ev{Error{in.peer, in.connection, std::string(to_string(written.error()))}};
      co_await report(tx, std::move(ev));
      co_return;
    }
    // The lingering task owns the stream from here, so waiting on a full queue below does not
    // delay its closing.
    detail::linger(std::move(in.stream), self->swarm->shared_clock(), self->config.timeout);
    Event ev{Sent{in.peer, in.connection}};
    co_await report(tx, std::move(ev));
  }

  static awaitable<void> take_push(std::shared_ptr<State> self, InboundStream in) {
    auto tx = self->tx.clone();
    const auto ex = co_await asio::this_coro::executor;
    const auto clock = self->swarm->shared_clock();
    FinishOnExit guard{detail::Deadline::start(ex, clock, self->config.timeout)};
    // A false result means the stream was already reset; the push is then dropped without an
    // event.
    if (!guard.deadline->attach(*in.stream)) co_return;
    auto message = co_await read_message(*in.stream);
    if (!guard.deadline->finish()) message = platform::fail(platform::Error("identify push timed out"));
    co_await self->received(tx, in.peer, in.connection, std::move(message), /*push=*/true);
  }

  void start(const PeerId &peer, ConnectionId connection) {
    auto a = std::make_shared<Asker>();
    {
      std::lock_guard lock(mutex);
      // Checked and inserted under one lock, so a connection has one registered asker at most and
      // none is added after close.
      if (stopped || askers.contains(connection)) return;
      askers.emplace(connection, a);
    }
    // shared_from_this keeps the state alive as long as the task runs, and tasks.wrap makes join
    // wait for it.
    asio::co_spawn(asio::make_strand(swarm->get_executor()), tasks.wrap(run(shared_from_this(), a, peer, connection)),
                   ignore_fault);
  }

  // Reached from both the swarm's closed hook and the ConnectionClosed event; the later call finds
  // no asker and returns.
  void stop(ConnectionId connection) {
    std::shared_ptr<Asker> a;
    {
      std::lock_guard lock(mutex);
      last_info.erase(connection);
      auto it = askers.find(connection);
      if (it == askers.end()) return;
      a = it->second;
      askers.erase(it);
    }
    // Set before the notify, so the woken task sees the flag and ends instead of asking again.
    a->stopping = true;
    a->stop.notify();
  }
};

Behaviour::Behaviour(std::shared_ptr<Swarm> swarm, Config config) : state_(std::make_shared<State>()) {
  state_->swarm = std::move(swarm);
  state_->config = std::move(config);
  auto [tx, rx] = platform::queue::channel<Event>(state_->config.event_capacity);
  state_->tx = std::move(tx);
  state_->rx = std::move(rx);
  // The state owns the swarm and the swarm keeps these callbacks; a shared pointer in them would
  // make a cycle that frees neither.
  std::weak_ptr<State> weak = state_;
  state_->swarm->add_closed_hook([weak](ConnectionId connection) {
    if (auto self = weak.lock()) self->stop(connection);
  });
  // Wraps one of the static coroutines as an inbound handler that runs it on a strand of its own,
  // tracked for join. When the state is gone the stream is reset, so the peer is not left waiting.
  auto serve = [weak](auto task) {
    return [weak, task](InboundStream in) {
      auto self = weak.lock();
      if (!self) {
        in.stream->reset();
        return;
      }
      auto tracked = self->tasks.wrap(task(self, std::move(in)));
      asio::co_spawn(asio::make_strand(self->swarm->get_executor()), std::move(tracked), ignore_fault);
    };
  };
  state_->swarm->set_inbound_handler(std::string(kProtocol), serve(&State::answer), /*keeps_alive=*/false);
  state_->swarm->set_inbound_handler(std::string(kPushProtocol), serve(&State::take_push), /*keeps_alive=*/false);
  state_->swarm->add_address_source([weak](const PeerId &peer) -> std::vector<Multiaddr> {
    auto self = weak.lock();
    return self ? self->cached(peer) : std::vector<Multiaddr>{};
  });
}

Behaviour::~Behaviour() { close(); }

void Behaviour::close() {
  std::vector<ConnectionId> ids;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    // Ids are copied first because stop locks the same mutex, which is not recursive.
    for (const auto &[id, _] : state_->askers) ids.push_back(id);
  }
  for (auto id : ids) state_->stop(id);
  // Nobody polls any more: a task held back by a full queue is let go.
  { [[maybe_unused]] auto dropped = std::move(state_->rx); }
}

awaitable<void> Behaviour::join() {
  close();
  // The copy keeps the state alive through the wait even if the behaviour is destroyed meanwhile.
  auto state = state_;
  co_await state->tasks.wait_idle();
}

std::vector<Multiaddr> Behaviour::cached_addresses(const PeerId &peer) const { return state_->cached(peer); }

// The owner must pass swarm events in: asking starts from here alone, while stopping also has the
// closed hook.
void Behaviour::on_swarm_event(const SwarmEvent &event) {
  if (const auto *e = std::get_if<ConnectionEstablished>(&event)) {
    state_->start(e->peer, e->connection);
  } else if (const auto *e = std::get_if<ConnectionClosed>(&event)) {
    state_->stop(e->connection);
  }
}

std::optional<Behaviour::Event> Behaviour::poll() { return state_->rx.try_recv(); }

void Behaviour::set_notifier(platform::Notifier notifier) { state_->rx.set_notifier(std::move(notifier)); }

}  // namespace libp2p::identify
