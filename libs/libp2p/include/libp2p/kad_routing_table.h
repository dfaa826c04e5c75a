#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "libp2p/kad_key.h"
#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"

namespace libp2p::kad {

struct RoutingEntry {
  PeerId peer;
  std::vector<Multiaddr> addresses;
  bool connected = false;
};

enum class RoutingOutcome {
  Inserted,        // a new entry
  AddressAdded,    // a known entry gained an address
  Unchanged,       // nothing new
  Pending,         // the bucket is full: the peer waits as its pending entry
  Full,            // the bucket is full and already has a pending entry
  LocalPeer,       // our own id never enters
};

// A pending entry that took its place in the table, with the entry it evicted, if any.
struct AppliedPending {
  RoutingEntry entry;
  std::optional<PeerId> evicted;
};

// 256 buckets of at most k peers, by the bucket index of their distance to the local key. A full
// bucket keeps one pending entry; once it is `pending_timeout` old it replaces the
// least-recently-connected entry if that one is disconnected, otherwise it is dropped.
class RoutingTable {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  explicit RoutingTable(const PeerId& local, std::size_t k = 20, Duration pending_timeout = std::chrono::seconds(60));

  RoutingOutcome add_address(const PeerId& peer, const Multiaddr& address, bool connected, TimePoint now);
  // A connection to a peer that speaks the protocol. Without an address an absent peer is not
  // inserted (nothing to dial it with).
  RoutingOutcome connected(const PeerId& peer, const std::optional<Multiaddr>& address, TimePoint now);
  void disconnected(const PeerId& peer);
  // Returns whether the entry is gone (it was its last address).
  bool remove_address(const PeerId& peer, const Multiaddr& address);
  bool remove_peer(const PeerId& peer);

  [[nodiscard]] const RoutingEntry* find(const PeerId& peer) const;
  [[nodiscard]] std::vector<RoutingEntry> closest(const Key& target, std::size_t count) const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] std::optional<PeerId> pending_of(const PeerId& peer) const;

  // Moves the pending entries whose time has come (or whose bucket has room again).
  std::vector<AppliedPending> apply_pending(TimePoint now);
  // The earliest moment a pending entry may be applied.
  [[nodiscard]] std::optional<TimePoint> next_pending_deadline() const;

 private:
  struct Pending {
    RoutingEntry entry;
    TimePoint deadline;
  };
  struct Bucket {
    // Least recently connected first; connected entries after disconnected ones.
    std::vector<RoutingEntry> entries;
    std::optional<Pending> pending;
  };
  std::optional<std::size_t> index_of(const PeerId& peer) const;
  RoutingOutcome insert(RoutingEntry entry, TimePoint now);
  static void place(Bucket& bucket, RoutingEntry entry);

  Key local_;
  std::size_t k_;
  Duration pending_timeout_;
  std::array<Bucket, 256> buckets_;
};

}  // namespace libp2p::kad
