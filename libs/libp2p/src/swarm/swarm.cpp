/*
 * Runs a peer's listeners, dials and connections as coroutines that share one Impl and report
 * through a bounded event queue. A dialled or accepted connection is upgraded and then handed to
 * run_connection, which applies gates and limits, registers it, passes its inbound streams to the
 * registered handlers and unregisters it at the end. The shared state is guarded by one mutex,
 * released before a coroutine suspends or a callback runs. Shutdown refuses new work and closes
 * what is registered; join then waits until the remaining tasks are done.
 */
#include "libp2p/swarm.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/queue.h"
#include "platform/task_tracker.h"

namespace libp2p {

namespace asio = boost::asio;
using asio::awaitable;

// Only a transport failure carries `detail` into the text: run_dial joins one "address: reason"
// entry per failed address there. The other kinds have a fixed wording.
std::string DialError::to_string() const {
  switch (kind) {
    case Kind::NoAddresses:
      return "no addresses";
    case Kind::ConditionFalse:
      return "dial condition was false";
    case Kind::Denied:
      return "dial denied";
    case Kind::LocalPeerId:
      return "dial to the local peer id";
    case Kind::Transport:
      return fmt::format("every address failed: {}", detail);
    case Kind::Aborted:
      return "dial aborted";
  }
  // Reached only by a value outside the enumerators above; without it the function could end
  // without returning.
  return "dial failed";
}

namespace {

// A task's fault ends that task only.
void ignore_fault(std::exception_ptr) {}

// What the swarm knows of one connection. It is shared by the connections map, the connection's
// task, its idle watcher and each tracked stream, so it outlives its removal from the map for as
// long as one of them holds it.
struct ConnState {
  ConnectionId id = 0;
  std::shared_ptr<Connection> conn;
  ConnectedPoint endpoint;
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal idle_cancel;  // touched on `strand` only
  std::atomic<int> active_streams{0};
  // The clock's tick count rather than a time point, so that streams can stamp it and the watcher
  // read it without the swarm's mutex.
  std::atomic<platform::Clock::TimePoint::rep> last_active{0};

  ConnState(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  void touch(const platform::Clock &clock) { last_active = clock.now().time_since_epoch().count(); }
  platform::Clock::TimePoint last_active_at() const {
    return platform::Clock::TimePoint(platform::Clock::Duration(last_active.load()));
  }
};

// Keeps its connection from idling out while the stream exists.
class TrackedStream final : public Stream {
 public:
  TrackedStream(StreamPtr inner, std::shared_ptr<ConnState> state, std::shared_ptr<platform::Clock> clock)
      : inner_(std::move(inner)), state_(std::move(state)), clock_(std::move(clock)) {
    // Counted up front and given back only in the destructor, so the count covers the whole life
    // of the wrapper, even while no read or write is under way.
    ++state_->active_streams;
    state_->touch(*clock_);
  }
  // The order matters: the time is stamped before the count drops, so a watcher that reads a count
  // of zero also sees this last activity and grants a full idle period from here. Decrementing
  // first would let it pair zero streams with an old time and close the connection at once.
  ~TrackedStream() override {
    inner_.reset();
    state_->touch(*clock_);
    --state_->active_streams;
  }
  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    auto r = co_await inner_->read_some(buffer);
    // Stamped after the read ends, whether or not it succeeded. While the read waits, it is the
    // stream count that holds the connection open.
    state_->touch(*clock_);
    co_return r;
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    auto r = co_await inner_->write(data);
    state_->touch(*clock_);
    co_return r;
  }
  // Neither this nor reset lowers the stream count: a stream object kept after either call still
  // holds its connection open until it is destroyed.
  awaitable<StreamResult<void>> close_write() override { return inner_->close_write(); }
  void reset() override { inner_->reset(); }
  asio::any_io_executor get_executor() const override { return inner_->get_executor(); }

 private:
  StreamPtr inner_;
  std::shared_ptr<ConnState> state_;
  std::shared_ptr<platform::Clock> clock_;
};

using EventSender = platform::queue::Sender<SwarmEvent>;
using Token = platform::TaskTracker::Token;

}  // namespace

// Held by shared_ptr in every task, so tasks can finish after the Swarm object itself is gone. The
// coroutines are static and take their owners by value, because an awaitable may run long after
// the call that made it.
struct Swarm::Impl : std::enable_shared_from_this<Swarm::Impl> {
  asio::any_io_executor executor;
  Keypair identity;
  PeerId local_peer;
  SwarmConfig config;
  std::shared_ptr<platform::Clock> clock;

