/*
 * Serves the discovery messages of the transport: finding one value, gathering the values of every
 * provider, registering and unregistering a key. A query starts a Kademlia lookup and parks its
 * reply under the query id; the providers found are asked over the discover protocol, and the
 * reply moves on under the request id. Whichever event ends a step takes the parked entry out of
 * its map, so a late or repeated event finds nothing. Attempts without a result are retried with a
 * delay up to a limit and then answered "key not found". Registered values live in
 * discovery_store, from which other peers' requests are answered.
 */
#include <fmt/format.h>

#include <algorithm>

#include "discovery_support.h"
#include "encoding/serialize.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/utils.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

using detail::kDiscoveryTarget;
using discovery::error::QueryFailure;
using discovery::error::RegistrationFailure;
using QueryRetry = actask::RetryResponse<DiscoveryQuery, QueryAnswer>;
using QueryRetryResult = platform::Result<QueryRetry, platform::Error>;

// Taken from the actor's own retry bound, so retries sent by hand after a failed fetch stop at the
// same limit.
constexpr std::uint64_t kQueryRetryLimit = actask::retry_bound<P2PTransport, DiscoveryQuery>::value;

std::vector<std::uint8_t> key_bytes(const std::string& key) { return {key.begin(), key.end()}; }

// The discover protocol carries keys as UTF-8 text, so a key that is not could never be fetched.
constexpr const char* kKeyNotUtf8 = "the key is not valid UTF-8";
bool is_utf8(const std::string& key) {
  return !encoding::detail::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

void answer_key_not_found(const DiscoveryQuery& query, actask::Reply<QueryAnswer> reply) {
  TAVRIX_WARN(kDiscoveryTarget, "All retries failed for queried key: {}", query.key);
  std::move(reply).send(platform::fail(QueryFailure::key_not_found()));
}

using GatheringRequest = PendingRequest<DiscoveryQueryAll, QueryAllAnswer>;
constexpr std::uint64_t kQueryAllRetryLimit = actask::retry_bound<P2PTransport, DiscoveryQueryAll>::value;

void answer_key_not_found(const DiscoveryQueryAll& query, actask::Reply<QueryAllAnswer> reply) {
  TAVRIX_WARN(kDiscoveryTarget, "All retries failed for queried key: {}", query.key);
  std::move(reply).send(platform::fail(QueryFailure::key_not_found()));
}

// No provider found, or none gave a value: an attempt used up, as for a single-provider query.
void gathering_attempt_failed(P2PTransport& transport, GatheringRequest pending) {
  // The count starts at 0 for the first attempt. With a limit of 3, a failure at retries 0 or 1 is
  // tried again as 1 or 2, and one at retries 2 gets the final answer.
  const std::uint64_t next = pending.retries + 1;
  if (next >= kQueryAllRetryLimit) {
    answer_key_not_found(pending.msg, std::move(pending.reply));
    return;
  }
  // Message and reply travel together, so the caller keeps waiting on the same reply. The message
  // returns to the query-all handler with the raised count and starts a new lookup.
  transport.self_sender().retry_with_response(detail::query_retry_delay(pending.retries, transport.time_scale), next,
                                              std::move(pending.msg), std::move(pending.reply),
                                              platform::tracing::current_span());
}

// Addresses that name no peer id are passed over.
bool is_bootnode(const P2PTransport& transport, const libp2p::PeerId& peer) {
  for (const auto& address : transport.bootnodes) {
    auto named = utils::try_from_multiaddr(address);
    if (named && *named == peer) return true;
  }
  return false;
}

void finish_gathering(P2PTransport& transport, std::uint64_t gathering) {
  // Taking the entry out makes this the single point where a gathering ends; a second call for the
  // same number finds nothing.
  auto node = transport.fetching_from_providers.extract(gathering);
  if (node.empty()) return;
  auto& done = node.mapped();
  // One value is enough for success. The answers then go out complete, including those of
  // providers that gave none.
  const bool any = std::ranges::any_of(done.answers, [](const auto& a) { return a.value.has_value(); });
  if (!any) {
    gathering_attempt_failed(transport, std::move(done.request));
    return;
  }
  std::move(done.request.reply).send(std::move(done.answers));
}

// The bootnodes the user named are asked too, whether the lookup found them or not and beyond the
// bound: where one serves the key its answer is there to check the others against, however many
// peers were found before it or however soon the grace ended. One that does not serve the key
// answers nothing and so is no provider.
void add_bootnodes(const P2PTransport& transport, std::vector<libp2p::PeerId>& providers) {
  for (const auto& address : transport.bootnodes) {
    auto named = utils::try_from_multiaddr(address);
    if (named && std::ranges::find(providers, *named) == providers.end()) providers.push_back(std::move(*named));
  }
}

void ask_providers(P2PTransport& transport, ProviderGathering gathering) {
  // Done before the check for emptiness, so a lookup that found nobody still asks the bootnodes.
  add_bootnodes(transport, gathering.providers);
  if (gathering.providers.empty()) {
    TAVRIX_DEBUG(kDiscoveryTarget, "providers not found for key {}", gathering.request.msg.key);
    gathering_attempt_failed(transport, std::move(gathering.request));
    return;
  }
  // The gathering gets its own number, because the lookup is over and each provider's fetch has an
  // id of its own.
  const auto id = transport.next_gathering++;
  const std::size_t n = gathering.providers.size();
  // Slot i of the answers belongs to provider i for the whole gathering. That lets replies arrive
  // in any order without a search.
  gathering.answers.resize(n);
  gathering.outstanding = n;
  for (std::size_t i = 0; i < n; ++i) {
    gathering.answers[i].provider = gathering.providers[i].to_base58();
    gathering.answers[i].bootnode = is_bootnode(transport, gathering.providers[i]);
  }
  // Stored before any request is sent, and used from the map afterwards, as the local object has
  // been moved from.
  auto& asking = transport.fetching_from_providers.emplace(id, std::move(gathering)).first->second;
  TAVRIX_DEBUG(kDiscoveryTarget, "asking {} providers for key {}", n, asking.request.msg.key);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& provider = asking.providers[i];
    // With three providers of which one is this node, outstanding drops from 3 to 2 here and the
    // two fetches bring it to 0.
    if (provider == transport.peer_id) {
      // Our own record: the value is here, no exchange needed.
      auto found = transport.discovery_store.find(asking.request.msg.key);
      if (found != transport.discovery_store.end()) asking.answers[i].value = found->second;
      --asking.outstanding;
      continue;
    }
    const auto fetch =
        transport.behaviour->request_response_discover.send_request(provider, DiscoverValueRequest{asking.request.msg.key});
    // Leads from the request id back to the gathering and the slot, which is what
    // provider_fetch_ended needs when the exchange ends.
    transport.provider_fetches.emplace(fetch, std::pair{id, i});
  }
  // True when this node was the only provider. No fetch will end in that case, so the gathering
  // has to be finished here.
  if (asking.outstanding == 0) finish_gathering(transport, id);
}

