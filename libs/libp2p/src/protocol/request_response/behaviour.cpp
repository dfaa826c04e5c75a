/*
 * Runs request-response exchanges over swarm streams, with one coroutine per request in either
 * direction, and limits the memory that inbound requests may hold. An outbound request starts at
 * once on a connected peer; otherwise it is queued until a swarm event flushes or fails it. An
 * inbound request is read through a stream that takes its bytes from a shared budget, then handed
 * to the owner with a one-shot reply channel. Outcomes reach the owner through poll(), from a
 * local list or from a bounded queue fed by the coroutines. A deadline covers each exchange, and
 * its finish() decides whether the coroutine or the expiry reports the result.
 */
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include "../deadline.h"
#include "libp2p/multistream.h"
#include "libp2p/request_response.h"
#include "platform/detail/wait_list.h"
#include "platform/queue.h"
#include "platform/task_tracker.h"
#include "platform/tracing.h"

namespace libp2p::request_response {

namespace asio = boost::asio;
using asio::awaitable;

std::string_view to_string(OutboundError e) {
  switch (e) {
    case OutboundError::DialFailure:
      return "failed to dial the requested peer";
    case OutboundError::Timeout:
      return "timeout while waiting for a response";
    case OutboundError::ConnectionClosed:
      return "connection was closed before a response was received";
    case OutboundError::UnsupportedProtocols:
      return "the remote supports none of the requested protocols";
    case OutboundError::Io:
      return "IO error on outbound stream";
  }
  // Reached only by a value outside the enumerators; leaving out a default lets the compiler warn
  // when a new one is not handled.
  return "outbound failure";
}

std::string_view to_string(InboundError e) {
  switch (e) {
    case InboundError::Timeout:
      return "timeout while receiving request or sending response";
    case InboundError::ConnectionClosed:
      return "connection was closed before a response could be sent";
    case InboundError::ResponseOmission:
      return "the response channel was dropped without response";
    case InboundError::Io:
      return "IO error on inbound stream";
  }
  return "inbound failure";
}

// Counts bytes in three scopes at once (connection, peer and process), and a take has to fit all
// of them. A request goes through begin(), several take() and give() calls, complete() once it is
// read, and end(). One mutex guards all counters, and waiters are notified after it is released.
struct InboundBudget::Impl {
  // Connection ids are the swarm's own, so the swarm is part of the key; so is it of a peer's,
  // since two swarms in one process may each be connected to the same peer.
  using Key = std::pair<const void *, ConnectionId>;
  using PeerKey = std::pair<const void *, PeerId>;
  struct KeyHash {
    std::size_t operator()(const Key &k) const noexcept {
      // The multiplication mixes the second hash before the xor, so that small consecutive ids do
      // not merely disturb the low bits of the pointer's hash.
      return std::hash<const void *>()(k.first) ^ (std::hash<ConnectionId>()(k.second) * 0x9e3779b97f4a7c15ull);
    }
    std::size_t operator()(const PeerKey &k) const noexcept {
      return std::hash<const void *>()(k.first) ^ (std::hash<PeerId>()(k.second) * 0x9e3779b97f4a7c15ull);
    }
  };
  // One connection, one peer, or the process. `done` counts bytes of requests read in full and not
  // yet let go, `partial` those of requests still being read; `readers` orders the latter by when
  // they began. `requests` (kept for peers) counts the requests admitted and not yet let go.
  struct Scope {
    std::size_t done = 0;
    std::size_t partial = 0;
    std::size_t requests = 0;
    std::set<std::uint64_t> readers;
    // Tells leave() when a map entry holds nothing more and can be erased.
    [[nodiscard]] bool idle() const { return done == 0 && partial == 0 && requests == 0 && readers.empty(); }
  };
  // One request's share: `bytes` taken so far, `reading` until the request is read in full,
  // `admitted` once it counts among its peer's requests.
  struct Share {
    Share(Key k, PeerKey p) : key(k), peer(std::move(p)) {}
    Key key;
    PeerKey peer;
    // Drawn from next_seq in begin(), so the smallest number in a scope's readers belongs to its
    // oldest reader.
    std::uint64_t seq = 0;
    std::size_t bytes = 0;
    bool reading = true;
    bool admitted = false;
  };

