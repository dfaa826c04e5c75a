#pragma once

// Helpers shared by the discovery, Kademlia and identify handlers of the transport actor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libp2p/kad.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/tracing.h"

namespace p2p_transport::detail {

inline constexpr const char* kDiscoveryTarget = "p2p_transport::transport";

// The INFO span every handler of the actor runs in, carrying the actor's diagnostic text (`self`)
// and then the fields given, which are made only when the span is recorded.
platform::tracing::SpanRef discovery_span(const P2PTransport& transport, std::string name,
                                          const std::function<std::vector<platform::tracing::Field>()>& fields = {});

// An index below `n` (n > 0), each with the same chance.
std::size_t uniform_index(const RandomSource& random, std::size_t n);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// "QueryId(7)".
std::string query_id_debug(libp2p::kad::QueryId id);

// The retry delay of a query parked at attempt count `retries`.
platform::Clock::Duration query_retry_delay(std::uint64_t retries, std::uint32_t time_scale);

// `QueryAll`: a lookup report of providers (true when the lookup belongs to a `QueryAll`); the
// lookup's end, which asks the providers gathered (true likewise); a fetch that ended, with the
// value or none (true when it was one of a `QueryAll`'s).
bool gather_providers(P2PTransport& transport, libp2p::kad::QueryId id, const std::vector<libp2p::PeerId>& found);
bool providers_gathered(P2PTransport& transport, libp2p::kad::QueryId id);
bool provider_fetch_ended(P2PTransport& transport, libp2p::request_response::RequestId id,
                          std::optional<std::vector<std::uint8_t>> value);

// Debug forms of the events that are only logged.
std::string debug_string(const libp2p::kad::KademliaEvent& event);
std::string debug_string(const libp2p::identify::Behaviour::Event& event);

}  // namespace p2p_transport::detail
