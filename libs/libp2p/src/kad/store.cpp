/*
 * Holds key-value records and provider lists in memory, bounded by count limits and by one
 * estimated byte total in bytes_. A change to a record or list subtracts the old cost and adds the
 * new one, so both figures must come from the same cost functions. Expired items linger until
 * remove_expired runs, which some writes trigger when a limit is hit; get and providers skip them.
 * Own provider records carry no expiry and are counted in local_keys_.
 */
#include "libp2p/kad_store.h"

#include <algorithm>

namespace libp2p::kad {

std::string_view to_string(StoreError e) {
  switch (e) {
    case StoreError::MaxRecords:
      return "the store cannot contain any more records";
    case StoreError::ValueTooLarge:
      return "the value is too large to be stored";
    case StoreError::MaxProvidedKeys:
      return "the store cannot contain any more provider records";
  }
  return "store error";
}

namespace {
bool expired(const ProviderRecord& r, std::chrono::steady_clock::time_point now) {
  return r.expires && *r.expires <= now;
}

// What the heap and the containers take for the bytes: the counts are estimates on the high side.
constexpr std::size_t kEntry = 64;
// Adds 8 bytes, rounds up to a multiple of 16 with a floor of 32, and takes an empty buffer as
// free. Examples: 1 gives 32, 24 gives 32, 25 gives 48.
std::size_t heap(std::size_t n) { return n == 0 ? 0 : std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15}); }
std::size_t cost(const Multiaddr& a) {
  std::size_t n = sizeof(Multiaddr);
  for (const auto& p : a.protocols()) n += sizeof(p) + heap(p.value().size());
  return n;
}
std::size_t cost(const ProviderRecord& r) {
  std::size_t n = sizeof(ProviderRecord) + heap(r.key.size()) + heap(r.provider.to_bytes().size());
  for (const auto& a : r.addresses) n += cost(a);
  return n;
}
// An empty list still costs kEntry plus its key, so callers use 0 for a list that has not been
// charged yet.
std::size_t cost(const std::vector<ProviderRecord>& list, std::size_t key_size) {
  std::size_t n = kEntry + heap(key_size);
  for (const auto& r : list) n += cost(r);
  return n;
}
// The key counts twice, as it is held both as the map key and inside the record. A 32-byte key
// with a 100-byte value costs 64 + 2 * 48 + 112 = 272.
std::size_t cost(const StoredRecord& r) { return kEntry + 2 * heap(r.key.size()) + heap(r.value.size()); }
}  // namespace

MemoryStore::MemoryStore(const PeerId& local, StoreConfig config)
    : local_key_(Key::of(local)), local_(local), config_(config) {}

// Tries the current total first and sweeps expired items only if the addition does not fit. The
// sweep can erase map entries, so an iterator to one from before the call must not be used after
// it.
bool MemoryStore::room_for(std::size_t more, TimePoint now) {
  if (bytes_ + more <= config_.max_bytes) return true;
  remove_expired(now);
  return bytes_ + more <= config_.max_bytes;
}

platform::Result<void, StoreError> MemoryStore::put(std::vector<std::uint8_t> key, std::vector<std::uint8_t> value,
                                                    TimePoint now) {
  if (value.size() > config_.max_value_bytes) return platform::fail(StoreError::ValueTooLarge);
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= config_.max_records) {
      remove_expired(now);
      if (records_.size() >= config_.max_records) return platform::fail(StoreError::MaxRecords);
    }
    StoredRecord record{std::move(key), std::move(value), now + config_.record_ttl};
    if (!room_for(cost(record), now)) return platform::fail(StoreError::MaxRecords);
    bytes_ += cost(record);
    auto k = record.key;
    records_.emplace(std::move(k), std::move(record));
    return {};
  }
  const std::size_t old = cost(it->second);
  // Only the growth in estimated heap use is tested, so a value that needs no more than the old
  // one is accepted even over budget: 20 and 24 bytes both cost 32 and grow by 0.
  const std::size_t grown = heap(value.size()) > heap(it->second.value.size()) ? heap(value.size()) - heap(it->second.value.size()) : 0;
  if (grown > 0 && bytes_ + grown > config_.max_bytes) return platform::fail(StoreError::MaxRecords);
  it->second.value = std::move(value);
  it->second.expires = now + config_.record_ttl;
  bytes_ = bytes_ - old + cost(it->second);
  return {};
}

std::optional<StoredRecord> MemoryStore::get(std::span<const std::uint8_t> key, TimePoint now) const {
  auto it = records_.find(std::vector<std::uint8_t>(key.begin(), key.end()));
  if (it == records_.end() || it->second.expires <= now) return std::nullopt;
  return it->second;
}

// Puts a record into one key's list and tells whether it is still there afterwards. A known
// provider is replaced in place, as its distance to the key is unchanged. The caller accounts for
// the bytes.
bool MemoryStore::insert_provider(std::vector<ProviderRecord>& list, ProviderRecord record) {
  if (auto same = std::ranges::find_if(list, [&](const ProviderRecord& p) { return p.provider == record.provider; });
      same != list.end()) {
    *same = std::move(record);
    return true;
  }
  // Kept in order of distance to the key, so that a full list keeps the closest providers.
  const Key key(record.key);
  const auto distance = key.distance(Key::of(record.provider));
  auto pos = std::ranges::find_if(list, [&](const ProviderRecord& p) { return distance < key.distance(Key::of(p.provider)); });
  if (pos == list.end() && list.size() >= config_.max_providers_per_key) return false;
  const PeerId added = record.provider;
  list.insert(pos, std::move(record));
  if (list.size() > config_.max_providers_per_key) {
    // The farthest remote provider goes; our own record stays while we provide.
    auto farthest = std::find_if(list.rbegin(), list.rend(), [&](const ProviderRecord& p) { return p.provider != local_; });
    // The newcomer can itself be the farthest remote one when it was inserted just ahead of our
    // own record: with a limit of 2, [near, own] becomes [near, new, own] and then [near, own]
    // again, so the result is false.
    const bool self = farthest->provider == added;
    list.erase(std::next(farthest).base());
    return !self;
  }
  return true;
}