  explicit Impl(Limits l) : limits(l) {}
  const Limits limits;
  mutable std::mutex mutex;
  std::uint64_t next_seq = 0;
  std::size_t peak = 0;
  Scope process;
  std::unordered_map<Key, Scope, KeyHash> connections;
  std::unordered_map<PeerKey, Scope, KeyHash> peers;
  // Signalled whenever bytes are returned, a request is completed or one ends, since each of these
  // may make room or change which reader is the oldest.
  platform::detail::WaitList freed;

  // Room for `share` in `scope`. Readers that each hold part of a request could otherwise wait on
  // one another for ever, so the oldest reader of a scope is held back only by requests read in
  // full: completed requests never exceed the limit, and partial ones add at most the limit again.
  static std::size_t room(const Scope &scope, const Share &share, std::size_t limit) {
    // With a limit of 100, done 60 and partial 50, of which the oldest reader holds 20, the others
    // see 110 used and get no room. The oldest sees 60 + 20 = 80 and may take 20 more.
    const bool oldest = !scope.readers.empty() && *scope.readers.begin() == share.seq;
    const std::size_t used = oldest ? scope.done + share.bytes : scope.done + scope.partial;
    // Partial bytes can push the used amount above the limit; the min() then makes the result 0
    // instead of letting the unsigned subtraction wrap.
    return limit - std::min(limit, used);
  }

  std::array<Scope *, 3> scopes_of(const Share &share) {
    // Call with the mutex held: operator[] creates missing entries. The pointers stay valid when
    // the maps rehash, because unordered_map does not move its elements.
    return {&connections[share.key], &peers[share.peer], &process};
  }

  void begin(Share &share) {
    std::lock_guard lock(mutex);
    share.seq = next_seq++;
    // The same number goes into all three scopes before the first byte is taken, so the scopes
    // agree on which of two readers is older.
    for (Scope *scope : scopes_of(share)) scope->readers.insert(share.seq);
  }

  // Takes up to `wanted` bytes; 0 when a bound is reached. A request's first take also waits for
  // a place among its peer's requests.
  std::size_t take(Share &share, std::size_t wanted) {
    std::lock_guard lock(mutex);
    auto [conn, peer, all] = scopes_of(share);
    if (!share.admitted) {
      if (peer->requests >= limits.peer_requests) return 0;
      // The place is kept until end(), even when the byte limits below grant nothing this time.
      share.admitted = true;
      ++peer->requests;
    }
    // The tightest bound decides: 4096 wanted with room for 10000, 1500 and 3000 gives 1500.
    const std::size_t got = std::min({wanted, room(*conn, share, limits.connection_bytes),
                                      room(*peer, share, limits.peer_bytes), room(*all, share, limits.process_bytes)});
    for (Scope *scope : {conn, peer, all}) scope->partial += got;
    share.bytes += got;
    peak = std::max(peak, process.done + process.partial);
    return got;
  }

  // Gives back `n` of the share's bytes (read ahead of need, or all of them at its end).
  void give(Share &share, std::size_t n) {
    // Nothing changes in this case, so waiters are not woken for it.
    if (n == 0) return;
    {
      std::lock_guard lock(mutex);
      n = std::min(n, share.bytes);
      share.bytes -= n;
      for (Scope *scope : scopes_of(share)) {
        // The bytes sit in partial until complete() moves them to done, so they must be taken off
        // the counter that holds them now.
        auto &from = share.reading ? scope->partial : scope->done;
        from -= std::min(from, n);
      }
    }
    freed.notify_all();
  }

  // The request is read in full: its bytes count as completed from now on.
  void complete(Share &share) {
    {
      std::lock_guard lock(mutex);
      // A second call would add the same bytes to done again.
      if (!share.reading) return;
      share.reading = false;
      for (Scope *scope : scopes_of(share)) {
        scope->partial -= std::min(scope->partial, share.bytes);
        scope->done += share.bytes;
        // The next reader in line becomes the oldest and may now pass the partial bytes of others,
        // which is one reason for the notification below.
        scope->readers.erase(share.seq);
      }
    }
    freed.notify_all();
  }