  // Guards the fields from `shut_down` to `next_id`, except `events_rx`, which is used without it.
  // Take it in a block that ends before a co_await or a call to a gate, hook, handler or address
  // source, since those may call back into the swarm and the mutex is not recursive.
  mutable std::mutex mutex;
  bool shut_down = false;
  // The original producer end. Tasks work on clones of it, and shutdown drops it so that the queue
  // can end with the last clone.
  EventSender events_tx;
  platform::queue::Receiver<SwarmEvent> events_rx;
  struct Handler {
    std::string protocol;
    InboundHandler handler;
    bool keeps_alive;
  };
  std::vector<Handler> handlers;
  std::vector<AddressSource> address_sources;
  std::vector<std::function<void(ConnectionId)>> closed_hooks;
  std::vector<ConnectionGate> gates;
  // The order by id is relied on: ids only grow, so the first match is a peer's oldest connection
  // (incoming_over_limit) and the last its newest (open_stream).
  std::map<ConnectionId, std::shared_ptr<ConnState>> connections;
  // Accepted connections whose handshake is not over. run_listener raises it before it starts the
  // task; PendingSlot lowers it.
  std::size_t pending_incoming = 0;
  struct Listening {
    std::shared_ptr<Listener> listener;
    asio::strand<asio::any_io_executor> strand;
  };
  std::map<ListenerId, Listening> listeners;
  std::vector<Multiaddr> external;
  // Dials under way, by peer; a dial counts until its connection is registered or it has failed.
  std::map<PeerId, std::size_t> dialing;
  // Shared by listeners and connections, so no id is given to both. Starting at 1 leaves 0 in
  // ConnState::id to mean "not registered".
  std::uint64_t next_id = 1;
  // Every task of the swarm, so that `join` can wait for the last of them.
  platform::TaskTracker tasks;

  // Members are initialised in the order of their declaration, not of this list: `identity` has to
  // stay declared before `local_peer` and `config` before `clock`, because the later one reads the
  // earlier.
  Impl(asio::any_io_executor ex, Keypair id, SwarmConfig cfg)
      : executor(std::move(ex)),
        identity(std::move(id)),
        local_peer(PeerId::from_public_key(identity.public_key())),
        config(std::move(cfg)),
        clock(config.clock ? config.clock : std::make_shared<platform::SystemClock>()) {
    // A clock set explicitly for the upgrader or yamux is kept; otherwise both share the swarm's,
    // so a clock passed in the config drives their timing as well as the idle watcher.
    if (!config.upgrader.yamux.clock) config.upgrader.yamux.clock = clock;
    if (!config.upgrader.clock) config.upgrader.clock = clock;
    if (!config.transport) config.transport = make_tcp_transport(config.tcp);
    auto [tx, rx] = platform::queue::channel<SwarmEvent>(config.event_capacity);
    events_tx = std::move(tx);
    events_rx = std::move(rx);
  }

  // A producer end of its own per task, so that a task held back by a slow
  // consumer holds back no other.
  std::optional<EventSender> event_sender() {
    std::lock_guard lock(mutex);
    // The refusal here is what keeps listen, dial and run_listener from starting tasks after
    // shutdown: each needs a sender first.
    if (shut_down) return std::nullopt;
    return events_tx.clone();
  }

  // Mutex held.
  void dial_ended(const std::optional<PeerId> &peer) {
    // A dial without a known peer was never counted, so there is nothing to take back.
    if (!peer) return;
    auto it = dialing.find(*peer);
    // The entry goes at zero because is_dialing and dial only test whether the key exists. With
    // two dials to one peer the count goes 2, 1, and then the entry disappears.
    if (it != dialing.end() && --it->second == 0) dialing.erase(it);
  }

  // Mutex held.
  bool connected_locked(const PeerId &peer) const {
    return std::ranges::any_of(connections, [&](const auto &c) { return c.second->conn->remote_peer() == peer; });
  }

  bool admitted(const PeerId &peer) {
    std::vector<ConnectionGate> g;
    {
      std::lock_guard lock(mutex);
      // Copied so that the gates run without the mutex and may call the swarm themselves.
      g = gates;
    }
    // One refusal is enough to deny the peer; with no gates registered, everyone is admitted.
    return std::ranges::all_of(g, [&](const ConnectionGate &gate) { return gate(peer); });
  }