// The location is made outside the coroutine: a function-local static referenced from a coroutine
// trips GCC 12's sanitizer builds.
platform::Awaitable<void> gathering_due_after(actask::EnvelopeSender<P2PTransport> sender,
                                              platform::Clock::Duration delay, libp2p::kad::QueryId id,
                                              actask::CallerLocation at) {
  // The coroutine owns a sender and the query id but no reference to the transport, so it may
  // outlive the transport while it sleeps.
  co_await platform::sleep_for(delay);
  // A transport that has stopped meanwhile has answered the query already.
  (void)sender.send(ProviderGatheringDue{id}, at);
}

void start_gathering_grace(P2PTransport& transport, libp2p::kad::QueryId id) {
  // One retry's worth of delay is the grace itself, so this call only applies the time scale.
  const auto delay = retry_delay(kProviderGatheringGrace, 1, transport.time_scale);
  platform::spawn(gathering_due_after(transport.self_sender().envelope_sender().clone(), delay, id,
                                      actask::CallerLocation::current()))
      .detach();
}

}  // namespace

namespace detail {

// Adds a partial report of a lookup to its gathering. False means that the id belongs to no
// gathering, so the caller can treat the report as one for another kind of query.
bool gather_providers(P2PTransport& transport, libp2p::kad::QueryId id, const std::vector<libp2p::PeerId>& found) {
  auto it = transport.gathering_providers.find(id);
  if (it == transport.gathering_providers.end()) return false;
  auto& providers = it->second.providers;
  for (const auto& peer : found) {
    // Providers beyond the limit are ignored, and repeated ones are not counted twice. Only the
    // bootnodes added later can take the list past the limit.
    if (providers.size() >= kQueryAllProviderLimit) break;
    if (std::ranges::find(providers, peer) == providers.end()) providers.push_back(peer);
  }
  if (providers.size() < kQueryAllProviderLimit) {
    // The grace starts with the first provider found and just once per lookup. Reports that name
    // nobody do not start it, so such a lookup runs until its own end.
    if (!providers.empty() && !it->second.grace_running) {
      it->second.grace_running = true;
      start_gathering_grace(transport, id);
    }
    return true;
  }
  // Enough to ask: the lookup's final report then finds nothing gathering.
  auto gathering = std::move(it->second);
  // The entry was moved out first and is erased before the lookup is ended and the providers are
  // asked, so from here on the id is unknown to the other paths.
  transport.gathering_providers.erase(it);
  // The lookup may have ended already, in which case there is nothing to stop.
  if (auto running = transport.behaviour->kad_behaviour->query(id)) running->finish();
  ask_providers(transport, std::move(gathering));
  return true;
}

// Handles the end of a lookup with whatever was found, possibly nobody. False means that the limit
// or the grace got there first, or that the id was never a gathering's.
bool providers_gathered(P2PTransport& transport, libp2p::kad::QueryId id) {
  auto node = transport.gathering_providers.extract(id);
  if (node.empty()) return false;
  ask_providers(transport, std::move(node.mapped()));
  return true;
}

// Records the end of one provider's fetch, with no value if the exchange failed. The result says
// whether the request id belonged to a gathering at all, which lets the caller go on to the
// single-provider queries.
bool provider_fetch_ended(P2PTransport& transport, libp2p::request_response::RequestId id,
                          std::optional<std::vector<std::uint8_t>> value) {
  auto node = transport.provider_fetches.extract(id);
  if (node.empty()) return false;
  const auto [gathering, slot] = node.mapped();
  auto it = transport.fetching_from_providers.find(gathering);
  // The request was a gathering's even if that gathering is gone, so it is still reported as
  // handled.
  if (it == transport.fetching_from_providers.end()) return true;
  it->second.answers[slot].value = std::move(value);
  // The last fetch to end finishes the gathering, whether it succeeded or failed.
  if (--it->second.outstanding == 0) finish_gathering(transport, gathering);
  return true;
}

}  // namespace detail

