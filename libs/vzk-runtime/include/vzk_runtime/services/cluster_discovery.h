#pragma once

// Looks up cluster descriptions in the key/value discovery through the transport actor, keeps the
// answers that decode in a small time-limited cache, and asks the transport to look out for the
// cluster's parties.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "discovery/msg.h"
#include "discovery/schedule_node_discovery.h"
#include "math/encoded_modulo.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/move_only_function.h"
#include "platform/oneshot.h"
#include "platform/result.h"
#include "vzk_runtime/cluster_descriptor.h"

namespace vzk_runtime::services::cluster_discovery {

using cluster_descriptor::ClusterDescriptor;

inline constexpr const char* kClusterDiscoveryTarget = "vzk_runtime::services::cluster_discovery";
inline constexpr std::size_t kDefaultResultsCacheSize = 100;
inline constexpr std::chrono::seconds kDefaultTimeToLive{3600};

// What an operation needs of its cluster.
struct ClusterDiscoveryResult {
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint64_t polynomial_degree = 0;
  std::vector<basic_types::PartyId> parties;
  basic_types::PartyId leader;

  friend bool operator==(const ClusterDiscoveryResult&, const ClusterDiscoveryResult&) = default;
};

ClusterDiscoveryResult to_discovery_result(ClusterDescriptor descriptor);

class ClusterDiscoveryError {
 public:
  enum class Kind { SenderNotSet, ZeroSizeResultsCache };
  explicit ClusterDiscoveryError(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::string debug_string() const;

 private:
  Kind kind_;
};
inline std::string to_string(const ClusterDiscoveryError& e) { return e.to_string(); }

class ClusterDescriptorConsumerService {
 public:
  virtual ~ClusterDescriptorConsumerService() = default;
  virtual platform::Awaitable<platform::Result<ClusterDescriptor>> query(boost::uuids::uuid cluster_id) = 0;
  virtual platform::Awaitable<platform::Result<ClusterDiscoveryResult>> query_cluster_discovery_result(
      boost::uuids::uuid cluster_id) = 0;
};

namespace detail {

// The cache of raw answers, by discovery key, with lookups of one key sharing one query. The lock
// covers map operations only, never a query: a slow lookup of one cluster delays no other.
class DescriptorCache {
 public:
  using Fetch = platform::MoveOnlyFunction<platform::Awaitable<platform::Result<std::vector<std::uint8_t>>>()>;

  // `capacity` 0: no bound.
  DescriptorCache(std::size_t capacity, platform::Clock::Duration time_to_live);

  // The descriptor under `key`: from a fresh cache entry, from a query already under way for the
  // same key, or from `fetch`. Only answers that decode are cached.
  platform::Awaitable<platform::Result<ClusterDescriptor>> lookup(std::string key, Fetch fetch);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

void log_querying(const boost::uuids::uuid& cluster_id);
void log_hint_failed(const std::string& error);
platform::Error query_failure_error(const discovery::error::QueryFailure& failure);
std::vector<std::string> party_texts(const ClusterDescriptor& descriptor);

// The bytes of the description the providers' answers corroborate, or why there is none: every
// answer that decodes must be the same description, come from one of its parties and be able to
// keep a secret (degree at least 1, more parties than the degree), and every bootnode that gave a
// value must have given it, and it must describe `cluster_id`. Answers that do not decode are
// skipped while another one decodes; a bootnode that gave no value is no provider.
platform::Result<std::vector<std::uint8_t>> corroborate(const boost::uuids::uuid& cluster_id,
                                                        const std::vector<discovery::msg::ProviderAnswer>& answers);

}  // namespace detail

// T is the transport actor: it answers `QueryAll<std::string>` as a retried request and takes
// `ScheduleNodeDiscovery`.
template <class T>
class ClusterDescriptorConsumerServiceImpl final : public ClusterDescriptorConsumerService {
 public:
  ClusterDescriptorConsumerServiceImpl(std::size_t capacity, platform::Clock::Duration time_to_live,
                                       actask::TaskSender<T> sender)
      : cache_(capacity, time_to_live), shared_(std::make_shared<Shared>(std::move(sender))) {}