  std::vector<std::string> protocols() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto &h : handlers) out.push_back(h.protocol);
    return out;
  }

  std::optional<Handler> handler_for(const std::string &protocol) const {
    std::lock_guard lock(mutex);
    // Returned by value: the caller runs its copy without the mutex, and replacing the handler
    // meanwhile does not disturb it.
    for (const auto &h : handlers)
      if (h.protocol == protocol) return h;
    return std::nullopt;
  }

  static awaitable<platform::Result<NegotiatedStream>> open_on(std::shared_ptr<Impl> self,
                                                               std::shared_ptr<ConnState> st,
                                                               std::vector<std::string> protocols, bool keeps_alive) {
    // Such a stream is handed out unwrapped, so it neither counts as active nor stamps the time,
    // and the connection may idle out under it.
    if (!keeps_alive) co_return co_await st->conn->open_protocol_stream(protocols);
    // Counted from before negotiation so that the connection cannot idle out
    // under it.
    ++st->active_streams;
    auto r = co_await st->conn->open_protocol_stream(protocols);
    --st->active_streams;
    if (!r) co_return platform::fail(std::move(r.error()));
    r->stream = std::make_unique<TrackedStream>(std::move(r->stream), st, self->clock);
    co_return std::move(*r);
  }

  // Closes the connection after a full idle period without tracked streams. With a timeout of 10 s
  // and activity at 0 s, it wakes at 10 s. If a stream is open then, it stamps 10 s and looks
  // again at 20 s; if that stream ended at 12 s, the deadline is 22 s, so it sleeps 2 s more and
  // then closes.
  static awaitable<void> watch_idle(std::shared_ptr<Impl> self, std::shared_ptr<ConnState> st, Token) {
    const auto idle = self->config.idle_timeout;
    for (;;) {
      co_await self->clock->sleep_until(st->last_active_at() + idle);
      if (st->conn->is_closed()) co_return;
      // The time is compared again because it may have moved during the sleep. The count is read
      // before the time, matching the opposite order in ~TrackedStream.
      if (st->active_streams.load() == 0 && self->clock->now() >= st->last_active_at() + idle) {
        st->conn->close();
        co_return;
      }
      // A stream is open: look again once a full idle period could have passed
      // after it.
      if (st->active_streams.load() > 0) st->touch(*self->clock);
    }
  }

  // `dialled`: the peer of the dial that made the connection; its dial ends once the connection is
  // registered, so that a connection or a dial under way is seen at every moment.
  static awaitable<void> run_connection(std::shared_ptr<Impl> self, std::shared_ptr<Connection> conn, EventSender tx,
                                        std::optional<PeerId> dialled = std::nullopt) {
    const PeerId peer = conn->remote_peer();
    // Asked here even for a dial that passed the gates in Swarm::dial: a dial without a peer id
    // learns who answered only now, and gates may have been added since.
    if (!self->admitted(peer)) {
      {
        std::lock_guard lock(self->mutex);
        self->dial_ended(dialled);
      }
      conn->close();
      // The same refusal is reported as a failed dial or as a failed incoming connection,
      // depending on who opened it.
      if (conn->direction() == Direction::Outbound) {
        {
          SwarmEvent ev{OutgoingConnectionError{peer, DialError{DialError::Kind::Denied, {}}}};
          (void)co_await tx.send(std::move(ev));
        }
      } else {
        {
          SwarmEvent ev{
              IncomingConnectionError{conn->remote_address(), fmt::format("connection with {} denied", peer)}};
          (void)co_await tx.send(std::move(ev));
        }
      }
      co_await conn->join();
      co_return;
    }
    auto st = std::make_shared<ConnState>(self->executor);
    st->conn = conn;
    st->endpoint = ConnectedPoint{conn->direction(), conn->remote_address()};
    st->touch(*self->clock);
    bool shut_down;
    std::optional<std::string> over_limit;
    std::shared_ptr<ConnState> displaced;
    {
      // The flag is read and the connection registered under one lock. Shutdown sets the flag and
      // copies the map under the same lock, so each connection is either in that copy and closed
      // there, or sees the flag and closes itself below.
      std::lock_guard lock(self->mutex);
      shut_down = self->shut_down;
      // Only inbound connections are limited; one that we dialled is registered regardless of the
      // counts.
      if (!shut_down && conn->direction() == Direction::Inbound) over_limit = self->incoming_over_limit(peer, displaced);
      if (!shut_down && !over_limit) {
        st->id = self->next_id++;
        self->connections.emplace(st->id, st);
      }
      self->dial_ended(dialled);
    }
    // Closed with the mutex released. Its own run_connection then sees accept fail, removes it
    // from the map and reports it closed, so for a short while both connections are listed.
    if (displaced && !shut_down) displaced->conn->close();
    if (shut_down || over_limit) {
      conn->close();
      // Only the limit is reported. A connection that came up during shutdown is closed without an
      // event.
      if (over_limit) {
        SwarmEvent ev{IncomingConnectionError{conn->remote_address(), std::move(*over_limit)}};
        (void)co_await tx.send(std::move(ev));
      }
      co_await conn->join();
      co_return;
    }
    {
      SwarmEvent ev{ConnectionEstablished{peer, st->id, st->endpoint}};
      (void)co_await tx.send(std::move(ev));
    }
    // Started from the strand because `idle_cancel` may be touched only there. The token is taken
    // now, not inside the posted function, so that join already counts the watcher while it waits
    // to start.
    asio::post(st->strand, [self, st, token = self->tasks.track()]() mutable {
      asio::co_spawn(st->strand, watch_idle(self, st, std::move(token)),
                     asio::bind_cancellation_slot(st->idle_cancel.slot(), ignore_fault));
    });

    // Taken once per connection: a protocol registered later is not offered on this one. A
    // replaced handler does take effect, since handler_for looks it up again for each stream.
    const auto protocols = self->protocols();
    for (;;) {
      auto in = co_await conn->accept_protocol_stream(protocols);
      if (!in) break;
      auto handler = self->handler_for(in->protocol);
      if (!handler) {
        // Costs only this stream; the connection goes on accepting.
        in->stream->reset();
        continue;
      }
      StreamPtr stream = std::move(in->stream);
      if (handler->keeps_alive) stream = std::make_unique<TrackedStream>(std::move(stream), st, self->clock);
      // Called on this task, so the next stream is accepted only after the handler returns. Long
      // work belongs in a task of the handler's own.
      handler->handler(InboundStream{peer, st->id, std::move(in->protocol), std::move(stream)});
    }
    // Reached when accepting fails, whichever side or method ended the connection. This is the
    // single place where a registered connection is taken off the map.
    conn->close();
    std::vector<std::function<void(ConnectionId)>> hooks;
    {
      std::lock_guard lock(self->mutex);
      self->connections.erase(st->id);
      hooks = self->closed_hooks;
    }
    // The hooks run after the removal and before ConnectionClosed is sent: a hook no longer finds
    // the id through connection(), and whoever receives the event can count on the hooks having
    // run.
    for (const auto &hook : hooks) hook(st->id);
    // Ends the watcher's sleep, so that its token does not hold up join until the idle deadline.
    // The watcher's start was posted to the same strand earlier, so the slot is already bound when
    // this runs.
    asio::post(st->strand, [st] { st->idle_cancel.emit(asio::cancellation_type::terminal); });
    {
      SwarmEvent ev{ConnectionClosed{peer, st->id, st->endpoint}};
      (void)co_await tx.send(std::move(ev));
    }
    // The task's token stays until the connection's own tasks are gone too, so that `join` leaves
    // nothing of the connection running.
    co_await conn->join();
  }

  static awaitable<void> run_dial(std::shared_ptr<Impl> self, std::optional<PeerId> peer,
                                  std::vector<Multiaddr> addresses, EventSender tx, Token) {
    {
      SwarmEvent ev{Dialing{peer}};
      (void)co_await tx.send(std::move(ev));
    }
    std::string failures;
    for (const auto &address : addresses) {
      {
        std::lock_guard lock(self->mutex);
        // Checked before each address: shutdown does not interrupt the attempt in progress but
        // prevents the next one.
        if (self->shut_down) break;
      }
      auto conn = co_await libp2p::dial(self->config.transport, self->executor, address, self->identity, peer,
                                           self->config.upgrader);
      if (conn) {
        // From here run_connection ends the count of this dial, which is why `peer` is passed
        // along and dial_ended is not called on this path.
        co_await run_connection(self, std::move(*conn), std::move(tx), peer);
        co_return;
      }
      if (!failures.empty()) failures += "; ";
      // Collects one entry per address, so the final error reads like "A: reason; B: reason", in
      // the order tried.
      failures += fmt::format("{}: {}", address, conn.error().to_string());
    }
    bool aborted;
    {
      std::lock_guard lock(self->mutex);
      // Read again rather than remembered from the loop, so a shutdown during the last attempt is
      // reported as Aborted too, and the collected failures are dropped.
      aborted = self->shut_down;
      self->dial_ended(peer);
    }
    DialError error =
        aborted ? DialError{DialError::Kind::Aborted, {}} : DialError{DialError::Kind::Transport, std::move(failures)};
    {
      SwarmEvent ev{OutgoingConnectionError{std::move(peer), std::move(error)}};
      (void)co_await tx.send(std::move(ev));
    }
  }

  // Under the lock: why one more established inbound connection with `peer` is refused, if it is.
  // A peer at its own bound has its oldest inbound connection closed into `displaced` instead: a
  // client that restarts under the same identity comes back before its old connections time out,
  // and a peer can push out only connections of its own.
  std::optional<std::string> incoming_over_limit(const PeerId &peer, std::shared_ptr<ConnState> &displaced) const {
    std::size_t all = 0;
    std::size_t of_peer = 0;
    for (const auto &[id, st] : connections) {
      if (st->endpoint.direction != Direction::Inbound) continue;
      ++all;
      if (st->conn->remote_peer() == peer) {
        if (!displaced) displaced = st;  // the map is in id order: the first is the oldest
        ++of_peer;
      }
    }
    // With a bound of 2, a peer that has one inbound connection is below it, so nothing is
    // displaced and the total decides. With two, the older stays in `displaced`.
    if (of_peer < config.max_incoming_per_peer) displaced.reset();
    // A displaced connection makes room for the new one, so the total is not held against a peer
    // that replaces one of its own.
    if (!displaced && all >= config.max_incoming) {
      return fmt::format("too many incoming connections (at most {})", config.max_incoming);
    }
    return std::nullopt;
  }

  // Counts a handshake in progress while it lives.
  struct PendingSlot {
    // Does not count up: run_listener has already done so, in the same step as its check of the
    // limit. Creating a slot without that increment would make the count wrap below zero.
    explicit PendingSlot(std::shared_ptr<Impl> s) : self(std::move(s)) {}
    PendingSlot(const PendingSlot &) = delete;
    PendingSlot &operator=(const PendingSlot &) = delete;
    std::shared_ptr<Impl> self;
    ~PendingSlot() {
      std::lock_guard lock(self->mutex);
      --self->pending_incoming;
    }
  };

  static awaitable<void> upgrade_accepted(std::shared_ptr<Impl> self, PendingConnection pending, EventSender tx,
                                          Token) {
    const Multiaddr remote = pending.remote_address;
    std::optional<PendingSlot> slot(std::in_place, self);
    auto conn = co_await upgrade_inbound(std::move(pending), self->identity, self->config.upgrader);
    // Given back as soon as the handshake is over. Held any longer, it would count an established
    // connection as pending until that connection closed.
    slot.reset();
    if (!conn) {
      {
        SwarmEvent ev{IncomingConnectionError{remote, conn.error().to_string()}};
        (void)co_await tx.send(std::move(ev));
      }
      co_return;
    }
    co_await run_connection(self, std::move(*conn), std::move(tx));
  }

  static awaitable<void> run_listener(std::shared_ptr<Impl> self, ListenerId id, std::shared_ptr<Listener> listener,
                                      EventSender tx, Token) {
    {
      SwarmEvent ev{NewListenAddr{id, listener->local_address()}};
      (void)co_await tx.send(std::move(ev));
    }
    for (;;) {
      auto raw = co_await listener->accept();
      // Every accept error ends the listener, not just a close. After shutdown the id is already
      // off the map and the erase does nothing.
      if (!raw) {
        {
          std::lock_guard lock(self->mutex);
          self->listeners.erase(id);
        }
        {
          SwarmEvent ev{ListenerClosed{id, raw.error().to_string()}};
          (void)co_await tx.send(std::move(ev));
        }
        co_return;
      }
      bool room;
      {
        // Check and increment share one lock, because all listeners draw on the same limit: with 1
        // place left, two accepting at once cannot both take it.
        std::lock_guard lock(self->mutex);
        room = self->pending_incoming < self->config.max_pending_incoming;
        if (room) ++self->pending_incoming;
      }
      if (!room) {
        // The address is copied first because the connection is dropped before the event is sent;
        // otherwise it would be held for as long as a full queue delays the send.
        const Multiaddr remote = raw->remote_address;
        { [[maybe_unused]] auto dropped = std::move(*raw); }
        SwarmEvent ev{IncomingConnectionError{
            remote, fmt::format("too many incoming handshakes (at most {})", self->config.max_pending_incoming)}};
        (void)co_await tx.send(std::move(ev));
        continue;
      }
      if (auto next = self->event_sender()) {
        // On a strand of its own, as a dial is.
        asio::co_spawn(asio::make_strand(self->executor),
                       upgrade_accepted(self, std::move(*raw), std::move(*next), self->tasks.track()), ignore_fault);
      } else {
        // The swarm was shut down after the place was taken. No task will own a PendingSlot for
        // it, so it is given back here.
        std::lock_guard lock(self->mutex);
        --self->pending_incoming;
      }
    }
  }
};