// Only starts the lookup and parks the request with its retry count. The answer comes later
// through ask_providers, after the limit, the grace or the end of the lookup, whichever is first.
platform::Awaitable<platform::Result<actask::RetryResponse<DiscoveryQueryAll, QueryAllAnswer>, platform::Error>>
P2PTransport::handle(DiscoveryQueryAll query, std::uint64_t retries, actask::Reply<QueryAllAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle_with_response_and_retry.query_all");
  platform::tracing::SpanGuard in(span);
  // Answered at once without a retry, since another attempt could not change the key.
  if (!is_utf8(query.key)) {
    std::move(reply).send(platform::fail(QueryFailure::internal(kKeyNotUtf8)));
    co_return actask::RetryResponse<DiscoveryQueryAll, QueryAllAnswer>::done();
  }
  const auto id = behaviour->kad_behaviour->get_providers(key_bytes(query.key));
  TAVRIX_INFO(kDiscoveryTarget, "Querying every provider of key {} using query id {}", query.key,
              detail::query_id_debug(id));
  gathering_providers.try_emplace(id, ProviderGathering{GatheringRequest{std::move(query), std::move(reply), retries}});
  // Says done to the retry mechanism although no answer has been sent: the reply is parked, and
  // later retries are sent by gathering_attempt_failed.
  co_return actask::RetryResponse<DiscoveryQueryAll, QueryAllAnswer>::done();
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(ProviderGatheringDue due) {
  // Empty when the lookup ended or reached the limit during the grace; the message then has no
  // effect.
  auto node = gathering_providers.extract(due.id);
  if (node.empty()) co_return HandleResult{};
  // The lookup's final report then finds nothing gathering.
  if (auto running = behaviour->kad_behaviour->query(due.id)) running->finish();
  ask_providers(*this, std::move(node.mapped()));
  co_return HandleResult{};
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::all_retries_failed(DiscoveryQueryAll query,
                                                                                  actask::Reply<QueryAllAnswer> reply) {
  answer_key_not_found(query, std::move(reply));
  co_return HandleResult{};
}

// The cached lookup result decides the step. Without an entry a lookup starts, an entry naming a
// provider leads to a fetch from it, and an entry without a provider asks for a retry. In the
// first two cases the reply is parked under the new id and this handling is done.
platform::Awaitable<QueryRetryResult> P2PTransport::handle(DiscoveryQuery query, std::uint64_t retries,
                                                           actask::Reply<QueryAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.query", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(query)),
                       platform::tracing::field("retries", std::to_string(retries))};
  });
  platform::tracing::SpanGuard in(span);
  if (!is_utf8(query.key)) {
    std::move(reply).send(platform::fail(QueryFailure::internal(kKeyNotUtf8)));
    co_return QueryRetry::done();
  }
  // An entry serves one handling only: whatever happens next needs a fresh lookup result.
  auto entry = providers_cache.extract(query.key);
  if (entry.empty()) {
    const auto id = behaviour->kad_behaviour->get_providers(key_bytes(query.key));
    TAVRIX_INFO(kDiscoveryTarget, "Querying key {} using query id {}", query.key, detail::query_id_debug(id));
    pending_request_value_kad.try_emplace(
        id, PendingRequest<DiscoveryQuery, QueryAnswer>{std::move(query), std::move(reply), retries});
    co_return QueryRetry::done();
  }
  // An entry can exist and still hold no provider, which stands for a lookup that found nobody.
  if (const auto& provider = entry.mapped()) {
    TAVRIX_DEBUG(kDiscoveryTarget, "about to request value for key {} to provider {}", query.key, *provider);
    const auto id = behaviour->request_response_discover.send_request(*provider, DiscoverValueRequest{query.key});
    pending_request_value_discover.try_emplace(
        id, PendingRequest<DiscoveryQuery, QueryAnswer>{std::move(query), std::move(reply), retries});
    co_return QueryRetry::done();
  }
  // Here the retry is left to the actor, which ends in all_retries_failed when the attempts run
  // out. The cache entry is already gone, so the next handling starts a new lookup.
  co_return QueryRetry::retry(std::move(query), std::move(reply), detail::query_retry_delay(retries, time_scale));
}