  // Takes the share out of one map's scope and erases the scope once it is idle, so the maps do
  // not grow with connections and peers long gone. Connections pass false for `admitted` because
  // their requests counter is not used.
  template <class Map, class K>
  static void leave(Map &map, const K &key, const Share &share, bool admitted) {
    auto found = map.find(key);
    if (found == map.end()) return;
    found->second.readers.erase(share.seq);
    if (admitted) found->second.requests -= std::min<std::size_t>(found->second.requests, 1);
    if (found->second.idle()) map.erase(found);
  }

  void end(Share &share) {
    // The bytes go back first, since leave() erases a scope only when its counters are zero.
    give(share, share.bytes);
    {
      std::lock_guard lock(mutex);
      leave(connections, share.key, share, false);
      leave(peers, share.peer, share, share.admitted);
      process.readers.erase(share.seq);
    }
    // Needed although give() notifies too: a share without bytes makes give() return early, yet
    // its departure may free a peer's request place or promote another reader.
    freed.notify_all();
  }
};

InboundBudget::InboundBudget(Limits limits) : impl_(std::make_shared<Impl>(limits)) {}
InboundBudget::~InboundBudget() = default;

std::shared_ptr<InboundBudget> InboundBudget::process() {
  // Never destroyed: connections may still hand bytes back while statics are torn down.
  static auto *const budget = new std::shared_ptr<InboundBudget>(std::make_shared<InboundBudget>(Limits{}));
  return *budget;
}

std::size_t InboundBudget::in_use() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->process.done + impl_->process.partial;
}

// Ids are unique only within a swarm, so this adds up the entries of all swarms in which the id
// occurs.
std::size_t InboundBudget::in_use(ConnectionId connection) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t sum = 0;
  for (const auto &[key, scope] : impl_->connections)
    if (key.second == connection) sum += scope.done + scope.partial;
  return sum;
}

std::size_t InboundBudget::in_use(const PeerId &peer) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t sum = 0;
  for (const auto &[key, scope] : impl_->peers)
    if (key.second == peer) sum += scope.done + scope.partial;
  return sum;
}

std::size_t InboundBudget::requests(const PeerId &peer) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t sum = 0;
  for (const auto &[key, scope] : impl_->peers)
    if (key.second == peer) sum += scope.requests;
  return sum;
}

std::size_t InboundBudget::peak() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

namespace detail {

// Hands Core the Impl behind a budget, so that its coroutines work on the counters directly and
// keep them alive without the InboundBudget object.
struct BudgetAccess {
  static std::shared_ptr<InboundBudget::Impl> impl(const InboundBudget &b) { return b.impl_; }
};

namespace {
constexpr const char *kTarget = "libp2p::request_response";

// The bytes one inbound request has taken from the budget; given back when the last holder lets go.
struct Held {
  // Held by shared pointer, both by the stream the codec reads from and by the request event given
  // to the owner. The bytes therefore stay counted until the exchange has ended and the owner has
  // let go of the request.
  Held(std::shared_ptr<InboundBudget::Impl> b, InboundBudget::Impl::Key k, InboundBudget::Impl::PeerKey p)
      : budget(std::move(b)), share(k, std::move(p)) {
    budget->begin(share);
  }
  ~Held() { budget->end(share); }
  // A copy would end the same share twice and return its bytes and request place twice.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  std::shared_ptr<InboundBudget::Impl> budget;
  InboundBudget::Impl::Share share;
};

// The inbound stream as the codec reads the request from it: every byte is taken from the budget
// before it is read, and a read that finds no room waits until some is given back or the
// exchange's time runs out.
class BudgetedStream final : public Stream {
 public:
  BudgetedStream(Stream &inner, std::shared_ptr<Held> held, std::shared_ptr<libp2p::detail::Deadline> deadline)
      : inner_(inner), held_(std::move(held)), deadline_(std::move(deadline)) {}

  asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    using namespace asio::experimental::awaitable_operators;
    auto &budget = *held_->budget;
    std::size_t got = 0;
    for (;;) {
      // The epoch is read before the attempt. Bytes given back between a failed take() and the
      // wait then change it, so the wait does not miss them.
      const auto seen = budget.freed.epoch();
      got = budget.take(held_->share, buffer.size());
      if (got != 0) break;
      auto waited = co_await (budget.freed.wait_change(seen) || deadline_->wait_expired());
      // The deadline ran out while waiting for room; the codec sees it as an ordinary stream
      // error.
      if (waited.index() == 1) co_return platform::fail(StreamError::TimedOut);
    }
    auto n = co_await inner_.read_some(buffer.first(got));
    // Returns what was taken but not filled: after taking 4096 and reading 1000, 3096 go back. A
    // failed read returns all of it.
    budget.give(held_->share, got - (n ? std::min(*n, got) : 0));
    co_return n;
  }
  // Only reads are counted; writing passes straight through to the inner stream.
  asio::awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override { return inner_.write(data); }
  asio::awaitable<StreamResult<void>> close_write() override { return inner_.close_write(); }
  void reset() override { inner_.reset(); }
  asio::any_io_executor get_executor() const override { return inner_.get_executor(); }

 private:
  Stream &inner_;
  std::shared_ptr<Held> held_;
  std::shared_ptr<libp2p::detail::Deadline> deadline_;
};

// Recognised by the text of the root cause, so it depends on the error carrying exactly the
// wording of multistream::to_string.
bool is_unsupported(const platform::Error &e) {
  return e.root_cause() == multistream::to_string(multistream::MultistreamError::NoCommonProtocol);
}
}  // namespace

struct Core::State : std::enable_shared_from_this<Core::State> {
  std::shared_ptr<Swarm> swarm;
  std::vector<std::string> outbound;
  Config config;
  std::shared_ptr<InboundBudget::Impl> budget;
  ErasedCodec codec;

  // Guards next_id, addresses, awaiting_connection, local and notifier. It is not held across a
  // co_await or a call into the swarm.
  mutable std::mutex mutex;
  RequestId next_id = 1;
  std::map<PeerId, std::vector<Multiaddr>> addresses;
  // Requests for peers without a connection. An entry is created together with its first request
  // and removed whole, so its presence means that requests are waiting.
  std::map<PeerId, std::vector<std::pair<RequestId, std::any>>> awaiting_connection;
  std::deque<ErasedEvent> local;  // made by the owner's own calls
  std::optional<platform::Notifier> notifier;
  platform::queue::Sender<ErasedEvent> tx;
  platform::queue::Receiver<ErasedEvent> rx;
  platform::TaskTracker tasks;

  RequestId new_id() {
    std::lock_guard lock(mutex);
    return next_id++;
  }

  void push_local(ErasedEvent ev) {
    std::optional<platform::Notifier> n;
    {
      std::lock_guard lock(mutex);
      local.push_back(std::move(ev));
      // Copied so that it can be called after unlocking; an owner that reacts by calling poll()
      // needs this mutex.
      n = notifier;
    }
    if (n) n->notify();
  }

  // Makes a new strand per call, so exchanges can run in parallel while the steps of one are
  // serialised.
  asio::any_io_executor strand() { return asio::make_strand(swarm->get_executor()); }

  // Waits while the queue is full. The send's result is ignored because a closed queue means that
  // nobody is left to hear the event.
  static awaitable<void> emit(platform::queue::Sender<ErasedEvent> &tx, ErasedEvent ev) {
    (void)co_await tx.send(std::move(ev));
  }

  OutboundFailure failure(const PeerId &peer, RequestId id, OutboundError e, std::string detail) {
    // An I/O error on a peer that is no longer connected is reported as the lost connection; other
    // kinds pass unchanged.
    if (e == OutboundError::Io && !swarm->is_connected(peer)) e = OutboundError::ConnectionClosed;
    return OutboundFailure{peer, id, e, std::move(detail)};
  }