std::shared_ptr<Swarm> Swarm::create(asio::any_io_executor executor, Keypair identity, SwarmConfig config) {
  return std::shared_ptr<Swarm>(
      new Swarm(std::make_shared<Impl>(std::move(executor), std::move(identity), std::move(config))));
}

// Starts the shutdown without waiting for it. Tasks still running keep Impl alive; call join first
// when they must be gone.
Swarm::~Swarm() { shutdown(); }

const PeerId &Swarm::local_peer_id() const { return impl_->local_peer; }
const Keypair &Swarm::identity() const { return impl_->identity; }
platform::Clock &Swarm::clock() const { return *impl_->clock; }
std::shared_ptr<platform::Clock> Swarm::shared_clock() const { return impl_->clock; }
asio::any_io_executor Swarm::get_executor() const { return impl_->executor; }

void Swarm::set_inbound_handler(std::string protocol, InboundHandler handler, bool keeps_alive) {
  std::lock_guard lock(impl_->mutex);
  // One entry per protocol: a second registration replaces the handler and its keep-alive choice
  // instead of adding another.
  for (auto &h : impl_->handlers) {
    if (h.protocol == protocol) {
      h.handler = std::move(handler);
      h.keeps_alive = keeps_alive;
      return;
    }
  }
  impl_->handlers.push_back(Impl::Handler{std::move(protocol), std::move(handler), keeps_alive});
}

