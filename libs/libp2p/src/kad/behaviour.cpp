/*
 * Runs Kademlia lookups and announcements over a swarm and, in server mode, answers the same
 * requests from other peers. A public call creates a Query under the mutex, drive picks the next
 * peers to ask, and spawn_all starts one coroutine per request. Each coroutine hands its result to
 * on_outcome, which drives the query again until it completes or a ticker coroutine times it out.
 * The owner must feed swarm events in, because requests waiting for a dial are released by them,
 * and take results out through poll_event. One mutex guards the shared state and is never held
 * across a co_await.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "libp2p/kad.h"
#include "platform/oneshot.h"
#include "platform/task_tracker.h"

namespace libp2p::kad {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using Clock = platform::Clock;
using TimePoint = Clock::TimePoint;

std::string_view to_string(BootstrapError) { return "No known peers."; }

namespace {

// Completion handler for the spawned coroutines: an exception that escapes one ends that coroutine
// alone instead of being rethrown into the thread running the executor.
void ignore_fault(std::exception_ptr) {}

// Candidates beyond this many are dropped, farthest first: a peer cannot make a query hold an
// unbounded set by answering with many peers.
constexpr std::size_t kMaxCandidates = 256;
// Inbound requests are told as events only while the owner keeps up with them.
constexpr std::size_t kMaxQueuedInboundEvents = 512;

// StartProviding and RepublishProvider walk towards the key like ClosestPeers and then send the
// announcement to the peers found; the two differ only in the result they report.
enum class QueryKind { ClosestPeers, GetProviders, StartProviding, RepublishProvider, Bootstrap };
// A candidate goes from NotContacted to Waiting in drive and from Waiting to Succeeded or Failed
// in on_outcome. It never goes back, so a peer is asked once per target.
enum class PeerState { NotContacted, Waiting, Succeeded, Failed };

struct Candidate {
  PeerId peer;
  PeerState state = PeerState::NotContacted;
};

// One running lookup. It lives in Impl::queries from new_query to end_query, and tasks keep only
// its id: they must look it up again after each wait, since it may have ended meanwhile.
struct Query {
  QueryId id = 0;
  QueryKind kind = QueryKind::ClosestPeers;
  std::vector<std::uint8_t> key;
  // Placeholder: new_query sets the real target from the key before anything measures a distance
  // to it.
  Key target{std::span<const std::uint8_t>{}};
  // Ordered by distance to the target, so iteration runs from the closest peer outwards. The
  // distance also identifies the peer, which is how a second mention of the same peer finds its
  // existing slot.
  std::map<Distance, Candidate> candidates;
  bool adding_providers = false;  // second phase of StartProviding / RepublishProvider
  // AddProvider requests still running; the query completes when this falls to zero in the second
  // phase.
  std::size_t add_provider_outstanding = 0;
  // Providers already reported, so that one named by several peers is told to the owner once per
  // query.
  std::set<PeerId> providers_seen;
  std::size_t step = 0;
  // Set once for the whole query: the second phase and the later bootstrap targets share it and
  // get no time of their own.
  TimePoint deadline;
  std::vector<std::vector<std::uint8_t>> bootstrap_rest;  // targets after the current one
  std::vector<std::weak_ptr<Stream>> streams;             // in flight, reset when the query ends
  QueryStats stats;
};

// A request chosen under the mutex and run later without it. It carries its own copy of what to
// send, so the task can run even if the query ends first.
struct Launch {
  QueryId query;
  PeerId peer;
  Message request;
  // False for AddProvider, which has no answer: success then means that the peer read the request
  // and ended its side.
  bool expects_response = true;
  TimePoint deadline;
};

// Addresses of peers met in responses, least recently used dropped first.
class AddressBook {
 public:
  explicit AddressBook(std::size_t capacity) : capacity_(capacity) {}
  // Merges the addresses into what is known of the peer and makes it the most recent entry. Only
  // adding counts as use; get leaves the order alone.
  void add(const PeerId& peer, const std::vector<Multiaddr>& addresses) {
    // Without the capacity check a book of size zero would reach order_.back() on an empty list.
    if (addresses.empty() || capacity_ == 0) return;
    auto it = index_.find(peer);
    if (it == index_.end()) {
      if (order_.size() >= capacity_) {
        // The index entry goes first, because its key is read from the list node that the next
        // line destroys.
        index_.erase(order_.back().first);
        order_.pop_back();
      }
      order_.emplace_front(peer, std::vector<Multiaddr>{});
      it = index_.emplace(peer, order_.begin()).first;
    } else {
      // splice relinks the node without copying it, so the iterator held in index_ stays valid.
      order_.splice(order_.begin(), order_, it->second);
    }
    auto& known = it->second->second;
    for (const auto& a : addresses) {
      if (std::ranges::find(known, a) == known.end()) known.push_back(a);
    }
    // A peer naming itself with many addresses keeps only the newest few.
    constexpr std::size_t kMaxAddressesPerPeer = 16;
    // New addresses are appended, so the oldest stand at the front: 14 known plus 5 new make 19,
    // and the first 3 are erased.
    if (known.size() > kMaxAddressesPerPeer) known.erase(known.begin(), known.end() - kMaxAddressesPerPeer);
  }
  [[nodiscard]] std::vector<Multiaddr> get(const PeerId& peer) const {
    auto it = index_.find(peer);
    return it == index_.end() ? std::vector<Multiaddr>{} : it->second->second;
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<PeerId, std::vector<Multiaddr>>> order_;
  std::unordered_map<PeerId, std::list<std::pair<PeerId, std::vector<Multiaddr>>>::iterator> index_;
};

// A request suspended in connect until its peer is reachable. Destroying the sender without a
// value also ends the wait, and connect takes that as a failure.
struct DialWaiter {
  QueryId query;
  platform::oneshot::Sender<bool> tx;
};

// True when any component is the wildcard IP address, which a listener may bind but no other host
// can dial.
bool is_unspecified(const Multiaddr& a) {
  for (const auto& p : a.protocols()) {
    const auto text = Multiaddr(std::vector{p}).to_string();
    if (text == "/ip4/0.0.0.0" || text == "/ip6/::") return true;
  }
  return false;
}

}  // namespace

struct Kademlia::Impl : std::enable_shared_from_this<Kademlia::Impl> {
  std::shared_ptr<Swarm> swarm;
  KademliaConfig config;
  PeerId local;

  // Guards the members below it up to the ticker's flag. Code that suspends must release it first,
  // and the helpers marked as needing it must not lock it again.
  mutable std::mutex mutex;
  bool shut_down = false;
  RoutingTable table;
  MemoryStore store;
  AddressBook book;
  // Filled by answers and by on_peer_protocols; a peer leaves when its last connection closes or
  // when its protocol list lacks ours. A new connection to a listed peer puts it into the table at
  // once.
  std::set<PeerId> speaks_protocol;
  std::map<QueryId, Query> queries;
  QueryId next_query = 1;
  std::deque<KademliaEvent> events;
  std::optional<platform::Notifier> event_notifier;
  // Keyed by peer, because one dial may serve requests of several queries; each waiter names its
  // own query so that it can be withdrawn alone.
  std::map<PeerId, std::vector<DialWaiter>> dial_waiters;
  TimePoint next_republish;
  // Cuts the ticker's sleep short when an earlier deadline may have appeared, or on shutdown.
  platform::Notifier ticker_wake;
  bool ticker_started = false;
  // Every task of ours, so that `join` can wait for the last of them.
  platform::TaskTracker tasks;

  // Members are initialised in declaration order, so swarm, config and local are ready before the
  // table, the store and the book read them. The first republish is due one full interval from
  // now.
  Impl(std::shared_ptr<Swarm> s, KademliaConfig c)
      : swarm(std::move(s)),
        config(std::move(c)),
        local(swarm->local_peer_id()),
        table(local, config.k, config.pending_entry_timeout),
        store(local, config.store),
        book(config.address_book_capacity),
        next_republish(swarm->clock().now() + config.provider_republish_interval) {}

  Clock& clock() const { return swarm->clock(); }

  // --- events (mutex held) ---

  void push_event(KademliaEvent ev) {
    // The limit is compared with the whole queue, whatever the events in it are, but only inbound
    // requests are dropped. Query results always get in, since an owner waits for the final one.
    if (std::holds_alternative<InboundRequest>(ev) && events.size() >= kMaxQueuedInboundEvents) return;
    events.push_back(std::move(ev));
    if (event_notifier) event_notifier->notify();
  }

  // Reads the entry back from the table, so that the event carries the peer's full address list
  // and not just the address that was added.
  void routing_event(const PeerId& peer, RoutingOutcome outcome) {
    if (outcome != RoutingOutcome::Inserted && outcome != RoutingOutcome::AddressAdded) return;
    const auto* entry = table.find(peer);
    if (!entry) return;
    push_event(RoutingUpdated{peer, entry->addresses, outcome == RoutingOutcome::Inserted, std::nullopt});
  }

  // Moves entries whose wait is over into the table and names the peer each one evicted, if any.
  // It is also called after a removal, which may have made room.
  void apply_pending() {
    for (auto& applied : table.apply_pending(clock().now())) {
      push_event(RoutingUpdated{applied.entry.peer, applied.entry.addresses, true, applied.evicted});
    }
  }

  // Only an outbound connection proves an address that can be dialled; the remote address of an
  // inbound one usually shows the temporary port the peer connected from.
  std::optional<Multiaddr> dialled_address(const PeerId& peer) const {
    for (const auto& c : swarm->connections_to(peer)) {
      if (c.direction == Direction::Outbound) return c.remote_address;
    }
    return std::nullopt;
  }

  // A connected peer known to speak the protocol enters the table.
  void peer_confirmed(const PeerId& peer) {
    // The connection may have closed since the answer arrived, and the table must not mark such a
    // peer as connected.
    if (peer == local || !swarm->is_connected(peer)) return;
    // The table change below may leave a pending entry with a deadline. Waking the ticker before
    // it is fine: the ticker needs the mutex, which the caller holds until the change is done.
    wake_ticker();
    auto address = dialled_address(peer);
    auto outcome = table.connected(peer, address, clock().now());
    // The peer is absent from the table and we have no address to file it under, so the owner is
    // told that it cannot be routed to.
    if (outcome == RoutingOutcome::Unchanged && !table.find(peer) && !address) {
      push_event(UnroutablePeer{peer});
      return;
    }
    routing_event(peer, outcome);
  }

  // Table addresses come first, then those from the address book that the table lacks.
  std::vector<Multiaddr> addresses_of(const PeerId& peer) const {
    std::vector<Multiaddr> out;
    if (const auto* e = table.find(peer)) out = e->addresses;
    for (auto& a : book.get(peer))
      if (std::ranges::find(out, a) == out.end()) out.push_back(std::move(a));
    return out;
  }

  std::vector<Multiaddr> own_addresses() const {
    std::vector<Multiaddr> out = swarm->external_addresses();
    for (auto& a : swarm->listen_addresses()) {
      // Wildcard listen addresses are left out, because other peers receive this list in order to
      // dial us.
      if (!is_unspecified(a) && std::ranges::find(out, a) == out.end()) out.push_back(std::move(a));
    }
    return out;
  }

  std::vector<WirePeer> closer_peers(std::span<const std::uint8_t> key, const PeerId& asking) const {
    std::vector<WirePeer> out;
    // One extra entry is fetched because the asking peer may be among the closest and is skipped.
    // With k = 20, 21 are fetched: 20 remain if the asker is among them, otherwise the size check
    // stops at 20.
    for (const auto& e : table.closest(Key(key), config.k + 1)) {
      if (e.peer == asking) continue;
      if (out.size() == config.k) break;
      KadPeer p{e.peer, e.addresses,
                swarm->is_connected(e.peer) ? ConnectionType::Connected : ConnectionType::NotConnected};
      out.push_back(to_wire(p));
    }
    return out;
  }

  // --- queries (mutex held) ---

  QueryId new_query(QueryKind kind, std::vector<std::uint8_t> key) {
    Query q;
    q.id = next_query++;
    q.kind = kind;
    // The target must be computed here, before the key is moved away on the next line.
    q.target = Key(key);
    q.key = std::move(key);
    q.deadline = clock().now() + config.query_timeout;
    seed(q);
    const auto id = q.id;
    queries.emplace(id, std::move(q));
    wake_ticker();
    return id;
  }

  // Starts the walk afresh from the k closest peers of the table, all NotContacted. With an empty
  // table there are no candidates, and drive then ends the walk at once.
  void seed(Query& q) {
    q.candidates.clear();
    for (const auto& e : table.closest(q.target, config.k)) {
      q.candidates.emplace(q.target.distance(Key::of(e.peer)), Candidate{e.peer});
    }
  }

  // Up to k peers that answered, closest first; peers that failed or were not reached are passed
  // over.
  std::vector<KadPeer> succeeded_closest(const Query& q) const {
    std::vector<KadPeer> out;
    for (const auto& [_, c] : q.candidates) {
      if (out.size() == config.k) break;
      if (c.state == PeerState::Succeeded) out.push_back(KadPeer{c.peer, addresses_of(c.peer)});
    }
    return out;
  }

  static std::vector<PeerId> ids(const std::vector<KadPeer>& peers) {
    std::vector<PeerId> out;
    for (const auto& p : peers) out.push_back(p.id);
    return out;
  }

  // Ends the query without reporting anything; callers report first. Resetting the streams and
  // dropping the waiters wakes the suspended tasks, which later find the query gone. Invalidates
  // the iterator and any reference to the query.
  void end_query(std::map<QueryId, Query>::iterator it) {
    for (auto& w : it->second.streams)
      if (auto s = w.lock()) s->reset();
    for (auto wit = dial_waiters.begin(); wit != dial_waiters.end();) {
      // Waiters of other queries for the same peer stay, as they still want the connection.
      std::erase_if(wit->second, [&](const DialWaiter& d) { return d.query == it->first; });
      wit = wit->second.empty() ? dial_waiters.erase(wit) : std::next(wit);
    }
    queries.erase(it);
  }

  // Steps count from 1, and the result marked last is the one after which the owner need expect no
  // more.
  void report(Query& q, QueryResult result, bool last) {
    ++q.step;
    push_event(OutboundQueryProgressed{q.id, std::move(result), ProgressStep{q.step, last}, q.stats});
  }

  // The final report of a query that ran out of work (or was told to finish).
  void complete(std::map<QueryId, Query>::iterator it) {
    auto& q = it->second;
    switch (q.kind) {
      case QueryKind::ClosestPeers:
        report(q, GetClosestPeersOk{q.key, succeeded_closest(q)}, true);
        break;
      case QueryKind::GetProviders:
        report(q, NoMoreProviders{ids(succeeded_closest(q))}, true);
        break;
      case QueryKind::StartProviding:
        report(q, StartProvidingOk{q.key}, true);
        break;
      case QueryKind::RepublishProvider:
        report(q, RepublishProviderOk{q.key}, true);
        break;
      case QueryKind::Bootstrap: {
        // The key of a bootstrap holds the bytes of the peer id being searched for, so it is
        // turned back into an id for the report.
        auto peer = PeerId::from_bytes(q.key);
        report(q, BootstrapOk{peer ? *peer : local, q.bootstrap_rest.size()}, q.bootstrap_rest.empty());
        break;
      }
    }
    end_query(it);
  }

  // Like complete, but for a query whose deadline passed: lookups still report the peers that had
  // answered by then.
  void time_out(std::map<QueryId, Query>::iterator it) {
    auto& q = it->second;
    switch (q.kind) {
      case QueryKind::ClosestPeers:
        report(q, GetClosestPeersTimeout{q.key, succeeded_closest(q)}, true);
        break;
      case QueryKind::GetProviders:
        report(q, GetProvidersTimeout{q.key, ids(succeeded_closest(q))}, true);
        break;
      case QueryKind::StartProviding:
        report(q, StartProvidingTimeout{q.key}, true);
        break;
      case QueryKind::RepublishProvider:
        report(q, RepublishProviderTimeout{q.key}, true);
        break;
      case QueryKind::Bootstrap: {
        auto peer = PeerId::from_bytes(q.key);
        // Targets not yet tried are given up along with the current one, hence zero remaining.
        report(q, BootstrapTimeout{peer ? *peer : local, 0}, true);
        break;
      }
    }
    end_query(it);
  }

  // Apart from GetProviders, each kind walks with FindNode, since it only needs to learn which
  // peers are close to the key.
  Message request_for(const Query& q) const {
    Message m;
    m.key = q.key;
    m.type = q.kind == QueryKind::GetProviders ? MessageType::GetProviders : MessageType::FindNode;
    return m;
  }

  // Launches what the query may launch now, or ends its phase. The query may be gone afterwards.
  void drive(QueryId id, std::vector<Launch>& out) {
    for (;;) {
      // Looked up on each pass, because complete erases the query and would leave a kept reference
      // dangling.
      auto it = queries.find(id);
      if (it == queries.end()) return;
      auto& q = it->second;
      // In the second phase there is nothing left to launch; the query only waits for its
      // announcements to be settled.
      if (q.adding_providers) {
        if (q.add_provider_outstanding == 0) complete(it);
        return;
      }
      std::size_t waiting = 0;
      // Counts requests in flight over the whole set, including peers since pushed out of the
      // closest k, so alpha bounds the query and not just its front.
      for (const auto& [_, c] : q.candidates) waiting += c.state == PeerState::Waiting ? 1 : 0;
      std::size_t considered = 0;
      bool settled = true;  // every one of the k closest live candidates has answered
      // Failed peers do not count towards k, so the next farther one takes their place. With k = 2
      // and states Failed, Succeeded, Succeeded, NotContacted, the middle two fill the quota, the
      // fourth is not asked, and the walk is settled.
      for (auto& [_, c] : q.candidates) {
        if (c.state == PeerState::Failed) continue;
        if (considered == config.k) break;
        ++considered;
        if (c.state == PeerState::Succeeded) continue;
        settled = false;
        if (c.state == PeerState::NotContacted && waiting < config.alpha) {
          c.state = PeerState::Waiting;
          ++waiting;
          out.push_back(Launch{q.id, c.peer, request_for(q), true, q.deadline});
          ++q.stats.requests;
        }
      }
      // Requests are still in flight or were just launched; on_outcome calls drive again when one
      // of them ends.
      if (!settled) return;
      // The iteration is over.
      if (q.kind == QueryKind::StartProviding || q.kind == QueryKind::RepublishProvider) {
        // Set before the peers are listed: if no peer succeeded, the outstanding count stays zero
        // and the next pass completes the query instead of leaving it hanging.
        q.adding_providers = true;
        Message m;
        m.type = MessageType::AddProvider;
        m.key = q.key;
        m.provider_peers.push_back(to_wire(KadPeer{local, own_addresses()}));
        for (const auto& p : succeeded_closest(q)) {
          out.push_back(Launch{q.id, p.id, m, false, q.deadline});
          ++q.stats.requests;
          ++q.add_provider_outstanding;
        }
        continue;
      }
      // Moves on to the next target within the same query: id, deadline, step count and statistics
      // carry over, while the candidates are seeded anew.
      if (q.kind == QueryKind::Bootstrap && !q.bootstrap_rest.empty()) {
        auto peer = PeerId::from_bytes(q.key);
        report(q, BootstrapOk{peer ? *peer : local, q.bootstrap_rest.size()}, false);
        q.key = std::move(q.bootstrap_rest.front());
        q.bootstrap_rest.erase(q.bootstrap_rest.begin());
        // The target must follow the key, since seed orders the new candidates by their distance
        // to it.
        q.target = Key(q.key);
        seed(q);
        continue;
      }
      complete(it);
      return;
    }
  }

  void add_candidates(Query& q, const std::vector<KadPeer>& peers) {
    for (const auto& p : peers) {
      if (p.id == local) continue;
      const auto d = q.target.distance(Key::of(p.id));
      // try_emplace leaves a known candidate untouched, so a peer that has already answered or
      // failed is not put back to NotContacted and asked again.
      q.candidates.try_emplace(d, Candidate{p.id});
    }
    while (q.candidates.size() > kMaxCandidates) {
      // Never drop one in flight: its answer must find its slot.
      auto victim = std::find_if(q.candidates.rbegin(), q.candidates.rend(),
                                 [](const auto& kv) { return kv.second.state != PeerState::Waiting; });
      // With the whole set in flight nothing can be dropped, and it stays above the limit for now.
      if (victim == q.candidates.rend()) break;
      // A reverse iterator's base is the element after the one it refers to, so it is advanced by
      // one first to make base name the victim itself.
      q.candidates.erase(std::next(victim).base());
    }
  }

  void on_outcome(const Launch& launch, std::optional<Message> response, bool delivered) {
    // An answer shows that the peer speaks the protocol.
    if (response) {
      // Done before the query is looked up, because the answer tells us about the peer even when
      // the query has already ended.
      speaks_protocol.insert(launch.peer);
      peer_confirmed(launch.peer);
    }
    auto it = queries.find(launch.query);
    if (it == queries.end()) return;
    auto& q = it->second;
    const bool ok = launch.expects_response ? response.has_value() : delivered;
    ++(ok ? q.stats.successes : q.stats.failures);
    if (!launch.expects_response) {
      if (q.add_provider_outstanding > 0) --q.add_provider_outstanding;
    } else {
      const auto d = q.target.distance(Key::of(launch.peer));
      auto c = q.candidates.find(d);
      // A candidate not marked Waiting is left as it is, so an answer that matches no request in
      // flight changes no state.
      if (c != q.candidates.end() && c->second.state == PeerState::Waiting) {
        c->second.state = response ? PeerState::Succeeded : PeerState::Failed;
      }
      if (response) {
        auto closer = from_wire(response->closer_peers);
        // Peers named by others go into the address book, not the routing table. The swarm finds
        // these addresses through the source registered in create when the walk dials them.
        for (const auto& p : closer)
          if (p.id != local) book.add(p.id, p.addresses);
        add_candidates(q, closer);
        if (q.kind == QueryKind::GetProviders) {
          std::vector<PeerId> fresh;
          for (const auto& p : from_wire(response->provider_peers)) {
            if (p.id != local) book.add(p.id, p.addresses);
            // insert returns false for a provider seen earlier, from another peer or from our own
            // store, and such a provider is not reported again.
            if (q.providers_seen.insert(p.id).second) fresh.push_back(p.id);
          }
          if (!fresh.empty()) report(q, ProvidersFound{q.key, std::move(fresh)}, false);
        }
      }
    }
    std::vector<Launch> launches;
    // Runs after failures too: a failed peer frees a slot under alpha and lets a farther candidate
    // move up.
    drive(launch.query, launches);
    spawn_all(std::move(launches));
  }

  // --- network tasks ---

  // Posted, never started inline: callers may hold the mutex, which the request takes again.
  void spawn_all(std::vector<Launch> launches) {
    for (auto& l : launches) {
      auto strand = asio::make_strand(swarm->get_executor());
      // The token is taken here and not in the coroutine, so that join also counts a request which
      // is posted but has not started. The shared pointer keeps Impl alive until then.
      asio::post(strand, [self = shared_from_this(), strand, l = std::move(l), token = tasks.track()]() mutable {
        asio::co_spawn(strand, run_request(std::move(self), std::move(l), std::move(token)), ignore_fault);
      });
    }
  }

  // Waits for a connection to `peer`; false when the dial fails or the query ends.
  static awaitable<bool> connect(std::shared_ptr<Impl> self, const Launch& launch) {
    if (self->swarm->is_connected(launch.peer)) co_return true;
    auto [tx, rx] = platform::oneshot::channel<bool>();
    {
      // The waiter is registered before the dial starts, so the event that ends the dial cannot
      // arrive while nobody is listed for it.
      std::lock_guard lock(self->mutex);
      if (self->queries.find(launch.query) == self->queries.end()) co_return false;
      self->dial_waiters[launch.peer].push_back(DialWaiter{launch.query, std::move(tx)});
    }
    // Asked again because the connection may have come up between the first check and the
    // registration, with its event already handled. The waiter left behind goes with the next
    // connection event for the peer or with the query.
    if (self->swarm->is_connected(launch.peer)) co_return true;
    // A dial under way (ours for another request, or anyone's) is waited for: a second one
    // would only open a second connection, or fail beside a live one.
    auto dialled = self->swarm->dial(DialOpts{launch.peer, {}, DialCondition::DisconnectedAndNotDialing});
    if (!dialled) {
      // ConditionFalse means that the peer is connected or being dialled already; any other error
      // means that no dial is coming, so waiting would be pointless.
      if (dialled.error().kind != DialError::Kind::ConditionFalse) co_return false;
      if (self->swarm->is_connected(launch.peer)) co_return true;
    }
    // An empty result means the sender was dropped, as end_query and shutdown do.
    auto outcome = co_await rx.recv();
    co_return outcome.value_or(false);
  }

  // Carries out one request from dial to answer. Failures fall through to on_outcome at the
  // bottom, because a candidate left Waiting would hold one of the alpha slots until the query
  // timed out.
  static awaitable<void> run_request(std::shared_ptr<Impl> self, Launch launch, platform::TaskTracker::Token) {
    std::optional<Message> response;
    bool delivered = false;
    if (co_await connect(self, launch)) {
      std::vector<std::string> protocols{self->config.protocol};
      auto opened = co_await self->swarm->open_stream(launch.peer, std::move(protocols));
      if (opened) {
        std::shared_ptr<Stream> stream = std::move(opened->stream);
        bool live = false;
        {
          // The query may have ended while the stream was opening. Checking and registering under
          // one lock means that end_query either sees this stream and resets it, or has already
          // run and no request is sent.
          std::lock_guard lock(self->mutex);
          if (auto it = self->queries.find(launch.query); it != self->queries.end()) {
            std::erase_if(it->second.streams, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
            it->second.streams.push_back(stream);
            live = true;
          }
        }
        if (live) {
          const auto frame = encode_frame(launch.request);
          auto written = co_await stream->write(frame);
          if (written) {
            if (launch.expects_response) {
              auto r = co_await read_message(*stream, self->config.max_message_size);
              // Two levels: the outer result fails on a read error, the inner value is empty when
              // the peer ended the stream without a message. Neither counts as an answer.
              if (r && *r) response = std::move(**r);
            } else if (co_await stream->close_write()) {
              // Wait for the peer to end its side, so that the request is read before the stream goes.
              auto end = co_await read_message(*stream, self->config.max_message_size);
              // Only a proper end of the stream counts as delivery; a read error or an unexpected
              // message does not.
              delivered = end && !*end;
            }
          }
        }
        if (launch.expects_response) {
          (void)co_await stream->close_write();
        }
        if (!response && launch.expects_response) stream->reset();
      }
    }
    // Locked only after the last co_await, because the coroutine could resume on another thread
    // than the one that locked the mutex.
    std::lock_guard lock(self->mutex);
    if (self->shut_down) co_return;
    self->on_outcome(launch, std::move(response), delivered);
  }

  // --- inbound (server mode) ---

  struct InboundGuard {
    // Weak, so that the watch does not keep alive a stream whose serving has ended. The serving
    // task and the watch run on different strands and share this struct, hence the atomics.
    std::weak_ptr<Stream> stream;
    // Ticks of the swarm's clock since its epoch, taken when serving starts and after each request
    // has been dealt with.
    std::atomic<Clock::Duration::rep> idle_since{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    // Ends the watch as soon as the stream is done; emitted on the watch's strand only.
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal cancel;
    explicit InboundGuard(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
  };

  static awaitable<void> watch_inbound(std::shared_ptr<Impl> self, std::shared_ptr<InboundGuard> guard,
                                       platform::TaskTracker::Token) {
    const auto idle = self->config.inbound_idle_timeout;
    for (;;) {
      const TimePoint since{Clock::Duration(guard->idle_since.load())};
      // Sleeps until the earliest moment at which the stream could have been idle for long enough.
      co_await self->clock().sleep_until(since + idle);
      if (guard->done) co_return;
      // Read again after the sleep, since requests served meanwhile move it forward. With a limit
      // of 10 s, a start at 0 and a request finished at 7, the wake at 10 finds 10 < 17 and the
      // next round sleeps until 17.
      const TimePoint again{Clock::Duration(guard->idle_since.load())};
      if (!guard->busy && self->clock().now() >= again + idle) {
        if (auto s = guard->stream.lock()) s->reset();
        co_return;
      }
    }
  }

  // Answers the requests of one stream one after another until the peer ends it, a read or write
  // fails, a record is refused or the idle watch resets it.
  static awaitable<void> serve_inbound(std::shared_ptr<Impl> self, InboundStream in, platform::TaskTracker::Token) {
    std::shared_ptr<Stream> stream = std::move(in.stream);
    auto guard = std::make_shared<InboundGuard>(self->swarm->get_executor());
    guard->stream = stream;
    guard->idle_since = self->clock().now().time_since_epoch().count();
    // Both the start of the watch and its later cancellation are posted to this strand, which runs
    // them in that order and never at once; a cancellation signal must not be used from two
    // threads together.
    asio::post(guard->strand, [self, guard, token = self->tasks.track()]() mutable {
      asio::co_spawn(guard->strand, watch_inbound(self, guard, std::move(token)),
                     asio::bind_cancellation_slot(guard->cancel.slot(), ignore_fault));
    });
    for (;;) {
      auto request = co_await read_message(*stream, self->config.max_message_size);
      if (!request || !*request) {
        // A broken frame ends this stream only.
        if (!request) stream->reset();
        break;
      }
      guard->busy = true;
      auto reply = self->answer(in.peer, **request);
      if (reply) {
        const auto frame = encode_frame(*reply);
        auto written = co_await stream->write(frame);
        if (!written) break;
      } else if ((*request)->type == MessageType::PutValue) {
        // A refused record gets no echo; the peer sees the stream end.
        stream->reset();
        break;
      }
      guard->idle_since = self->clock().now().time_since_epoch().count();
      guard->busy = false;
    }
    // Set before the signal, so that a watch woken by its timer just now also sees that the stream
    // is finished. The posted handler holds the guard, which keeps the signal alive until it is
    // emitted.
    guard->done = true;
    asio::post(guard->strand, [guard] { guard->cancel.emit(asio::cancellation_type::terminal); });
    (void)co_await stream->close_write();
  }

  // The response to one request; nothing for requests that take no response or are refused.
  std::optional<Message> answer(const PeerId& peer, const Message& request) {
    std::lock_guard lock(mutex);
    // Records taken here expire on the ticker.
    wake_ticker();
    const auto now = clock().now();
    // Queued before the request is examined, so requests that are then refused are told to the
    // owner as well.
    push_event(InboundRequest{peer, request.type});
    Message out;
    out.type = request.type;
    out.key = request.key;
    switch (request.type) {
      case MessageType::FindNode:
        out.closer_peers = closer_peers(request.key, peer);
        return out;
      case MessageType::GetProviders: {
        for (const auto& p : store.providers(request.key, now)) {
          // Our own addresses are looked up at answer time and not taken from the record, so the
          // reply follows changes in what we listen on.
          KadPeer kp{p.provider, p.provider == local ? own_addresses() : p.addresses};
          // A provider recorded without addresses gets those known from the table or the address
          // book, without which the asker might have no way to reach it.
          if (kp.addresses.empty()) kp.addresses = addresses_of(p.provider);
          out.provider_peers.push_back(to_wire(kp));
        }
        out.closer_peers = closer_peers(request.key, peer);
        return out;
      }
      case MessageType::AddProvider:
        // Only the sender itself may be recorded: anyone else could point a key at a third peer.
        for (const auto& p : from_wire(request.provider_peers)) {
          if (p.id != peer) continue;
          store.add_remote_provider(request.key, p.id, p.addresses, now);
        }
        return std::nullopt;
      case MessageType::GetValue:
        if (auto r = store.get(request.key, now)) out.record = Record{r->key, r->value, {}};
        out.closer_peers = closer_peers(request.key, peer);
        return out;
      case MessageType::PutValue:
        // The record must carry the key of the request itself; a mismatch is refused, and
        // serve_inbound then resets the stream.
        if (!request.record || request.record->key != request.key) return std::nullopt;
        if (!store.put(request.record->key, request.record->value, now)) return std::nullopt;
        // An accepted put is confirmed by sending the request back unchanged.
        return request;
      case MessageType::Ping:
        return out;
    }
    return std::nullopt;
  }

  // --- timers ---

  void tick() {
    const auto now = clock().now();
    apply_pending();
    store.remove_expired(now);
    // Ids are collected first because time_out erases from queries, which would break the loop
    // over them.
    std::vector<QueryId> due;
    for (const auto& [id, q] : queries)
      if (q.deadline <= now) due.push_back(id);
    for (auto id : due) time_out(queries.find(id));
    if (now >= next_republish) {
      // Counted from now and not from the missed deadline, so a late tick causes one round of
      // republishing instead of several in a row.
      next_republish = now + config.provider_republish_interval;
      std::vector<Launch> launches;
      for (auto& key : store.provided_keys()) {
        auto id = new_query(QueryKind::RepublishProvider, std::move(key));
        drive(id, launches);
      }
      spawn_all(std::move(launches));
    }
  }

  // The next republish is always a candidate, so there is always a time to sleep until. Record
  // expiry is not among the deadlines: tick removes expired records whenever it next runs.
  TimePoint next_deadline() const {
    TimePoint next = next_republish;
    for (const auto& [_, q] : queries) next = std::min(next, q.deadline);
    if (auto p = table.next_pending_deadline()) next = std::min(next, *p);
    return next;
  }

  // Mutex held. The ticker starts with the first thing that can have a deadline, so a Kademlia
  // that is made and dropped unused has spawned nothing.
  void wake_ticker() {
    if (shut_down) return;
    if (ticker_started) {
      ticker_wake.notify();
      return;
    }
    // Set before the task is posted, so later calls notify it and never start a second one.
    // Posting matters because callers hold the mutex, which the ticker takes first.
    ticker_started = true;
    auto strand = asio::make_strand(swarm->get_executor());
    asio::post(strand, [self = shared_from_this(), strand, token = tasks.track()]() mutable {
      asio::co_spawn(strand, ticker(std::move(self), std::move(token)), ignore_fault);
    });
  }

  static awaitable<void> ticker(std::shared_ptr<Impl> self, platform::TaskTracker::Token) {
    for (;;) {
      TimePoint next;
      {
        std::lock_guard lock(self->mutex);
        if (self->shut_down) co_return;
        self->tick();
        next = self->next_deadline();
      }
      // The mutex is released by now. Whichever of the two ends first cancels the other, and the
      // loop then works out all deadlines afresh, so it need not know which one it was.
      auto sleep = self->clock().sleep_until(next);
      auto wake = self->ticker_wake.wait();
      (void)co_await (std::move(sleep) || std::move(wake));
    }
  }

  // Completes the query early with what it has found so far; if it has already ended, nothing
  // happens.
  void finish(QueryId id) {
    std::lock_guard lock(mutex);
    auto it = queries.find(id);
    if (it != queries.end()) complete(it);
  }
};

void QueryRef::finish() {
  // The reference does not keep the Kademlia alive, and once that is gone the call has no effect.
  if (auto owner = owner_.lock()) std::static_pointer_cast<Kademlia::Impl>(owner)->finish(id_);
}

std::shared_ptr<Kademlia> Kademlia::create(std::shared_ptr<Swarm> swarm, KademliaConfig config) {
  auto impl = std::make_shared<Impl>(std::move(swarm), std::move(config));
  // The callbacks below are stored in the swarm, which Impl owns a share of. Strong pointers in
  // them would form a cycle and neither object would be freed.
  std::weak_ptr<Impl> weak = impl;
  // In client mode no handler is registered here, so this node takes no inbound requests for the
  // protocol.
  if (impl->config.mode == Mode::Server) {
    impl->swarm->set_inbound_handler(impl->config.protocol, [weak](InboundStream in) {
      auto self = weak.lock();
      if (!self) {
        in.stream->reset();
        return;
      }
      auto ex = asio::make_strand(self->swarm->get_executor());
      auto token = self->tasks.track();
      asio::co_spawn(ex, Impl::serve_inbound(std::move(self), std::move(in), std::move(token)), ignore_fault);
    });
  }
  impl->swarm->add_address_source([weak](const PeerId& peer) {
    auto self = weak.lock();
    if (!self) return std::vector<Multiaddr>{};
    // This callback takes the mutex, so a swarm call that may ask for addresses must not be made
    // with the mutex held; connect releases it before dialling.
    std::lock_guard lock(self->mutex);
    return self->addresses_of(peer);
  });
  return std::shared_ptr<Kademlia>(new Kademlia(std::move(impl)));
}

// The ticker and running requests hold Impl themselves, so dropping impl_ alone would leave them
// going; shutdown makes them end.
Kademlia::~Kademlia() { shutdown(); }

Mode Kademlia::mode() const { return impl_->config.mode; }
const std::string& Kademlia::protocol() const { return impl_->config.protocol; }

RoutingOutcome Kademlia::add_address(const PeerId& peer, const Multiaddr& address) {
  std::lock_guard lock(impl_->mutex);
  auto outcome = impl_->table.add_address(peer, address, impl_->swarm->is_connected(peer), impl_->clock().now());
  impl_->routing_event(peer, outcome);
  // A pending entry has a deadline at which it may replace another peer, and the ticker must know
  // of it.
  if (outcome == RoutingOutcome::Pending) impl_->wake_ticker();
  return outcome;
}

void Kademlia::remove_address(const PeerId& peer, const Multiaddr& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->table.remove_address(peer, address);
  // The removal may have made room for an entry waiting to get in.
  impl_->apply_pending();
}

void Kademlia::remove_peer(const PeerId& peer) {
  std::lock_guard lock(impl_->mutex);
  impl_->table.remove_peer(peer);
  impl_->apply_pending();
}

std::optional<RoutingEntry> Kademlia::routing_entry(const PeerId& peer) const {
  std::lock_guard lock(impl_->mutex);
  if (const auto* e = impl_->table.find(peer)) return *e;
  return std::nullopt;
}

std::size_t Kademlia::routing_table_size() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->table.size();
}

std::vector<Multiaddr> Kademlia::addresses_of(const PeerId& peer) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->addresses_of(peer);
}

platform::Result<QueryId, BootstrapError> Kademlia::bootstrap() {
  std::vector<Launch> launches;
  QueryId id;
  {
    std::lock_guard lock(impl_->mutex);
    // With an empty table there is nobody to ask, and the call fails without creating a query.
    if (impl_->table.empty()) return platform::fail(BootstrapError::NoKnownPeers);
    // Our own id first, to learn our neighbourhood; then a random id for the far buckets.
    id = impl_->new_query(QueryKind::Bootstrap, impl_->local.to_bytes());
    // Must be added before drive runs, which otherwise could finish the query after the first
    // target.
    impl_->queries.at(id).bootstrap_rest.push_back(PeerId::random().to_bytes());
    impl_->drive(id, launches);
  }
  impl_->spawn_all(std::move(launches));
  return id;
}

QueryId Kademlia::get_closest_peers(std::vector<std::uint8_t> key) {
  std::vector<Launch> launches;
  QueryId id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->new_query(QueryKind::ClosestPeers, std::move(key));
    // drive may finish the query at once, for example when the table is empty. Its final event is
    // then queued before the caller has the id, and query() no longer finds it.
    impl_->drive(id, launches);
  }
  impl_->spawn_all(std::move(launches));
  return id;
}

QueryId Kademlia::get_providers(std::vector<std::uint8_t> key) {
  std::vector<Launch> launches;
  QueryId id;
  {
    std::lock_guard lock(impl_->mutex);
    // Read before the key is moved into the query below.
    auto local = impl_->store.providers(key, impl_->clock().now());
    id = impl_->new_query(QueryKind::GetProviders, std::move(key));
    auto& q = impl_->queries.at(id);
    if (!local.empty()) {
      std::vector<PeerId> found;
      for (const auto& p : local)
        if (q.providers_seen.insert(p.provider).second) found.push_back(p.provider);
      // Providers from our own store are reported as the first step, ahead of any network answer,
      // and are entered in providers_seen so that peers naming them cause no repeat.
      impl_->report(q, ProvidersFound{q.key, std::move(found)}, false);
    }
    impl_->drive(id, launches);
  }
  impl_->spawn_all(std::move(launches));
  return id;
}

platform::Result<QueryId, StoreError> Kademlia::start_providing(std::vector<std::uint8_t> key) {
  std::vector<Launch> launches;
  QueryId id;
  {
    std::lock_guard lock(impl_->mutex);
    // The record is stored first: if the store refuses it, no peer is told that we provide the
    // key. Once stored, the key is also picked up by the periodic republish.
    auto stored = impl_->store.add_local_provider(key);
    if (!stored) return platform::fail(stored.error());
    id = impl_->new_query(QueryKind::StartProviding, std::move(key));
    impl_->drive(id, launches);
  }
  impl_->spawn_all(std::move(launches));
  return id;
}

// Removes the local record, so later republish rounds leave the key out. A query already
// announcing it runs on.
void Kademlia::stop_providing(std::span<const std::uint8_t> key) {
  std::lock_guard lock(impl_->mutex);
  impl_->store.remove_local_provider(key);
}

// The reference holds an id and not the query, which may end at any time after this returns.
std::optional<QueryRef> Kademlia::query(QueryId id) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->queries.contains(id)) return std::nullopt;
  return QueryRef(impl_, id);
}

std::vector<ProviderRecord> Kademlia::stored_providers(std::span<const std::uint8_t> key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->store.providers(key, impl_->clock().now());
}

std::optional<StoredRecord> Kademlia::stored_record(std::span<const std::uint8_t> key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->store.get(key, impl_->clock().now());
}

void Kademlia::on_swarm_event(const SwarmEvent& event) {
  std::lock_guard lock(impl_->mutex);
  if (const auto* e = std::get_if<ConnectionEstablished>(&event)) {
    if (auto it = impl_->dial_waiters.find(e->peer); it != impl_->dial_waiters.end()) {
      // One connection serves each request waiting for this peer, whichever of them started the
      // dial.
      for (auto& w : it->second) (void)std::move(w.tx).send(true);
      impl_->dial_waiters.erase(it);
    }
    if (impl_->speaks_protocol.contains(e->peer)) impl_->peer_confirmed(e->peer);
  } else if (const auto* e = std::get_if<ConnectionClosed>(&event)) {
    // The peer may have other connections open; only the loss of the last one changes its
    // standing.
    if (!impl_->swarm->is_connected(e->peer)) {
      impl_->table.disconnected(e->peer);
      impl_->speaks_protocol.erase(e->peer);
    }
  } else if (const auto* e = std::get_if<OutgoingConnectionError>(&event)) {
    // A dial without a known peer id cannot be matched to a waiter.
    if (!e->peer) return;
    if (auto it = impl_->dial_waiters.find(*e->peer); it != impl_->dial_waiters.end()) {
      // A failed extra dial leaves a connection made meanwhile usable.
      const bool connected = impl_->swarm->is_connected(*e->peer);
      for (auto& w : it->second) (void)std::move(w.tx).send(connected);
      impl_->dial_waiters.erase(it);
    }
  }
}

void Kademlia::on_peer_protocols(const PeerId& peer, std::span<const std::string> protocols) {
  std::lock_guard lock(impl_->mutex);
  // A peer that no longer lists our protocol loses its mark, but its routing entry is left in
  // place.
  if (std::ranges::find(protocols, impl_->config.protocol) == protocols.end()) {
    impl_->speaks_protocol.erase(peer);
    return;
  }
  impl_->speaks_protocol.insert(peer);
  impl_->peer_confirmed(peer);
}

std::optional<KademliaEvent> Kademlia::poll_event() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->events.empty()) return std::nullopt;
  auto ev = std::move(impl_->events.front());
  impl_->events.pop_front();
  return ev;
}

void Kademlia::set_event_notifier(platform::Notifier notifier) {
  std::lock_guard lock(impl_->mutex);
  impl_->event_notifier = std::move(notifier);
  // Events queued before the notifier was set would otherwise lie unnoticed until the next one
  // arrived.
  if (!impl_->events.empty()) impl_->event_notifier->notify();
}

// May be called repeatedly; only the first call acts. Running queries end without a final event,
// and their requests see the flag and return without reporting.
void Kademlia::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shut_down) return;
    impl_->shut_down = true;
    while (!impl_->queries.empty()) impl_->end_query(impl_->queries.begin());
    impl_->dial_waiters.clear();
  }
  // Wakes the ticker from its sleep so that it sees the flag now and not at its next deadline.
  impl_->ticker_wake.notify();
}

awaitable<void> Kademlia::join() {
  shutdown();
  // The tracker is held as a local, so the wait does not go through impl_.
  auto tasks = impl_->tasks;
  co_await tasks.wait_idle();
}

}  // namespace libp2p::kad