  // Opens a stream, writes the request, reads the response and reports the outcome under the id
  // that send_request() returned.
  static awaitable<void> run_outbound(std::shared_ptr<State> self, PeerId peer, RequestId id, std::any request) {
    auto tx = self->tx.clone();
    // Captures copies, including its own sender, so it does not depend on this coroutine's locals
    // when it runs.
    auto on_expiry = [tx, peer, id]() mutable -> awaitable<void> {
      ErasedEvent ev{OutboundFailure{peer, id, OutboundError::Timeout, {}}};
      co_await emit(tx, std::move(ev));
    };
    // Named locals: g++ 12 mishandles temporaries beside a co_await.
    const auto ex = co_await asio::this_coro::executor;
    auto clock = self->swarm->shared_clock();
    // Started before the stream is opened, so dialling and protocol negotiation count against
    // request_timeout too.
    auto deadline = libp2p::detail::Deadline::start(ex, clock, self->config.request_timeout, on_expiry);
    std::optional<ErasedEvent> outcome;
    auto opened = co_await self->swarm->open_stream(peer, self->outbound);
    if (!opened) {
      const auto kind = is_unsupported(opened.error()) ? OutboundError::UnsupportedProtocols : OutboundError::Io;
      outcome.emplace(self->failure(peer, id, kind, opened.error().to_string_chain()));
    } else if (deadline->attach(*opened->stream)) {
      auto &stream = *opened->stream;
      auto written = co_await self->codec.write_request(opened->protocol, stream, std::move(request));
      if (!written) {
        outcome.emplace(self->failure(peer, id, OutboundError::Io, written.error()));
      } else {
        auto response = co_await self->codec.read_response(opened->protocol, stream);
        if (!response) {
          outcome.emplace(self->failure(peer, id, OutboundError::Io, response.error()));
        } else {
          outcome.emplace(ErasedResponse{peer, id, std::move(response->value)});
        }
      }
    }
    // The expiry has reported the request when it came first.
    if (!deadline->finish() || !outcome) co_return;
    // Only a stream that delivered its response is passed to linger; after a failure it is dropped
    // along with `opened`.
    if (std::holds_alternative<ErasedResponse>(*outcome)) {
      libp2p::detail::linger(std::move(opened->stream), clock, self->config.request_timeout);
    }
    co_await emit(tx, std::move(*outcome));
  }

  // Reads the request within the budget, gives it to the owner, waits for the reply and writes it
  // back. The exits after the deadline has won stay silent because on_expiry sends the Timeout
  // event.
  static awaitable<void> run_inbound(std::shared_ptr<State> self, InboundStream in) {
    using namespace asio::experimental::awaitable_operators;
    auto tx = self->tx.clone();
    // Drawn from the same counter as outbound ids, so the two directions never share a number
    // within one Core.
    const RequestId id = self->new_id();
    const PeerId peer = in.peer;
    auto on_expiry = [tx, peer, id]() mutable -> awaitable<void> {
      ErasedEvent ev{InboundFailure{peer, id, InboundError::Timeout, {}}};
      co_await emit(tx, std::move(ev));
    };
    // Named locals: g++ 12 mishandles temporaries beside a co_await.
    const auto ex = co_await asio::this_coro::executor;
    auto clock = self->swarm->shared_clock();
    auto deadline = libp2p::detail::Deadline::start(ex, clock, self->config.request_timeout, on_expiry);
    if (!deadline->attach(*in.stream)) co_return;
    // Registers this request as a reader before the codec asks for its first byte.
    auto held = std::make_shared<Held>(self->budget, InboundBudget::Impl::Key{self->swarm.get(), in.connection},
                                       InboundBudget::Impl::PeerKey{self->swarm.get(), peer});
    BudgetedStream counted(*in.stream, held, deadline);
    auto request = co_await self->codec.read_request(in.protocol, counted);
    // Called for a failed read as well: it takes the request off the list of readers, so the next
    // one can become the oldest.
    held->budget->complete(held->share);
    if (!request) {
      if (deadline->finish()) {
        in.stream->reset();
        // The same distinction as failure() makes for outbound requests: an I/O error without a
        // connection is reported as ConnectionClosed.
        const auto kind = self->swarm->is_connected(peer) ? InboundError::Io : InboundError::ConnectionClosed;
        ErasedEvent ev{InboundFailure{peer, id, kind, request.error()}};
        co_await emit(tx, std::move(ev));
      }
      co_return;
    }
    // The sending half travels with the request event. If the owner drops it unused, recv() yields
    // nothing and the omission branch below runs.
    auto [reply_tx, reply_rx] = platform::oneshot::channel<AnyValue>();
    {
      ErasedEvent ev{ErasedRequest{peer, in.connection, id, std::move(request->value), std::move(reply_tx), std::move(held)}};
      co_await emit(tx, std::move(ev));
    }
    // Ends with the owner's reply or with the deadline, whichever comes first, so an owner that
    // never answers cannot hold the task for ever.
    auto waited = co_await (reply_rx.recv() || deadline->wait_expired());
    if (waited.index() == 1) co_return;  // the expiry reported it
    auto reply = std::move(std::get<0>(waited));
    if (!reply) {
      // Resetting tells the requester at once instead of at its time-out.
      in.stream->reset();
      if (deadline->finish()) {
        ErasedEvent ev{InboundFailure{peer, id, InboundError::ResponseOmission, {}}};
        co_await emit(tx, std::move(ev));
      }
      co_return;
    }
    auto written = co_await self->codec.write_response(in.protocol, *in.stream, std::move(reply->value));
    if (!deadline->finish()) co_return;
    if (!written) {
      in.stream->reset();
      const auto kind = self->swarm->is_connected(peer) ? InboundError::Io : InboundError::ConnectionClosed;
      ErasedEvent ev{InboundFailure{peer, id, kind, written.error()}};
      co_await emit(tx, std::move(ev));
      co_return;
    }
    libp2p::detail::linger(std::move(in.stream), clock, self->config.request_timeout);
    // Says that the codec wrote the response without error, not that the requester has read it.
    ErasedEvent ev{ResponseSent{peer, id}};
    co_await emit(tx, std::move(ev));
  }