std::vector<std::string> Swarm::inbound_protocols() const { return impl_->protocols(); }

void Swarm::add_address_source(AddressSource source) {
  std::lock_guard lock(impl_->mutex);
  impl_->address_sources.push_back(std::move(source));
}

void Swarm::add_closed_hook(std::function<void(ConnectionId)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->closed_hooks.push_back(std::move(hook));
}

void Swarm::add_connection_gate(ConnectionGate gate) {
  std::lock_guard lock(impl_->mutex);
  impl_->gates.push_back(std::move(gate));
}

TransportResult<ListenerId> Swarm::listen(const Multiaddr &address) {
  // The listener, its accept loop and the close posted by shutdown all use this strand, so close
  // never runs alongside an accept.
  auto strand = asio::make_strand(impl_->executor);
  auto listener = impl_->config.transport->listen(strand, address);
  if (!listener) return platform::fail(listener.error());
  std::shared_ptr<Listener> shared = std::move(*listener);
  auto tx = impl_->event_sender();
  if (!tx) return platform::fail(TransportError{TransportError::Kind::Closed, "swarm shut down"});
  ListenerId id;
  {
    // Registered before the task starts, so that a listener failing at once finds its entry to
    // erase.
    std::lock_guard lock(impl_->mutex);
    id = impl_->next_id++;
    impl_->listeners.emplace(id, Impl::Listening{shared, strand});
  }
  asio::co_spawn(strand, Impl::run_listener(impl_, id, shared, std::move(*tx), impl_->tasks.track()), ignore_fault);
  return id;
}

