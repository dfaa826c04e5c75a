/*
 * Checks what providers say about a cluster and caches the descriptions that can be decoded.
 * corroborate reduces a set of provider answers to the bytes of one agreed description, or to an
 * error. DescriptorCache keeps such bytes by key, with a time to live and least-recently-used
 * eviction, and lets simultaneous lookups of one key share a single fetch. The lookup that
 * registers a flight runs the fetch; later ones leave a oneshot sender in the flight and wait for
 * its outcome. The cache's mutex guards entries and flights, and is not held while a lookup is
 * suspended.
 */
#include "vzk_runtime/services/cluster_discovery.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace vzk_runtime::services::cluster_discovery {

ClusterDiscoveryResult to_discovery_result(ClusterDescriptor descriptor) {
  ClusterDiscoveryResult result;
  result.prime = descriptor.prime;
  result.polynomial_degree = descriptor.polynomial_degree;
  result.parties.assign(descriptor.parties.begin(), descriptor.parties.end());
  result.leader = std::move(descriptor.leader);
  return result;
}

std::string ClusterDiscoveryError::to_string() const {
  return kind_ == Kind::SenderNotSet ? "sender must be set" : "cache size must be greater than 0";
}

std::string ClusterDiscoveryError::debug_string() const {
  return kind_ == Kind::SenderNotSet ? "SenderNotSet" : "ZeroSizeResultsCache";
}

namespace detail {

void log_querying(const boost::uuids::uuid& cluster_id) {
  TAVRIX_INFO(kClusterDiscoveryTarget, "Querying for cluster descriptor with id {}", boost::uuids::to_string(cluster_id));
}

void log_hint_failed(const std::string& error) {
  TAVRIX_WARN(kClusterDiscoveryTarget, "Failed to schedule discovery of the cluster's nodes: {}", error);
}

// The not-found text equals the one corroborate gives when no answer carries a value, so both
// routes read alike.
platform::Error query_failure_error(const discovery::error::QueryFailure& failure) {
  if (failure.kind() == discovery::error::QueryFailure::Kind::KeyNotFound) {
    return platform::Error("cluster lookup failed: cluster not found");
  }
  return platform::Error("cluster lookup failed: " + failure.to_string());
}

std::vector<std::string> party_texts(const ClusterDescriptor& descriptor) {
  std::vector<std::string> texts;
  texts.reserve(descriptor.parties.size());
  for (const auto& party : descriptor.parties) texts.push_back(party.to_base58());
  return texts;
}

// Unreadable values are skipped at first, while two readable ones that differ end the check at
// once. What remains is tested in turn for bootnode backing, the cluster id, the providers'
// membership and the polynomial degree. The bytes returned are those of the first readable answer.
platform::Result<std::vector<std::uint8_t>> corroborate(const boost::uuids::uuid& cluster_id,
                                                        const std::vector<discovery::msg::ProviderAnswer>& answers) {
  std::optional<ClusterDescriptor> agreed;
  // Points into `answers`, which outlives the call; the bytes are copied only by the final return.
  const std::vector<std::uint8_t>* agreed_bytes = nullptr;
  std::vector<const discovery::msg::ProviderAnswer*> readable;
  // Tells the two empty cases apart: values came but none could be decoded, or no provider had a
  // value at all.
  bool any_value = false;
  for (const auto& answer : answers) {
    if (!answer.value) continue;
    any_value = true;
    auto decoded = cluster_descriptor::decode_cluster_descriptor(*answer.value);
    if (!decoded) continue;
    if (!agreed) {
      agreed = std::move(*decoded);
      agreed_bytes = &*answer.value;
    } else if (*decoded != *agreed) {
      return platform::fail(platform::Error("cluster lookup failed: providers disagree on the cluster's description"));
    }
    readable.push_back(&answer);
  }
  if (!agreed) {
    return platform::fail(platform::Error(any_value ? "cluster deserialization failed" : "cluster lookup failed: cluster not found"));
  }
  // The bootnodes are the peers the user chose to trust: one that serves the key must back the answer.
  // One that gave nothing (it does not hold the key, or could not be reached) serves nothing.
  for (const auto& answer : answers) {
    // `readable` holds the addresses of elements of `answers`, so this loop must go by reference;
    // a copy would never be found.
    if (answer.bootnode && answer.value && std::ranges::find(readable, &answer) == readable.end()) {
      return platform::fail(platform::Error("cluster lookup failed: bootnode " + answer.provider +
                                            " gave no readable description"));
    }
  }
  // The parties of another cluster can serve their own description under this cluster's key.
  if (agreed->id != cluster_id) {
    return platform::fail(platform::Error("cluster lookup failed: the providers describe another cluster"));
  }
  const auto texts = party_texts(*agreed);
  for (const auto* answer : readable) {
    if (std::ranges::find(texts, answer->provider) == texts.end()) {
      return platform::fail(platform::Error("cluster lookup failed: provider " + answer->provider +
                                            " is not a party of the cluster it describes"));
    }
  }
  // A polynomial of degree d takes d + 1 shares to reconstruct. Degree 1 with 2 parties passes;
  // degree 2 with 2 parties is refused, since even all of them together could not recover the
  // secret. Degree 0 would give each party the secret itself.
  if (agreed->polynomial_degree == 0 || agreed->parties.size() <= agreed->polynomial_degree) {
    return platform::fail(platform::Error(fmt::format(
        "cluster lookup failed: the description cannot keep a secret (polynomial degree {}, {} parties)",
        agreed->polynomial_degree, agreed->parties.size())));
  }
  return *agreed_bytes;
}

namespace {

using Outcome = platform::Result<ClusterDescriptor>;

struct Entry {
  // Kept encoded; each hit decodes them again.
  std::vector<std::uint8_t> bytes;
  platform::Clock::TimePoint stored;
};

// Lookups waiting for the query that another lookup of the same key runs.
struct Flight {
  std::vector<platform::oneshot::Sender<Outcome>> waiters;
};

}  // namespace

// Held through a shared_ptr, so a running lookup keeps this state alive even if its
// DescriptorCache is destroyed.
struct DescriptorCache::Impl {
  std::size_t capacity;
  platform::Clock::Duration time_to_live;