  void start_outbound(const PeerId &peer, RequestId id, std::any request) {
    asio::co_spawn(strand(), tasks.wrap(run_outbound(shared_from_this(), peer, id, std::move(request))),
                   asio::detached);
  }

  // Moves the whole list out under the lock. When a flush and a failure race for the same peer,
  // one gets the requests and the other an empty list, so none is both started and failed.
  std::vector<std::pair<RequestId, std::any>> take_awaiting(const PeerId &peer) {
    std::lock_guard lock(mutex);
    auto it = awaiting_connection.find(peer);
    if (it == awaiting_connection.end()) return {};
    auto out = std::move(it->second);
    awaiting_connection.erase(it);
    return out;
  }

  // take_awaiting() has released the mutex by the time the loop runs, which matters because
  // push_local() locks it again.
  void fail_awaiting(const PeerId &peer, const std::string &why) {
    for (auto &[id, _] : take_awaiting(peer)) {
      push_local(OutboundFailure{peer, id, OutboundError::DialFailure, why});
    }
  }

  void flush_awaiting(const PeerId &peer) {
    for (auto &[id, req] : take_awaiting(peer)) start_outbound(peer, id, std::move(req));
  }
};

Core::Core(std::shared_ptr<Swarm> swarm, std::vector<std::pair<std::string, ProtocolSupport>> protocols, Config config,
           ErasedCodec codec)
    : state_(std::make_shared<State>()) {
  state_->swarm = std::move(swarm);
  state_->config = config;
  // Without a budget of its own, a Core shares the process-wide one with all others configured
  // that way.
  state_->budget = BudgetAccess::impl(config.inbound_budget ? *config.inbound_budget : *InboundBudget::process());
  state_->codec = std::move(codec);
  auto [tx, rx] = platform::queue::channel<ErasedEvent>(config.event_capacity);
  state_->tx = std::move(tx);
  state_->rx = std::move(rx);
  // State owns the swarm and the swarm keeps the callbacks below; a weak pointer avoids a cycle
  // that would keep both alive.
  std::weak_ptr<State> weak = state_;
  for (auto &[name, support] : protocols) {
    // A protocol supported both ways passes this test and the next, so it is offered on outbound
    // streams and also gets an inbound handler.
    if (support != ProtocolSupport::Inbound) state_->outbound.push_back(name);
    if (support != ProtocolSupport::Outbound) {
      state_->swarm->set_inbound_handler(name, [weak](InboundStream in) {
        auto self = weak.lock();
        if (!self) {
          in.stream->reset();
          return;
        }
        auto inbound = self->tasks.wrap(State::run_inbound(self, std::move(in)));
        asio::co_spawn(self->strand(), std::move(inbound), asio::detached);
      });
    }
  }
  // Lets the swarm look up the addresses given to add_address(), which is why send_request() can
  // dial with an empty address list.
  state_->swarm->add_address_source([weak](const PeerId &peer) -> std::vector<Multiaddr> {
    auto self = weak.lock();
    if (!self) return {};
    std::lock_guard lock(self->mutex);
    auto it = self->addresses.find(peer);
    return it == self->addresses.end() ? std::vector<Multiaddr>{} : it->second;
  });
}