std::vector<Multiaddr> Swarm::listen_addresses() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Multiaddr> out;
  for (const auto &[_, l] : impl_->listeners) out.push_back(l.listener->local_address());
  return out;
}

platform::Result<void, DialError> Swarm::dial(DialOpts opts) {
  std::vector<AddressSource> sources;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shut_down) return platform::fail(DialError{DialError::Kind::Aborted, {}});
    // Copied, since the sources are called below without the mutex.
    sources = impl_->address_sources;
  }
  if (opts.peer) {
    if (*opts.peer == impl_->local_peer) return platform::fail(DialError{DialError::Kind::LocalPeerId, {}});
    // An early exit that saves asking gates and sources. It can be outdated by the time the dial
    // starts, so DisconnectedAndNotDialing is tested again below, under the lock that counts the
    // dial.
    if (opts.condition != DialCondition::Always && is_connected(*opts.peer)) {
      return platform::fail(DialError{DialError::Kind::ConditionFalse, {}});
    }
    // Refused before any address is looked at, so no socket is ever opened to
    // the peer.
    if (!impl_->admitted(*opts.peer)) return platform::fail(DialError{DialError::Kind::Denied, {}});
  }
  // One attempt per endpoint: address books keep a peer's address without the /p2p/ suffix the
  // caller may have given, and a second attempt at the same endpoint only doubles the cost.
  std::vector<Multiaddr> addresses, endpoints;
  // Compares addresses without a trailing id of the wanted peer but keeps the form that came
  // first: given "X/p2p/P" by the caller and "X" by a source, only "X/p2p/P" is dialled. Without a
  // wanted peer, addresses are compared as they are.
  auto add = [&](const Multiaddr &a) {
    Multiaddr endpoint = a;
    if (opts.peer && !endpoint.empty() && endpoint.protocols().back().peer_id() == opts.peer) endpoint.pop();
    if (std::ranges::find(endpoints, endpoint) != endpoints.end()) return;
    endpoints.push_back(std::move(endpoint));
    addresses.push_back(a);
  };
  // The caller's addresses go first, and run_dial tries them in this order, so sources serve as
  // fallback.
  for (const auto &a : opts.addresses) add(a);
  if (opts.peer) {
    for (const auto &source : sources)
      for (const auto &a : source(*opts.peer)) add(a);
  }
  if (addresses.empty()) return platform::fail(DialError{DialError::Kind::NoAddresses, {}});
  // Fetched before the dial is counted: once `dialing` is raised no return may come before
  // run_dial is started, or the peer would stay marked as being dialled.
  auto tx = impl_->event_sender();
  if (!tx) return platform::fail(DialError{DialError::Kind::Aborted, {}});
  if (opts.peer) {
    // Checked and counted at once, so that of two callers asking together only one dials.
    std::lock_guard lock(impl_->mutex);
    if (opts.condition == DialCondition::DisconnectedAndNotDialing &&
        (impl_->connected_locked(*opts.peer) || impl_->dialing.contains(*opts.peer))) {
      return platform::fail(DialError{DialError::Kind::ConditionFalse, {}});
    }
    ++impl_->dialing[*opts.peer];
  }
  asio::co_spawn(asio::make_strand(impl_->executor),
                 Impl::run_dial(impl_, std::move(opts.peer), std::move(addresses), std::move(*tx), impl_->tasks.track()),
                 ignore_fault);
  return {};
}

