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
}  // namespace

MemoryStore::MemoryStore(const PeerId& local, StoreConfig config)
    : local_key_(Key::of(local)), local_(local), config_(config) {}

platform::Result<void, StoreError> MemoryStore::put(std::vector<std::uint8_t> key, std::vector<std::uint8_t> value,
                                                    TimePoint now) {
  if (value.size() > config_.max_value_bytes) return platform::fail(StoreError::ValueTooLarge);
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= config_.max_records) {
      remove_expired(now);
      if (records_.size() >= config_.max_records) return platform::fail(StoreError::MaxRecords);
    }
    auto k = key;
    records_.emplace(std::move(k), StoredRecord{std::move(key), std::move(value), now + config_.record_ttl});
    return {};
  }
  it->second.value = std::move(value);
  it->second.expires = now + config_.record_ttl;
  return {};
}

std::optional<StoredRecord> MemoryStore::get(std::span<const std::uint8_t> key, TimePoint now) const {
  auto it = records_.find(std::vector<std::uint8_t>(key.begin(), key.end()));
  if (it == records_.end() || it->second.expires <= now) return std::nullopt;
  return it->second;
}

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
    const bool self = farthest->provider == added;
    list.erase(std::next(farthest).base());
    return !self;
  }
  return true;
}

platform::Result<void, StoreError> MemoryStore::add_local_provider(std::vector<std::uint8_t> key) {
  auto& list = providers_[key];
  const bool already = std::ranges::any_of(list, [&](const ProviderRecord& p) { return p.provider == local_; });
  if (already) return {};
  if (local_keys_ >= config_.max_provided_keys) {
    if (list.empty()) providers_.erase(key);
    return platform::fail(StoreError::MaxProvidedKeys);
  }
  // Our own record is never pushed out by closer remote providers.
  const bool full = list.size() >= config_.max_providers_per_key;
  if (full) list.pop_back();
  list.push_back(ProviderRecord{key, local_, {}, std::nullopt});
  ++local_keys_;
  return {};
}

void MemoryStore::remove_local_provider(std::span<const std::uint8_t> key) {
  auto it = providers_.find(std::vector<std::uint8_t>(key.begin(), key.end()));
  if (it == providers_.end()) return;
  if (std::erase_if(it->second, [&](const ProviderRecord& p) { return p.provider == local_; }) > 0) --local_keys_;
  if (it->second.empty()) providers_.erase(it);
}

bool MemoryStore::add_remote_provider(std::vector<std::uint8_t> key, const PeerId& provider,
                                      std::vector<Multiaddr> addresses, TimePoint now) {
  if (provider == local_) return false;
  auto it = providers_.find(key);
  if (it == providers_.end()) {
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
  std::erase_if(it->second, [&](const ProviderRecord& p) { return expired(p, now); });
  const bool kept = insert_provider(it->second, ProviderRecord{std::move(key), provider, std::move(addresses),
                                                               now + config_.provider_ttl});
  if (it->second.empty()) providers_.erase(it);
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
  std::erase_if(records_, [&](const auto& kv) { return kv.second.expires <= now; });
  for (auto it = providers_.begin(); it != providers_.end();) {
    std::erase_if(it->second, [&](const ProviderRecord& p) { return expired(p, now); });
    it = it->second.empty() ? providers_.erase(it) : std::next(it);
  }
}

}  // namespace libp2p::kad