platform::Awaitable<P2PTransport::HandleResult> P2PTransport::all_retries_failed(DiscoveryQuery query,
                                                                                  actask::Reply<QueryAnswer> reply) {
  answer_key_not_found(query, std::move(reply));
  co_return HandleResult{};
}

// The value is stored only after Kademlia has accepted the key, so a refused registration leaves
// nothing in the store. The caller's reply waits in pending_register_kad under the query id.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(DiscoveryRegister request,
                                                                     actask::Reply<RegisterAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.register", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(request))};
  });
  platform::tracing::SpanGuard in(span);
  if (!is_utf8(request.key)) {
    std::move(reply).send(platform::fail(RegistrationFailure{kKeyNotUtf8}));
    co_return HandleResult{};
  }
  auto started = behaviour->kad_behaviour->start_providing(key_bytes(request.key));
  if (!started) {
    const std::string text(libp2p::kad::to_string(started.error()));
    TAVRIX_ERROR(kDiscoveryTarget, "Could not start providing key {}: {}", request.key, text);
    std::move(reply).send(platform::fail(RegistrationFailure{text}));
    co_return HandleResult{};
  }
  // Announced again once a connection exists; the record stored now serves lookups meanwhile.
  if (swarm->connected_peers().empty()) keys_to_provide.push_back(request.key);
  pending_register_kad.try_emplace(*started, std::move(reply));
  // Comes last because it moves the key out of the request. Registering a key again replaces its
  // value.
  discovery_store.insert_or_assign(std::move(request.key), std::move(request.value));
  co_return HandleResult{};
}

// Succeeds for an unknown key as well, as erasing what is not there changes nothing. The reply is
// sent at once and waits for no Kademlia result.
platform::Awaitable<P2PTransport::HandleResult> P2PTransport::handle(DiscoveryUnRegister request,
                                                                     actask::Reply<UnRegisterAnswer> reply) {
  auto span = detail::discovery_span(*this, "transport.p2p.handle.discovery_message.unregister", [&] {
    return std::vector{platform::tracing::field("msg", discovery::msg::debug_string(request))};
  });
  platform::tracing::SpanGuard in(span);
  behaviour->kad_behaviour->stop_providing(key_bytes(request.key));
  discovery_store.erase(request.key);
  // A key withdrawn before any connection must not be announced when one comes.
  std::erase(keys_to_provide, request.key);
  std::move(reply).send(UnRegisterAnswer{});
  co_return HandleResult{};
}