bool Swarm::is_connected(const PeerId &peer) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connected_locked(peer);
}

bool Swarm::is_dialing(const PeerId &peer) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dialing.contains(peer);
}

std::vector<PeerId> Swarm::connected_peers() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<PeerId> out;
  for (const auto &[_, c] : impl_->connections) {
    // A peer with several connections is listed once, at the place of its oldest.
    if (std::ranges::find(out, c->conn->remote_peer()) == out.end()) out.push_back(c->conn->remote_peer());
  }
  return out;
}

std::vector<ConnectedPoint> Swarm::connections_to(const PeerId &peer) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ConnectedPoint> out;
  for (const auto &[_, c] : impl_->connections)
    if (c->conn->remote_peer() == peer) out.push_back(c->endpoint);
  return out;
}

std::optional<std::shared_ptr<Connection>> Swarm::connection(ConnectionId id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->connections.find(id);
  // A connection stays listed until its task has removed it, so the one returned may already be
  // closed.
  if (it == impl_->connections.end()) return std::nullopt;
  return it->second->conn;
}

bool Swarm::close_connections(const PeerId &peer) {
  std::vector<std::shared_ptr<Connection>> found;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto &[_, c] : impl_->connections)
      if (c->conn->remote_peer() == peer) found.push_back(c->conn);
  }
  // Closed after the lock is released. The entries leave the map later, through each
  // run_connection, so is_connected can still be true when this returns.
  for (auto &c : found) c->close();
  return !found.empty();
}

