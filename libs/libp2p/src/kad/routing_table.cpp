/*
 * Keeps known peers in buckets chosen by their distance from the local key, at most k_ entries in
 * each, and looks up the peers nearest to a target. In a bucket the disconnected entries stand
 * before the connected ones, so the front is the entry to give up first. A newcomer to a full
 * bucket waits in its single pending slot; nothing promotes it until the caller runs
 * apply_pending, for which next_pending_deadline gives the time.
 */
#include "libp2p/kad_routing_table.h"

#include <algorithm>
#include <map>

namespace libp2p::kad {

RoutingTable::RoutingTable(const PeerId& local, std::size_t k, Duration pending_timeout)
    : local_(Key::of(local)), k_(k), pending_timeout_(pending_timeout) {}

std::optional<std::size_t> RoutingTable::index_of(const PeerId& peer) const {
  return local_.distance(Key::of(peer)).bucket_index();
}

// Adds the entry at the end of its own group, so that within a group the one placed earliest comes
// first. With d for disconnected and c for connected, placing d2 into [d1, c1, c2] gives [d1, d2,
// c1, c2]. The connected flag must be set before the call.
void RoutingTable::place(Bucket& bucket, RoutingEntry entry) {
  if (entry.connected) {
    bucket.entries.push_back(std::move(entry));
  } else {
    auto first_connected = std::ranges::find_if(bucket.entries, [](const RoutingEntry& e) { return e.connected; });
    bucket.entries.insert(first_connected, std::move(entry));
  }
}

RoutingOutcome RoutingTable::insert(RoutingEntry entry, TimePoint now) {
  auto index = index_of(entry.peer);
  if (!index) return RoutingOutcome::LocalPeer;
  auto& bucket = buckets_[*index];
  if (bucket.entries.size() < k_) {
    place(bucket, std::move(entry));
    return RoutingOutcome::Inserted;
  }
  // One newcomer waits per bucket. A second call for the same peer merges its addresses and keeps
  // the first deadline; another peer is turned away with Full.
  if (bucket.pending) {
    if (bucket.pending->entry.peer == entry.peer) {
      for (auto& a : entry.addresses) {
        if (std::ranges::find(bucket.pending->entry.addresses, a) == bucket.pending->entry.addresses.end())
          bucket.pending->entry.addresses.push_back(a);
      }
      bucket.pending->entry.connected = entry.connected;
      return RoutingOutcome::Pending;
    }
    return RoutingOutcome::Full;
  }
  bucket.pending = Pending{std::move(entry), now + pending_timeout_};
  return RoutingOutcome::Pending;
}

RoutingOutcome RoutingTable::add_address(const PeerId& peer, const Multiaddr& address, bool connected, TimePoint now) {
  auto index = index_of(peer);
  if (!index) return RoutingOutcome::LocalPeer;
  auto& bucket = buckets_[*index];
  auto it = std::ranges::find_if(bucket.entries, [&](const RoutingEntry& e) { return e.peer == peer; });
  if (it != bucket.entries.end()) {
    if (std::ranges::find(it->addresses, address) != it->addresses.end()) return RoutingOutcome::Unchanged;
    it->addresses.push_back(address);
    return RoutingOutcome::AddressAdded;
  }
  return insert(RoutingEntry{peer, {address}, connected}, now);
}

RoutingOutcome RoutingTable::connected(const PeerId& peer, const std::optional<Multiaddr>& address, TimePoint now) {
  auto index = index_of(peer);
  if (!index) return RoutingOutcome::LocalPeer;
  auto& bucket = buckets_[*index];
  auto it = std::ranges::find_if(bucket.entries, [&](const RoutingEntry& e) { return e.peer == peer; });
  if (it != bucket.entries.end()) {
    // Taken out and placed again, since the new flag moves it to the end of the connected group.
    // The move must come before erase, which invalidates the iterator.
    RoutingEntry e = std::move(*it);
    bucket.entries.erase(it);
    bool added = false;
    if (address && std::ranges::find(e.addresses, *address) == e.addresses.end()) {
      e.addresses.push_back(*address);
      added = true;
    }
    e.connected = true;
    place(bucket, std::move(e));
    return added ? RoutingOutcome::AddressAdded : RoutingOutcome::Unchanged;
  }
  if (!address) return RoutingOutcome::Unchanged;
  return insert(RoutingEntry{peer, {*address}, true}, now);
}

void RoutingTable::disconnected(const PeerId& peer) {
  auto index = index_of(peer);
  if (!index) return;
  auto& bucket = buckets_[*index];
  auto it = std::ranges::find_if(bucket.entries, [&](const RoutingEntry& e) { return e.peer == peer; });
  // A repeated report for a disconnected entry is skipped, so it keeps its place in the order of
  // eviction.
  if (it != bucket.entries.end() && it->connected) {
    RoutingEntry e = std::move(*it);
    bucket.entries.erase(it);
    e.connected = false;
    place(bucket, std::move(e));
  }
  if (bucket.pending && bucket.pending->entry.peer == peer) bucket.pending->entry.connected = false;
}

// True only when the last address went and the peer with it; false also covers an unknown peer or
// one with addresses left.
bool RoutingTable::remove_address(const PeerId& peer, const Multiaddr& address) {
  auto index = index_of(peer);
  if (!index) return false;
  auto& bucket = buckets_[*index];
  auto it = std::ranges::find_if(bucket.entries, [&](const RoutingEntry& e) { return e.peer == peer; });
  if (it == bucket.entries.end()) return false;
  std::erase(it->addresses, address);
  if (!it->addresses.empty()) return false;
  bucket.entries.erase(it);
  return true;
}

// Dropping a peer that was just pending returns false, as the result counts bucket entries alone.
bool RoutingTable::remove_peer(const PeerId& peer) {
  auto index = index_of(peer);
  if (!index) return false;
  auto& bucket = buckets_[*index];
  if (bucket.pending && bucket.pending->entry.peer == peer) bucket.pending.reset();
  return std::erase_if(bucket.entries, [&](const RoutingEntry& e) { return e.peer == peer; }) > 0;
}

// The pointer refers into the bucket and must not be kept across a change to the table.
const RoutingEntry* RoutingTable::find(const PeerId& peer) const {
  auto index = index_of(peer);
  if (!index) return nullptr;
  for (const auto& e : buckets_[*index].entries)
    if (e.peer == peer) return &e;
  return nullptr;
}

std::optional<PeerId> RoutingTable::pending_of(const PeerId& peer) const {
  auto index = index_of(peer);
  if (!index || !buckets_[*index].pending) return std::nullopt;
  return buckets_[*index].pending->entry.peer;
}

// Sorts pointers to all entries by distance and copies out the first count; a count above size()
// returns them all. Pending peers are left out.
std::vector<RoutingEntry> RoutingTable::closest(const Key& target, std::size_t count) const {
  std::multimap<Distance, const RoutingEntry*> by_distance;
  for (const auto& b : buckets_)
    for (const auto& e : b.entries) by_distance.emplace(target.distance(Key::of(e.peer)), &e);
  std::vector<RoutingEntry> out;
  for (const auto& [_, e] : by_distance) {
    if (out.size() == count) break;
    out.push_back(*e);
  }
  return out;
}

std::size_t RoutingTable::size() const {
  std::size_t n = 0;
  for (const auto& b : buckets_) n += b.entries.size();
  return n;
}

std::vector<AppliedPending> RoutingTable::apply_pending(TimePoint now) {
  std::vector<AppliedPending> out;
  for (auto& bucket : buckets_) {
    if (!bucket.pending) continue;
    if (bucket.entries.size() < k_) {
      AppliedPending applied{bucket.pending->entry, std::nullopt};
      place(bucket, std::move(bucket.pending->entry));
      bucket.pending.reset();
      out.push_back(std::move(applied));
      continue;
    }
    // With a timeout of 60 s, a peer queued at 100 s is looked at from 160 s on while the bucket
    // stays full.
    if (now < bucket.pending->deadline) continue;
    auto oldest = bucket.entries.begin();
    if (!oldest->connected) {
      AppliedPending applied{bucket.pending->entry, oldest->peer};
      bucket.entries.erase(oldest);
      place(bucket, std::move(bucket.pending->entry));
      out.push_back(std::move(applied));
    }
    // A connected front means that the whole bucket is connected, so the newcomer is dropped
    // without a report.
    bucket.pending.reset();
  }
  return out;
}

std::optional<RoutingTable::TimePoint> RoutingTable::next_pending_deadline() const {
  std::optional<TimePoint> next;
  for (const auto& b : buckets_)
    if (b.pending && (!next || b.pending->deadline < *next)) next = b.pending->deadline;
  return next;
}

}  // namespace libp2p::kad
