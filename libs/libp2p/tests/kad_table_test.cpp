/*
 * Pins down the data structures under Kademlia without any network: the XOR distance between
 * hashed keys, the routing table with its buckets, and the store of values and provider records.
 * Time reaches the table and the store as an argument, so expiry and time-outs are tested by
 * passing a later TimePoint instead of sleeping. Peer ids are random, so tests that need a certain
 * order or bucket first sort or select the ids by distance and then rely on their positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "hex.h"
#include "libp2p/kad_key.h"
#include "libp2p/kad_routing_table.h"
#include "libp2p/kad_store.h"

namespace libp2p::kad {
namespace kad_table_test {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The distance is taken byte by byte over the two hashes: the first bytes ba and e3 give 59. It is
// the same in both directions, and a key's distance to itself has no bit set and therefore no
// bucket.
TEST(KadKey, DistanceIsTheXorOfTheSha256OfBothKeys) {
  const Key a(bytes("abc"));
  const Key b(bytes(""));
  EXPECT_EQ(libp2p::test::to_hex(a.hash()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(libp2p::test::to_hex(b.hash()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(libp2p::test::to_hex(a.distance(b).bytes), "59c8d2fd17fdd3fedbbab416c4c19b0797ad2047f28ce9d01085667a8a52adf8");
  EXPECT_EQ(a.distance(b), b.distance(a));
  EXPECT_EQ(a.distance(a).bucket_index(), std::nullopt);

  struct Case {
    std::size_t byte;
    std::uint8_t value;
    std::size_t bucket;
  };
  // The bucket is the position of the highest set bit, reading the 32 bytes as one big-endian
  // number: (31 - byte) * 8 plus the bit's place in its byte. Byte 1 with 0x40 gives 30 * 8 + 6 =
  // 246.
  for (const auto& c : std::vector<Case>{{0, 0x80, 255}, {0, 0x01, 248}, {31, 0x01, 0}, {31, 0x02, 1}, {1, 0x40, 246}}) {
    // The other 31 bytes have to start as zero, since a stray higher bit would decide the bucket.
    Distance d;
    d.bytes[c.byte] = c.value;
    EXPECT_EQ(d.bucket_index(), c.bucket) << c.byte << "/" << int(c.value);
  }
}

// Peers that land in one bucket of `local`'s table.
std::vector<PeerId> peers_in_one_bucket(const PeerId& local, std::size_t count) {
  // Draws random ids and sorts them by bucket until one list is long enough. About half of all ids
  // differ from the local one in the top bit and land in bucket 255, so the loop ends after few
  // draws. The ids come back in the order drawn, not by distance.
  std::map<std::size_t, std::vector<PeerId>> by_bucket;
  for (;;) {
    auto p = PeerId::random();
    auto& list = by_bucket[*Key::of(local).distance(Key::of(p)).bucket_index()];
    list.push_back(p);
    if (list.size() == count) return list;
  }
}

// Different ports stand for different addresses. The result of parsing is dereferenced unchecked,
// so the port must be a valid one.
Multiaddr addr(int port) { return *Multiaddr::from_string("/ip4/10.0.0.1/tcp/" + std::to_string(port)); }

TEST(KadRoutingTable, AddressesEntriesAndRemoval) {
  const auto local = PeerId::random();
  RoutingTable table(local);
  // The starting point is arbitrary, as only offsets from it matter.
  const TimePoint t0{};
  const auto p = PeerId::random();
  EXPECT_EQ(table.add_address(local, addr(1), false, t0), RoutingOutcome::LocalPeer);
  EXPECT_EQ(table.add_address(p, addr(1), false, t0), RoutingOutcome::Inserted);
  EXPECT_EQ(table.add_address(p, addr(1), false, t0), RoutingOutcome::Unchanged);
  EXPECT_EQ(table.add_address(p, addr(2), false, t0), RoutingOutcome::AddressAdded);
  ASSERT_NE(table.find(p), nullptr);
  EXPECT_EQ(table.find(p)->addresses, (std::vector{addr(1), addr(2)}));

  // The return value tells whether the whole entry went, not whether the address was found: here
  // addr(1) is removed, yet the answer is false because addr(2) remains.
  EXPECT_FALSE(table.remove_address(p, addr(1)));
  EXPECT_NE(table.find(p), nullptr);
  EXPECT_TRUE(table.remove_address(p, addr(2)));  // the last one drops the entry
  EXPECT_EQ(table.find(p), nullptr);

  // A connection without a known address inserts nothing; with one it does.
  EXPECT_EQ(table.connected(p, std::nullopt, t0), RoutingOutcome::Unchanged);
  EXPECT_EQ(table.find(p), nullptr);
  EXPECT_EQ(table.connected(p, addr(3), t0), RoutingOutcome::Inserted);
  EXPECT_TRUE(table.find(p)->connected);
  // Losing the connection clears the flag but keeps the entry and its address for later lookups.
  table.disconnected(p);
  EXPECT_FALSE(table.find(p)->connected);
  EXPECT_TRUE(table.remove_peer(p));
  EXPECT_TRUE(table.empty());
}

TEST(KadRoutingTable, ClosestIsOrderedByDistanceToTheTarget) {
  // Buckets big enough that none of the 40 waits as a pending entry.
  RoutingTable table(PeerId::random(), 40);
  std::vector<PeerId> peers;
  for (int i = 0; i < 40; ++i) {
    peers.push_back(PeerId::random());
    table.add_address(peers.back(), addr(i + 1), false, TimePoint{});
  }
  const Key target(bytes("ClusterDescriptor_x"));
  // The expected order is worked out apart from the table. Buckets are arranged by distance to the
  // local id, while the target is another key, so taking entries bucket by bucket without
  // comparing them would not give this order.
  std::ranges::sort(peers, [&](const PeerId& a, const PeerId& b) {
    return target.distance(Key::of(a)) < target.distance(Key::of(b));
  });
  auto closest = table.closest(target, 20);
  ASSERT_EQ(closest.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(closest[i].peer, peers[i]) << i;
}

TEST(KadRoutingTable, AFullBucketKeepsAPendingEntryForItsTimeOut) {
  const auto local = PeerId::random();
  const std::size_t k = 3;
  RoutingTable table(local, k, 60s);
  // Five ids for a bucket of three: three fill it, the fourth waits as pending, and the fifth is
  // refused because the single waiting place is taken.
  auto peers = peers_in_one_bucket(local, k + 2);
  const TimePoint t0{};
  for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(table.add_address(peers[i], addr(1), false, t0), RoutingOutcome::Inserted);
  EXPECT_EQ(table.add_address(peers[k], addr(2), true, t0), RoutingOutcome::Pending);
  EXPECT_EQ(table.add_address(peers[k + 1], addr(3), true, t0), RoutingOutcome::Full);
  // The waiting peer is looked up through a member of the full bucket, here the entry that will
  // have to make way.
  EXPECT_EQ(table.pending_of(peers[0]), peers[k]);
  EXPECT_EQ(table.next_pending_deadline(), t0 + 60s);

  // One second before the deadline nothing moves, and the waiting peer is not yet visible to find.
  EXPECT_TRUE(table.apply_pending(t0 + 59s).empty());
  EXPECT_EQ(table.find(peers[k]), nullptr);
  // At its time-out the least recently connected disconnected entry makes way.
  auto applied = table.apply_pending(t0 + 60s);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].entry.peer, peers[k]);
  EXPECT_EQ(applied[0].evicted, peers[0]);
  EXPECT_EQ(table.find(peers[0]), nullptr);
  EXPECT_NE(table.find(peers[k]), nullptr);
  // One in, one out: the bucket never grows beyond k.
  EXPECT_EQ(table.size(), k);
}

TEST(KadRoutingTable, APendingEntryIsDroppedWhenEveryEntryIsConnected) {
  const auto local = PeerId::random();
  RoutingTable table(local, 2, 60s);
  auto peers = peers_in_one_bucket(local, 3);
  const TimePoint t0{};
  // Both entries are connected, which fills the bucket of two with peers that may not be evicted.
  table.connected(peers[0], addr(1), t0);
  table.connected(peers[1], addr(1), t0);
  EXPECT_EQ(table.add_address(peers[2], addr(2), false, t0), RoutingOutcome::Pending);
  EXPECT_TRUE(table.apply_pending(t0 + 60s).empty());
  // The failed candidate also gives up the waiting place, which is why the same peer can become
  // pending again below.
  EXPECT_EQ(table.pending_of(peers[0]), std::nullopt);
  EXPECT_EQ(table.find(peers[2]), nullptr);

  // Room made by a removal lets a pending entry in at once.
  EXPECT_EQ(table.add_address(peers[2], addr(2), false, t0), RoutingOutcome::Pending);
  table.remove_peer(peers[1]);
  // Called at t0, long before the 60 s deadline, so it is the free slot and not the time-out that
  // lets the peer in. Nobody is evicted for it.
  auto applied = table.apply_pending(t0);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].evicted, std::nullopt);
  EXPECT_NE(table.find(peers[2]), nullptr);
}

TEST(KadStore, LimitsOfTheStore) {
  const auto local = PeerId::random();
  const TimePoint t0{};
  const auto key = bytes("ClusterDescriptor_a");

  // A 21st provider of a key is kept only when closer to the key than the farthest one.
  MemoryStore store(local);
  std::vector<PeerId> providers;
  for (int i = 0; i < 21; ++i) providers.push_back(PeerId::random());
  const Key k(key);
  // After sorting, index 0 is the provider nearest to the key and index 20 the farthest; the
  // checks below depend on these positions.
  std::ranges::sort(providers, [&](const PeerId& a, const PeerId& b) {
    return k.distance(Key::of(a)) < k.distance(Key::of(b));
  });
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.add_remote_provider(key, providers[i], {}, t0));
  EXPECT_FALSE(store.add_remote_provider(key, providers[20], {}, t0));
  EXPECT_EQ(store.providers(key, t0).size(), 20u);
  MemoryStore closer_first(local);
  // Fills the list with providers 1 to 20, leaving the nearest for last. Adding it must then push
  // out number 20.
  for (int i = 1; i < 21; ++i) EXPECT_TRUE(closer_first.add_remote_provider(key, providers[i], {}, t0));
  EXPECT_TRUE(closer_first.add_remote_provider(key, providers[0], {}, t0));
  auto kept = closer_first.providers(key, t0);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_TRUE(std::ranges::none_of(kept, [&](const ProviderRecord& r) { return r.provider == providers[20]; }));

  // Our own record stays when the list is full of remote providers.
  EXPECT_TRUE(store.add_local_provider(key).has_value());
  auto with_local = store.providers(key, t0);
  EXPECT_EQ(with_local.size(), 20u);
  EXPECT_TRUE(std::ranges::any_of(with_local, [&](const ProviderRecord& r) { return r.provider == local; }));

  // A 1025th key provided by us is refused with its text; one more of others' is not taken.
  MemoryStore many(local);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(many.add_local_provider(bytes("key-" + std::to_string(i))).has_value());
  auto refused = many.add_local_provider(bytes("key-1024"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), StoreError::MaxProvidedKeys);
  EXPECT_EQ(to_string(refused.error()), "the store cannot contain any more provider records");
  EXPECT_TRUE(many.add_local_provider(bytes("key-7")).has_value());  // already provided
  // Giving up one key frees its slot, so the key refused a moment ago now fits.
  many.remove_local_provider(bytes("key-7"));
  EXPECT_TRUE(many.add_local_provider(bytes("key-1024")).has_value());
  // Keys provided by others have their own limit of 1024: they go in although our own 1024 are all
  // in use. One provider serves for all of them, so it is keys that are counted.
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(many.add_remote_provider(bytes("r-" + std::to_string(i)), providers[0], {}, t0));
  EXPECT_FALSE(many.add_remote_provider(bytes("r-1024"), providers[0], {}, t0));

  // Values up to 66,560 bytes; at most 1024 records.
  MemoryStore records(local);
  EXPECT_TRUE(records.put(bytes("v"), std::vector<std::uint8_t>(66560), t0).has_value());
  auto big = records.put(bytes("w"), std::vector<std::uint8_t>(66561), t0);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), StoreError::ValueTooLarge);
  // Starts at 1 because "v" already holds a slot, while the refused "w" took none: 1 + 1023 makes
  // 1024.
  for (int i = 1; i < 1024; ++i) ASSERT_TRUE(records.put(bytes("r" + std::to_string(i)), bytes("x"), t0).has_value());
  auto full = records.put(bytes("one more"), bytes("x"), t0);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), StoreError::MaxRecords);
  // Overwriting an existing key needs no new slot, so it works even in a full store.
  EXPECT_TRUE(records.put(bytes("r5"), bytes("replaced"), t0).has_value());
  EXPECT_EQ(records.get(bytes("r5"), t0)->value, bytes("replaced"));
}

// A provider keeps its first 16 addresses, and the store as a whole stays within its byte budget:
// a flood of providers with long address lists from many identities is refused once it is full,
// while our own records still go in; what expires makes room again.
TEST(KadStore, ProviderAddressesAndTheWholeStoreAreBounded) {
  const auto local = PeerId::random();
  const TimePoint t0{};
  std::vector<Multiaddr> many_addresses;
  // Gives 1500 distinct ports, 0 to 1499, so that the comparison below shows both which 16
  // addresses were kept and their order.
  for (int i = 0; i < 1500; ++i) many_addresses.push_back(addr(i % 60000));
  MemoryStore store(local);
  const auto provider = PeerId::random();
  ASSERT_TRUE(store.add_remote_provider(bytes("k"), provider, many_addresses, t0));
  auto kept = store.providers(bytes("k"), t0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].addresses, std::vector<Multiaddr>(many_addresses.begin(), many_addresses.begin() + 16));

  StoreConfig small;
  small.max_bytes = 256 * 1024;
  MemoryStore bounded(local, small);
  std::size_t taken = 0;
  std::size_t refused = 0;
  // 22 identities times 100 keys make 2200 attempts, each offering the full address list.
  for (int id = 0; id < 22; ++id) {
    const auto flooder = PeerId::random();
    for (int k = 0; k < 100; ++k) {
      const bool ok = bounded.add_remote_provider(bytes("key-" + std::to_string(k)), flooder, many_addresses, t0);
      (ok ? taken : refused) += 1;
      // Checked after every attempt, accepted or refused, so that the budget may not be exceeded
      // even in passing.
      EXPECT_LE(bounded.bytes(), small.max_bytes);
    }
  }
  EXPECT_GT(taken, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(bounded.add_local_provider(bytes("ours")).has_value());
  // Others' records go once they expire, and the space they held can be taken again.
  bounded.remove_expired(t0 + 24h);
  // Of the provider records only our own is left, and it fits in well under a kilobyte.
  EXPECT_LT(bounded.bytes(), 1024u);
  // The new records are stamped with the later time too; counted from t0, the provider record
  // would already be expired.
  EXPECT_TRUE(bounded.put(bytes("v"), std::vector<std::uint8_t>(60000), t0 + 24h).has_value());
  EXPECT_TRUE(bounded.add_remote_provider(bytes("key-0"), provider, many_addresses, t0 + 24h));
}

TEST(KadStore, RecordsExpireOnTheirTimeToLive) {
  const auto local = PeerId::random();
  const TimePoint t0{};
  const auto key = bytes("ClusterDescriptor_b");
  const auto other = PeerId::random();
  MemoryStore store(local);
  ASSERT_TRUE(store.add_remote_provider(key, other, {addr(1)}, t0));
  ASSERT_TRUE(store.add_local_provider(key).has_value());
  ASSERT_TRUE(store.put(key, bytes("v"), t0).has_value());

  // Provider records live 24 hours and values 36. The end is exclusive: a record is still returned
  // one second before it and gone at the exact moment. The reads apply this themselves, as
  // remove_expired has not been called yet.
  EXPECT_EQ(store.providers(key, t0 + 24h - 1s).size(), 2u);
  auto at_expiry = store.providers(key, t0 + 24h);
  ASSERT_EQ(at_expiry.size(), 1u);  // our own record does not expire
  EXPECT_EQ(at_expiry[0].provider, local);
  EXPECT_TRUE(store.get(key, t0 + 36h - 1s).has_value());
  EXPECT_FALSE(store.get(key, t0 + 36h).has_value());

  // Expired entries free their slots.
  store.remove_expired(t0 + 36h);
  // The value is gone, while the key we provide ourselves stays listed.
  EXPECT_EQ(store.record_count(), 0u);
  EXPECT_EQ(store.provided_keys(), std::vector<std::vector<std::uint8_t>>{key});
}

}  // namespace kad_table_test
}  // namespace libp2p::kad