// Sorts the events of the discover protocol: a peer's request is answered from the store, while a
// response or an outbound failure is matched to the query that sent it. Other events change no
// state.
P2PTransport::HandleResult P2PTransport::handle_request_response_discover_event(DiscoverRequestResponse::Event event) {
  namespace rr = libp2p::request_response;
  using Request = rr::Request<DiscoverValueRequest, DiscoverValueResponse>;
  if (auto* request = std::get_if<Request>(&event)) {
    TAVRIX_DEBUG(kDiscoveryTarget, "About to send discovery response to {}", request->peer);
    auto found = discovery_store.find(request->request.key);
    if (found == discovery_store.end()) {
      // Dropping the channel fails the requester's exchange, so it looks elsewhere.
      TAVRIX_WARN(kDiscoveryTarget, "Requested value {} not present in discovery store", request->request.key);
      return {};
    }
    auto sent = behaviour->request_response_discover.send_response(std::move(request->channel),
                                                                   DiscoverValueResponse{found->second});
    if (!sent) TAVRIX_ERROR(kDiscoveryTarget, "Could not send discovered value {}", debug_string(sent.error()));
    return {};
  }
  if (auto* response = std::get_if<rr::Response<DiscoverValueResponse>>(&event)) {
    TAVRIX_DEBUG(kDiscoveryTarget, "Discovery response received, {}", response->peer);
    // Request ids of gatherings and of single-provider queries are kept in separate maps. The
    // check comes before the value is moved, so the other branch still has it.
    if (provider_fetches.contains(response->id)) {
      detail::provider_fetch_ended(*this, response->id, std::move(response->response.value));
      return {};
    }
    // A response whose request is no longer parked is dropped silently.
    auto parked = pending_request_value_discover.extract(response->id);
    if (!parked.empty()) std::move(parked.mapped().reply).send(std::move(response->response.value));
    return {};
  }
  if (auto* failure = std::get_if<rr::OutboundFailure>(&event)) {
    const std::string error = failure->detail.empty()
                                  ? std::string(rr::to_string(failure->error))
                                  : fmt::format("{}: {}", rr::to_string(failure->error), failure->detail);
    const std::string text = fmt::format(
        "Received OutboundFailure for RequestResponseDiscover with request_id {} which was requested to peer: {}, "
        "error: {}",
        failure->id, failure->peer, error);
    // Counted before the failure is matched, so failures without a parked query are included.
    metrics.add_error(P2PTransportError::ContentDiscovery);
    // A provider that fails during a gathering is not asked again by itself; it just leaves its
    // slot empty. A retry follows only if no provider gave a value.
    if (detail::provider_fetch_ended(*this, failure->id, std::nullopt)) {
      TAVRIX_WARN(kDiscoveryTarget, "{}", text);
      return {};
    }
    auto parked = pending_request_value_discover.extract(failure->id);
    if (parked.empty()) {
      TAVRIX_ERROR(kDiscoveryTarget, "{}, retries: not retrying because request_id not found in pending_request_value_discover",
                   text);
      return {};
    }
    auto& pending = parked.mapped();
    TAVRIX_WARN(kDiscoveryTarget, "{}, retries: {}", text, pending.retries);
    // A failed fetch uses up an attempt, like a lookup that found nobody: a key that the peers
    // named by Kademlia do not hold is then answered "key not found" after the last attempt.
    const std::uint64_t next = pending.retries + 1;
    // This retry is sent by hand and does not pass through the handler's retry result, so the
    // limit has to be checked here.
    if (next >= kQueryRetryLimit) {
      TAVRIX_INFO(actask::kSenderTarget, "All retries failed in task {} for message {}", actask::id(*this),
                  actask::id(pending.msg));
      answer_key_not_found(pending.msg, std::move(pending.reply));
      return {};
    }
    // The query returns to its handler with the raised count. Its cache entry was used up by the
    // failed attempt, so a new lookup may name another provider.
    self_sender().retry_with_response(detail::query_retry_delay(pending.retries, time_scale), next, std::move(pending.msg),
                                      std::move(pending.reply), platform::tracing::current_span());
    return {};
  }
  std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, rr::InboundFailure>) {
          TAVRIX_DEBUG(kDiscoveryTarget,
                       "Unmanaged request/response discover event: InboundFailure {{ peer: {}, request_id: {}, error: {} }}",
                       e.peer, e.id, rr::to_string(e.error));
        } else if constexpr (std::is_same_v<E, rr::ResponseSent>) {
          TAVRIX_DEBUG(kDiscoveryTarget,
                       "Unmanaged request/response discover event: ResponseSent {{ peer: {}, request_id: {} }}", e.peer,
                       e.id);
        }
      },
      event);
  return {};
}

}  // namespace p2p_transport
