#pragma once

// The steps every request object shares: the cluster lookup and the choice of state-machine
// factory. Each answers the caller's reply slot itself when it fails, so a failure before an
// operation actor exists is answered exactly once; on success the slot is handed back.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "client/known_clusters.h"
#include "client/sm/state_machine_factory.h"
#include "platform/asio.h"
#include "platform/result.h"
#include "platform/tracing.h"
#include "vzk_runtime/services/cluster_discovery.h"

namespace client::dealer::api {

using Uuid = boost::uuids::uuid;
using vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerService;
using vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult;

inline constexpr const char* kApiTarget = "client::managers::dealer::api";

template <class T, class E>
using ReplyOf = actask::Reply<platform::Result<T, E>>;

template <class T, class E>
struct Fetched {
  ReplyOf<T, E> reply;
  ClusterDiscoveryResult cluster;
};

template <class T, class E>
struct FactoryBuilt {
  ReplyOf<T, E> reply;
  std::unique_ptr<sm::StateMachineFactory> factory;
};

namespace detail {
void log_fetch_failed(const std::string& text);
void log_factory_failed(const std::string& text);
}  // namespace detail

// Looks the cluster up; a cluster found is recorded in `known` (the result side trusts only
// clusters the client has looked up). `make_error` builds the operation's error from the lookup's
// top-level text.
template <class T, class E, class MakeError>
platform::Awaitable<platform::Result<Fetched<T, E>, E>> fetch_discovery_result(
    std::shared_ptr<ClusterDescriptorConsumerService> discovery, std::shared_ptr<KnownClusters> known,
    Uuid cluster_id, ReplyOf<T, E> reply, MakeError make_error) {
  auto looked_up = co_await discovery->query_cluster_discovery_result(cluster_id);
  if (!looked_up) {
    const std::string text = looked_up.error().to_string();
    detail::log_fetch_failed(text);
    E error = make_error(text);
    std::move(reply).send(platform::fail(error));
    co_return platform::fail(std::move(error));
  }
  if (known) known->record(*looked_up);
  co_return Fetched<T, E>{std::move(reply), std::move(*looked_up)};
}

// Chooses the factory for the cluster's prime and initialises it. The caller sees only
// `prepared`; why it failed goes to the warning alone.
template <class T, class E>
platform::Result<FactoryBuilt<T, E>, E> build_state_machine_factory(const ClusterDiscoveryResult& cluster,
                                                                   basic_types::PartyId party_id,
                                                                   std::vector<basic_types::PartyId> parties,
                                                                   ReplyOf<T, E> reply, E prepared) {
  std::string failure;
  auto chosen = sm::make_state_machine_factory(cluster.prime);
  if (chosen) {
    std::unique_ptr<sm::StateMachineFactory> factory = std::move(*chosen);
    auto initialized = factory->initialize(std::move(party_id), cluster.polynomial_degree, std::move(parties));
    if (initialized) return FactoryBuilt<T, E>{std::move(reply), std::move(factory)};
    failure = initialized.error().to_string();
  } else {
    failure = std::string(sm::to_string(chosen.error()));
  }
  detail::log_factory_failed(failure);
  std::move(reply).send(platform::fail(prepared));
  return platform::fail(std::move(prepared));
}

// A fresh version-4 UUID from the system's randomness.
Uuid new_action_id();

}  // namespace client::dealer::api