  std::mutex mutex;
  // Most recently used first.
  std::list<std::pair<std::string, Entry>> order;
  // Iterators into `order`. Splicing a list node leaves its iterator valid, so moving an entry to
  // the front needs no change here.
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> entries;
  // Holds a key from the moment a lookup decides to fetch until its outcome is in or the lookup is
  // abandoned.
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights;

  // A fresh entry's bytes; a hit makes the entry the most recently used. Lock held.
  std::optional<std::vector<std::uint8_t>> fresh(const std::string& key, platform::Clock::TimePoint now) {
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    order.splice(order.begin(), order, found->second);
    const Entry& entry = found->second->second;
    // An age equal to the time to live still counts as fresh. An expired entry is not removed
    // here: it has already moved to the front and stays until put overwrites it or it is evicted.
    if (now - entry.stored > time_to_live) return std::nullopt;
    return entry.bytes;
  }

  // Lock held.
  void put(const std::string& key, std::vector<std::uint8_t> bytes, platform::Clock::TimePoint now) {
    auto found = entries.find(key);
    if (found != entries.end()) {
      found->second->second = Entry{std::move(bytes), now};
      order.splice(order.begin(), order, found->second);
      return;
    }
    // With capacity 2 and entries a, then b, a hit on a leaves b last, so storing c evicts b.
    // Capacity 0 skips eviction altogether.
    if (capacity != 0 && entries.size() >= capacity) {
      // The map entry goes first, because the key it is erased by lives in the list node that
      // pop_back destroys.
      entries.erase(order.back().first);
      order.pop_back();
    }
    order.emplace_front(key, Entry{std::move(bytes), now});
    entries.emplace(key, order.begin());
  }
};

namespace {

// Ends a flight whose query was abandoned (its lookup was cancelled): the waiters' channels close,
// and each of them starts the lookup again.
class FlightGuard {
 public:
  FlightGuard(std::shared_ptr<DescriptorCache::Impl> impl, std::string key)
      : impl_(std::move(impl)), key_(std::move(key)) {}
  FlightGuard(const FlightGuard&) = delete;
  FlightGuard& operator=(const FlightGuard&) = delete;
  ~FlightGuard() {
    if (done_) return;
    // Declared outside the locked block, so the waiters' senders are dropped, and their channels
    // closed, after the mutex is released.
    std::shared_ptr<Flight> abandoned;
    {
      std::lock_guard lock(impl_->mutex);
      auto found = impl_->flights.find(key_);
      if (found != impl_->flights.end()) {
        abandoned = std::move(found->second);
        impl_->flights.erase(found);
      }
    }
  }
  // To be called once the flight has left the map. Without it the destructor could erase a newer
  // flight that another lookup has since registered under the same key.
  void finish() { done_ = true; }

