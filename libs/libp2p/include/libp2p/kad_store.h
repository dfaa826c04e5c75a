#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "libp2p/kad_key.h"
#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "platform/result.h"

namespace libp2p::kad {

// Addresses kept per provider record (the address book keeps as many per peer).
inline constexpr std::size_t kMaxProviderAddresses = 16;
// Memory for every record and provider record together; a record past it is refused.
inline constexpr std::size_t kMaxStoreBytes = 32 * 1024 * 1024;

struct StoreConfig {
  std::size_t max_records = 1024;
  std::size_t max_value_bytes = 65 * 1024;
  std::size_t max_providers_per_key = 20;
  // Keys this node itself provides.
  std::size_t max_provided_keys = 1024;
  // Keys other peers provide; bounds what ADD_PROVIDER requests can make us hold.
  std::size_t max_remote_provider_keys = 1024;
  std::size_t max_addresses_per_provider = kMaxProviderAddresses;
  std::size_t max_bytes = kMaxStoreBytes;
  std::chrono::steady_clock::duration record_ttl = std::chrono::hours(36);
  std::chrono::steady_clock::duration provider_ttl = std::chrono::hours(24);
};

enum class StoreError {
  MaxRecords,
  ValueTooLarge,
  MaxProvidedKeys,
};
std::string_view to_string(StoreError e);

struct ProviderRecord {
  std::vector<std::uint8_t> key;
  PeerId provider;
  std::vector<Multiaddr> addresses;
  // Nothing for our own records: they last until we stop providing.
  std::optional<std::chrono::steady_clock::time_point> expires;
};

struct StoredRecord {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;
  std::chrono::steady_clock::time_point expires;
};

// Records and provider records in memory, within the limits of `StoreConfig`. Expired entries are
// never returned and are dropped by `remove_expired` or when their slot is needed.
class MemoryStore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  MemoryStore(const PeerId& local, StoreConfig config = {});

  platform::Result<void, StoreError> put(std::vector<std::uint8_t> key, std::vector<std::uint8_t> value, TimePoint now);
  [[nodiscard]] std::optional<StoredRecord> get(std::span<const std::uint8_t> key, TimePoint now) const;

  // Our own provider record for `key`.
  platform::Result<void, StoreError> add_local_provider(std::vector<std::uint8_t> key);
  void remove_local_provider(std::span<const std::uint8_t> key);
  // A provider record another peer announced. Returns whether it was kept: a full key keeps the
  // providers closest to it, a full table takes no new key.
  bool add_remote_provider(std::vector<std::uint8_t> key, const PeerId& provider, std::vector<Multiaddr> addresses,
                           TimePoint now);
  [[nodiscard]] std::vector<ProviderRecord> providers(std::span<const std::uint8_t> key, TimePoint now) const;
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> provided_keys() const;

  void remove_expired(TimePoint now);
  [[nodiscard]] std::size_t record_count() const { return records_.size(); }
  // Memory the records and provider records take, as the store counts it.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

 private:
  bool insert_provider(std::vector<ProviderRecord>& list, ProviderRecord record);
  // Whether `more` bytes fit, after dropping what has expired if need be.
  bool room_for(std::size_t more, TimePoint now);

  Key local_key_;
  PeerId local_;
  StoreConfig config_;
  std::map<std::vector<std::uint8_t>, StoredRecord> records_;
  std::map<std::vector<std::uint8_t>, std::vector<ProviderRecord>> providers_;
  std::size_t local_keys_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace libp2p::kad