platform::Result<void, StoreError> MemoryStore::add_local_provider(std::vector<std::uint8_t> key) {
  // Creates an empty list for a new key; the failure path below erases it again so that no empty
  // list stays behind.
  auto& list = providers_[key];
  const bool already = std::ranges::any_of(list, [&](const ProviderRecord& p) { return p.provider == local_; });
  if (already) return {};
  if (local_keys_ >= config_.max_provided_keys) {
    if (list.empty()) providers_.erase(key);
    return platform::fail(StoreError::MaxProvidedKeys);
  }
  // Our own record is never pushed out by closer remote providers, nor by the byte budget.
  const std::size_t old = list.empty() ? 0 : cost(list, key.size());
  const bool full = list.size() >= config_.max_providers_per_key;
  // The list has no own record at this point, so the entry dropped is a remote one.
  if (full) list.pop_back();
  list.push_back(ProviderRecord{key, local_, {}, std::nullopt});
  ++local_keys_;
  bytes_ = bytes_ - old + cost(list, key.size());
  return {};
}

void MemoryStore::remove_local_provider(std::span<const std::uint8_t> key) {
  auto it = providers_.find(std::vector<std::uint8_t>(key.begin(), key.end()));
  if (it == providers_.end()) return;
  bytes_ -= cost(it->second, it->first.size());
  if (std::erase_if(it->second, [&](const ProviderRecord& p) { return p.provider == local_; }) > 0) --local_keys_;
  if (it->second.empty()) {
    providers_.erase(it);
  } else {
    bytes_ += cost(it->second, it->first.size());
  }
}

bool MemoryStore::add_remote_provider(std::vector<std::uint8_t> key, const PeerId& provider,
                                      std::vector<Multiaddr> addresses, TimePoint now) {
  if (provider == local_) return false;
  if (addresses.size() > config_.max_addresses_per_provider) addresses.resize(config_.max_addresses_per_provider);
  ProviderRecord record{key, provider, std::move(addresses), now + config_.provider_ttl};
  // Reserves for the worst case, a new list with its own key, although adding to a known key costs
  // less. It runs before the lookup because the sweep may erase the list.
  if (!room_for(cost(record) + kEntry + heap(key.size()), now)) return false;
  auto it = providers_.find(key);
  if (it == providers_.end()) {
    // Keys held only by our own record do not use up the remote limit.
    const auto remote_keys = static_cast<std::size_t>(std::ranges::count_if(providers_, [&](const auto& kv) {
      return std::ranges::any_of(kv.second, [&](const ProviderRecord& p) { return p.provider != local_; });
    }));
    if (remote_keys >= config_.max_remote_provider_keys) {
      remove_expired(now);
      // Counted again after the clean-up.
      const auto left = static_cast<std::size_t>(std::ranges::count_if(providers_, [&](const auto& kv) {
        return std::ranges::any_of(kv.second, [&](const ProviderRecord& p) { return p.provider != local_; });
      }));
      if (left >= config_.max_remote_provider_keys) return false;
    }
    it = providers_.emplace(key, std::vector<ProviderRecord>{}).first;
  }
  // Must be taken before expired records are erased, or bytes_ would keep their cost.
  const std::size_t old = it->second.empty() ? 0 : cost(it->second, key.size());
  std::erase_if(it->second, [&](const ProviderRecord& p) { return expired(p, now); });
  const bool kept = insert_provider(it->second, std::move(record));
  bytes_ -= old;
  if (it->second.empty()) {
    providers_.erase(it);
  } else {
    bytes_ += cost(it->second, key.size());
  }
  return kept;
}

std::vector<ProviderRecord> MemoryStore::providers(std::span<const std::uint8_t> key, TimePoint now) const {
  auto it = providers_.find(std::vector<std::uint8_t>(key.begin(), key.end()));
  if (it == providers_.end()) return {};
  std::vector<ProviderRecord> out;
  for (const auto& p : it->second)
    if (!expired(p, now)) out.push_back(p);
  return out;
}

std::vector<std::vector<std::uint8_t>> MemoryStore::provided_keys() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& [k, list] : providers_)
    if (std::ranges::any_of(list, [&](const ProviderRecord& p) { return p.provider == local_; })) out.push_back(k);
  return out;
}

void MemoryStore::remove_expired(TimePoint now) {
  std::erase_if(records_, [&](const auto& kv) {
    if (kv.second.expires > now) return false;
    bytes_ -= cost(kv.second);
    return true;
  });
  // Erasing while walking needs the iterator that erase returns; the plain step forward is for
  // lists that stay.
  for (auto it = providers_.begin(); it != providers_.end();) {
    bytes_ -= cost(it->second, it->first.size());
    std::erase_if(it->second, [&](const ProviderRecord& p) { return expired(p, now); });
    if (it->second.empty()) {
      it = providers_.erase(it);
    } else {
      bytes_ += cost(it->second, it->first.size());
      ++it;
    }
  }
}

}  // namespace libp2p::kad