 private:
  std::shared_ptr<DescriptorCache::Impl> impl_;
  std::string key_;
  bool done_ = false;
};

platform::Clock::TimePoint now() { return platform::current_runtime().clock().now(); }

// If three lookups of one key arrive together, the first registers the flight and fetches, and the
// other two wait and receive copies of its outcome, failures included. The parameters are taken by
// value because the coroutine outlives the call that creates it.
platform::Awaitable<Outcome> lookup_in(std::shared_ptr<DescriptorCache::Impl> impl, std::string key,
                                       DescriptorCache::Fetch fetch) {
  for (;;) {
    std::optional<std::vector<std::uint8_t>> cached;
    std::optional<platform::oneshot::Receiver<Outcome>> waiting;
    {
      // The cache check and the joining or registering of a flight happen under one lock, so two
      // lookups cannot both decide to fetch the same key.
      std::lock_guard lock(impl->mutex);
      cached = impl->fresh(key, now());
      if (!cached) {
        auto flight = impl->flights.find(key);
        if (flight != impl->flights.end()) {
          auto [tx, rx] = platform::oneshot::channel<Outcome>();
          flight->second->waiters.push_back(std::move(tx));
          waiting.emplace(std::move(rx));
        } else {
          impl->flights.emplace(key, std::make_shared<Flight>());
        }
      }
    }
    if (cached) co_return cluster_descriptor::decode_cluster_descriptor(*cached);
    if (waiting) {
      auto shared = co_await waiting->recv();
      if (shared) co_return std::move(*shared);
      // The channel closed without an outcome. The next round may find a cached entry, join a
      // newer flight or start the fetch itself.
      continue;
    }

    // Set up before the fetch, so that cancellation while suspended there still releases the
    // flight.
    FlightGuard guard(impl, key);
    auto fetching = fetch();
    platform::Result<std::vector<std::uint8_t>> fetched = co_await std::move(fetching);
    Outcome outcome = fetched ? cluster_descriptor::decode_cluster_descriptor(*fetched)
                              : Outcome(platform::fail(std::move(fetched.error())));
    std::shared_ptr<Flight> flight;
    {
      std::lock_guard lock(impl->mutex);
      // Only bytes that decoded are stored, so a failure is not cached and the next lookup fetches
      // again. Storing and removing the flight share one lock: a newcomer sees either the flight
      // or the entry, never a gap between them.
      if (outcome) impl->put(key, std::move(*fetched), now());
      auto found = impl->flights.find(key);
      if (found != impl->flights.end()) {
        flight = std::move(found->second);
        impl->flights.erase(found);
      }
    }
    guard.finish();
    if (flight) {
      // Sent outside the lock. A waiter that has gone away makes its send fail, which is ignored.
      for (auto& waiter : flight->waiters) (void)std::move(waiter).send(outcome);
    }
    co_return outcome;
  }
}

}  // namespace

DescriptorCache::DescriptorCache(std::size_t capacity, platform::Clock::Duration time_to_live)
    : impl_(std::make_shared<Impl>()) {
  impl_->capacity = capacity;
  impl_->time_to_live = time_to_live;
}

platform::Awaitable<platform::Result<ClusterDescriptor>> DescriptorCache::lookup(std::string key, Fetch fetch) {
  return lookup_in(impl_, std::move(key), std::move(fetch));
}

}  // namespace detail

}  // namespace vzk_runtime::services::cluster_discovery