  platform::Awaitable<platform::Result<ClusterDescriptor>> query(boost::uuids::uuid cluster_id) override {
    detail::log_querying(cluster_id);
    std::string key = cluster_descriptor::cluster_descriptor_discovery_key(cluster_id);
    detail::DescriptorCache::Fetch fetch = [shared = shared_, key, cluster_id]() { return fetch_value(shared, key, cluster_id); };
    auto looked_up = cache_.lookup(std::move(key), std::move(fetch));
    platform::Result<ClusterDescriptor> descriptor = co_await std::move(looked_up);
    if (!descriptor) co_return descriptor;
    // A hint the transport cannot take costs only a later discovery round, not the lookup.
    discovery::ScheduleNodeDiscovery hint{detail::party_texts(*descriptor)};
    platform::Result<void, actask::SendError> sent;
    {
      std::lock_guard lock(shared_->mutex);
      sent = shared_->sender.envelope_sender().send(std::move(hint), actask::CallerLocation::current());
    }
    if (!sent) detail::log_hint_failed(sent.error().to_string());
    co_return descriptor;
  }

  platform::Awaitable<platform::Result<ClusterDiscoveryResult>> query_cluster_discovery_result(
      boost::uuids::uuid cluster_id) override {
    auto looked_up = query(cluster_id);
    auto descriptor = co_await std::move(looked_up);
    if (!descriptor) co_return platform::fail(std::move(descriptor.error()));
    co_return to_discovery_result(std::move(*descriptor));
  }

 private:
  // Queries and hints go through one producer end of the transport's queue, so that its bound holds.
  struct Shared {
    explicit Shared(actask::TaskSender<T> s) : sender(std::move(s)) {}
    std::mutex mutex;
    actask::TaskSender<T> sender;
  };

  // Every provider of the key is asked; the answer used is the one they corroborate.
  static platform::Awaitable<platform::Result<std::vector<std::uint8_t>>> fetch_value(std::shared_ptr<Shared> shared,
                                                                                       std::string key,
                                                                                       boost::uuids::uuid cluster_id) {
    using Answer = discovery::msg::QueryAll<std::string>::Response;
    discovery::msg::QueryAll<std::string> request{std::move(key)};
    platform::Result<platform::oneshot::Receiver<Answer>, actask::SendError> queued;
    {
      std::lock_guard lock(shared->mutex);
      queued = shared->sender.envelope_sender().send_with_response_retry(0, std::move(request),
                                                                         actask::CallerLocation::current());
    }
    if (!queued) co_return platform::fail(platform::Error(queued.error().to_string()));
    auto reply = co_await queued->recv();
    if (!reply) co_return platform::fail(actask::RequestError::dropped_reply().into_error());
    if (!*reply) co_return platform::fail(detail::query_failure_error(reply->error()));
    co_return detail::corroborate(cluster_id, **reply);
  }

  detail::DescriptorCache cache_;
  std::shared_ptr<Shared> shared_;
};

template <class T>
class ClusterDescriptorConsumerServiceImplBuilder {
 public:
  ClusterDescriptorConsumerServiceImplBuilder() = default;
  static ClusterDescriptorConsumerServiceImplBuilder make_default() { return {}; }

  ClusterDescriptorConsumerServiceImplBuilder sender(actask::TaskSender<T> s) && {
    sender_.emplace(std::move(s));
    return std::move(*this);
  }

  platform::Result<std::shared_ptr<ClusterDescriptorConsumerServiceImpl<T>>> build() && {
    const std::size_t capacity = cache_size_.value_or(kDefaultResultsCacheSize);
    if (!cache_size_ && capacity == 0) {
      return platform::fail(platform::Error::from(ClusterDiscoveryError(ClusterDiscoveryError::Kind::ZeroSizeResultsCache)));
    }
    if (!sender_) return platform::fail(platform::Error::from(ClusterDiscoveryError(ClusterDiscoveryError::Kind::SenderNotSet)));
    return std::make_shared<ClusterDescriptorConsumerServiceImpl<T>>(capacity, time_to_live_, std::move(*sender_));
  }

 private:
  std::optional<std::size_t> cache_size_;
  platform::Clock::Duration time_to_live_ = kDefaultTimeToLive;
  std::optional<actask::TaskSender<T>> sender_;
};

}  // namespace vzk_runtime::services::cluster_discovery