void Swarm::add_external_address(const Multiaddr &address) {
  std::lock_guard lock(impl_->mutex);
  if (std::ranges::find(impl_->external, address) == impl_->external.end()) impl_->external.push_back(address);
}

void Swarm::remove_external_address(const Multiaddr &address) {
  std::lock_guard lock(impl_->mutex);
  std::erase(impl_->external, address);
}

std::vector<Multiaddr> Swarm::external_addresses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->external;
}

awaitable<platform::Result<NegotiatedStream>> Swarm::open_stream(PeerId peer, std::vector<std::string> protocols,
                                                                bool keeps_alive) {
  // Keeps Impl alive across the awaits should the Swarm be destroyed meanwhile. The body first
  // runs when awaited, so the Swarm must still exist at that point.
  auto self = impl_;
  std::shared_ptr<ConnState> st;
  {
    std::lock_guard lock(self->mutex);
    // The newest connection: an older one may be on its way out.
    for (auto it = self->connections.rbegin(); it != self->connections.rend(); ++it) {
      if (it->second->conn->remote_peer() == peer && !it->second->conn->is_closed()) {
        st = it->second;
        break;
      }
    }
  }
  if (!st) co_return platform::fail(platform::Error::format("no connection to {}", peer));
  co_return co_await Impl::open_on(self, std::move(st), std::move(protocols), keeps_alive);
}

awaitable<platform::Result<NegotiatedStream>> Swarm::open_stream_on(ConnectionId connection,
                                                                   std::vector<std::string> protocols,
                                                                   bool keeps_alive) {
  auto self = impl_;
  std::shared_ptr<ConnState> st;
  {
    std::lock_guard lock(self->mutex);
    auto it = self->connections.find(connection);
    // An id whose connection is closing is treated like an unknown one, rather than starting a
    // negotiation bound to fail.
    if (it != self->connections.end() && !it->second->conn->is_closed()) st = it->second;
  }
  if (!st) co_return platform::fail(platform::Error::format("no connection {}", connection));
  co_return co_await Impl::open_on(self, std::move(st), std::move(protocols), keeps_alive);
}

std::optional<SwarmEvent> Swarm::poll_event() { return impl_->events_rx.try_recv(); }

void Swarm::set_event_notifier(platform::Notifier notifier) { impl_->events_rx.set_notifier(std::move(notifier)); }

awaitable<std::optional<SwarmEvent>> Swarm::next_event() {
  auto self = impl_;
  co_return co_await self->events_rx.recv();
}

void Swarm::shutdown() {
  std::map<ConnectionId, std::shared_ptr<ConnState>> conns;
  std::map<ListenerId, Impl::Listening> listeners;
  {
    std::lock_guard lock(impl_->mutex);
    // Makes repeated calls harmless; join and the destructor both come through here.
    if (impl_->shut_down) return;
    impl_->shut_down = true;
    // Connections are copied, not taken: each run_connection still has to erase its own entry, run
    // the hooks and report the close. Listeners are swapped out, so listen_addresses is empty from
    // here on.
    conns = impl_->connections;
    listeners.swap(impl_->listeners);
    // Tasks keep their own ends; the event queue ends once the last of them is
    // done.
    impl_->events_tx = {};
  }
  // Posted to the listener's strand, where its accept may be waiting; the pending accept then
  // fails and run_listener ends.
  for (auto &[_, l] : listeners) asio::post(l.strand, [l = l.listener] { l->close(); });
  for (auto &[_, c] : conns) c->conn->close();
}

awaitable<void> Swarm::join() {
  shutdown();
  auto self = impl_;
  // Nobody takes events any more: a task held back by a full queue is let go.
  { [[maybe_unused]] auto dropped = std::move(self->events_rx); }
  // Returns once every token is released: listeners, dials, handshakes, connections and idle
  // watchers. Dropping the receiver has to come first, since a task waiting to send into a full
  // queue would otherwise never release its token.
  co_await self->tasks.wait_idle();
}

}  // namespace libp2p