Core::~Core() { close(); }

void Core::close() {
  // Nobody polls any more: requests waiting for an answer from us are answered with nothing and
  // a task held back by a full queue is let go.
  { [[maybe_unused]] auto dropped = std::move(state_->rx); }
}

asio::awaitable<void> Core::join() {
  close();
  // Keeps State alive during the wait, even if the Core is destroyed before it ends.
  auto state = state_;
  co_await state->tasks.wait_idle();
}

// Returns the id at once; the response or failure comes later from poll() under that id, even when
// the dial fails immediately.
RequestId Core::send_request(const PeerId &peer, std::any request) {
  auto &st = *state_;
  const RequestId id = st.new_id();
  if (st.swarm->is_connected(peer)) {
    st.start_outbound(peer, id, std::move(request));
    return id;
  }
  bool first;
  {
    std::lock_guard lock(st.mutex);
    auto &waiting = st.awaiting_connection[peer];
    // Only the request that finds the list empty dials: three requests in a row to an unconnected
    // peer queue up behind a single dial.
    first = waiting.empty();
    waiting.emplace_back(id, std::move(request));
  }
  if (!first) return id;  // a dial for the peer is under way
  auto dialled = st.swarm->dial(DialOpts{peer, {}, DialCondition::DisconnectedAndNotDialing});
  if (!dialled) {
    if (dialled.error().kind == DialError::Kind::ConditionFalse) {
      // Connected since the check above, or another's dial is under way: its outcome flushes or
      // fails the requests waiting.
      if (st.swarm->is_connected(peer)) st.flush_awaiting(peer);
    } else {
      TAVRIX_DEBUG(kTarget, "dial for request {} failed: {}", id, dialled.error().to_string());
      st.fail_awaiting(peer, dialled.error().to_string());
    }
  }
  return id;
}

void Core::add_address(const PeerId &peer, Multiaddr address) {
  std::lock_guard lock(state_->mutex);
  auto &list = state_->addresses[peer];
  // An address already known is not added twice, so repeated calls leave the list as it is.
  if (std::ranges::find(list, address) == list.end()) list.push_back(std::move(address));
}

void Core::remove_address(const PeerId &peer, const Multiaddr &address) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->addresses.find(peer);
  if (it == state_->addresses.end()) return;
  std::erase(it->second, address);
  // An entry without addresses is removed, so the map holds only peers that have some.
  if (it->second.empty()) state_->addresses.erase(it);
}

std::vector<Multiaddr> Core::addresses_of(const PeerId &peer) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->addresses.find(peer);
  return it == state_->addresses.end() ? std::vector<Multiaddr>{} : it->second;
}

void Core::on_swarm_event(const SwarmEvent &event) {
  if (const auto *e = std::get_if<ConnectionEstablished>(&event)) {
    state_->flush_awaiting(e->peer);
  } else if (const auto *e = std::get_if<OutgoingConnectionError>(&event)) {
    // One failed dial does not matter while another connection to the peer is up. A failure
    // without a peer id cannot be matched to waiting requests and is ignored.
    if (e->peer && !state_->swarm->is_connected(*e->peer)) state_->fail_awaiting(*e->peer, e->error.to_string());
  }
}

std::optional<ErasedEvent> Core::poll() {
  {
    std::lock_guard lock(state_->mutex);
    // Local events come first; the queue is tried only when there are none, and the mutex is
    // released before that.
    if (!state_->local.empty()) {
      auto ev = std::move(state_->local.front());
      state_->local.pop_front();
      return ev;
    }
  }
  return state_->rx.try_recv();
}

void Core::set_notifier(platform::Notifier notifier) {
  {
    std::lock_guard lock(state_->mutex);
    // One copy serves push_local() and the other goes to the queue, so the owner is woken for
    // events from both sources.
    state_->notifier = notifier;
  }
  state_->rx.set_notifier(std::move(notifier));
}

}  // namespace detail
}  // namespace libp2p::request_response
