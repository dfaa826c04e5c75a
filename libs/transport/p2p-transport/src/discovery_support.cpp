/*
 * Builds the tracing spans and log texts of the discovery handlers, and holds two small algorithms
 * they share: an unbiased random index and a tolerant UTF-8 conversion. The functions keep no
 * state. The debug forms work by visiting an event variant, with Kademlia query results nested
 * inside the progress event and formatted by their own visitor. Keys are printed as hex and peers
 * by id, so binary data does not reach the log raw.
 */
#include "discovery_support.h"

#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"

namespace p2p_transport::detail {

platform::tracing::SpanRef discovery_span(const P2PTransport& transport, std::string name,
                                          const std::function<std::vector<platform::tracing::Field>()>& fields) {
  // With INFO off the result is a null span, and neither the transport's diagnostic text nor the
  // `fields` callback is evaluated.
  if (!platform::tracing::enabled(platform::tracing::Level::Info)) return nullptr;
  std::vector<platform::tracing::Field> all{platform::tracing::field("self", transport.diagnostic())};
  // The callback may be left out; an empty std::function must not be called, as that throws.
  if (fields) {
    auto more = fields();
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return platform::tracing::make_span(std::move(name), std::move(all));
}

std::size_t uniform_index(const RandomSource& random, std::size_t n) {
  // Example for n = 10: the largest 64-bit value ends in 5, so kMax % 10 is 5 and the limit is
  // kMax - 5. The six draws from there up are thrown away, and each remainder 0 to 9 is left with
  // equally many draws. n = 0 would divide by zero.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Draws at or above the largest multiple of n would favour the low indices.
  const std::uint64_t limit = kMax - kMax % n;
  // At least half of the 64-bit range is accepted for any n, so an even source needs few rounds. A
  // source that keeps returning the maximum value would never leave the loop.
  for (;;) {
    const std::uint64_t draw = random();
    if (draw < limit) return static_cast<std::size_t>(draw % n);
  }
}

// Copies valid sequences and replaces broken ones, deciding by the lead byte how many bytes must
// follow. Example: E2 82 41 starts a three-byte sequence, 82 fits but 41 does not, so E2 82
// becomes one U+FFFD and 41 is read afresh as "A".
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and leads
    // above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // Some leads narrow the second byte: after E0 and F0 a lower one would be an overlong form,
      // after ED a higher one would encode a surrogate, and after F4 a higher one would exceed
      // U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte or an impossible lead is replaced alone, so C0 AF gives two
      // replacement characters.
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest prefix that can still start a valid sequence is replaced as one.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const std::uint8_t b = bytes[i + taken];
      const std::uint8_t lo = taken == 1 ? low : 0x80;
      const std::uint8_t hi = taken == 1 ? high : 0xBF;
      if (b < lo || b > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      out += kReplacement;
    }
    // The byte that broke the sequence is not counted, so it is examined next as a possible lead.
    // `taken` is at least 1, which keeps the loop moving.
    i += taken;
  }
  return out;
}

std::string query_id_debug(libp2p::kad::QueryId id) { return fmt::format("QueryId({})", id); }

platform::Clock::Duration query_retry_delay(std::uint64_t retries, std::uint32_t time_scale) {
  return retry_delay(kQueryRetryStep, retries, time_scale);
}

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Two digits per byte, zero-padded, so 0A FF gives "0aff" and the byte borders stay readable.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string peers_debug(const std::vector<libp2p::PeerId>& peers) {
  return fmt::format("[{}]", fmt::join(peers, ", "));
}

std::string peers_debug(const std::vector<libp2p::kad::KadPeer>& peers) {
  std::vector<std::string> ids;
  ids.reserve(peers.size());
  for (const auto& p : peers) ids.push_back(p.id.to_base58());
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

// The final else accepts only BootstrapTimeout, by static_assert, so a new result type stops the
// build until it gets a branch here. Doubled braces in the formats print as single ones.
std::string result_debug(const libp2p::kad::QueryResult& result) {
  namespace kad = libp2p::kad;
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, kad::GetClosestPeersOk>) {
          return fmt::format("GetClosestPeers(Ok {{ key: {}, peers: {} }})", hex(r.key), peers_debug(r.peers));
        } else if constexpr (std::is_same_v<R, kad::GetClosestPeersTimeout>) {
          return fmt::format("GetClosestPeers(Timeout {{ key: {}, peers: {} }})", hex(r.key), peers_debug(r.peers));
        } else if constexpr (std::is_same_v<R, kad::ProvidersFound>) {
          return fmt::format("GetProviders(FoundProviders {{ key: {}, providers: {} }})", hex(r.key),
                             peers_debug(r.providers));
        } else if constexpr (std::is_same_v<R, kad::NoMoreProviders>) {
          return fmt::format("GetProviders(FinishedWithNoAdditionalRecord {{ closest_peers: {} }})",
                             peers_debug(r.closest_peers));
        } else if constexpr (std::is_same_v<R, kad::GetProvidersTimeout>) {
          return fmt::format("GetProviders(Timeout {{ key: {}, closest_peers: {} }})", hex(r.key),
                             peers_debug(r.closest_peers));
        } else if constexpr (std::is_same_v<R, kad::StartProvidingOk>) {
          return fmt::format("StartProviding(Ok {{ key: {} }})", hex(r.key));
        } else if constexpr (std::is_same_v<R, kad::StartProvidingTimeout>) {
          return fmt::format("StartProviding(Timeout {{ key: {} }})", hex(r.key));
        } else if constexpr (std::is_same_v<R, kad::RepublishProviderOk>) {
          return fmt::format("RepublishProvider(Ok {{ key: {} }})", hex(r.key));
        } else if constexpr (std::is_same_v<R, kad::RepublishProviderTimeout>) {
          return fmt::format("RepublishProvider(Timeout {{ key: {} }})", hex(r.key));
        } else if constexpr (std::is_same_v<R, kad::BootstrapOk>) {
          return fmt::format("Bootstrap(Ok {{ peer: {}, num_remaining: {} }})", r.peer, r.num_remaining);
        } else {
          static_assert(std::is_same_v<R, kad::BootstrapTimeout>);
          return fmt::format("Bootstrap(Timeout {{ peer: {}, num_remaining: {} }})", r.peer, r.num_remaining);
        }
      },
      result);
}

std::string_view message_type_name(libp2p::kad::MessageType type) {
  using T = libp2p::kad::MessageType;
  // The logged names differ from the enumerators in places, such as PutValue to "PutRecord". There
  // is no default case, so a compiler can warn about an unhandled enumerator; the return below
  // catches values outside the enum.
  switch (type) {
    case T::PutValue: return "PutRecord";
    case T::GetValue: return "GetRecord";
    case T::AddProvider: return "AddProvider";
    case T::GetProviders: return "GetProvider";
    case T::FindNode: return "FindNode";
    case T::Ping: return "Ping";
  }
  return "Unknown";
}

}  // namespace

// Formats the event's outer fields here and leaves a query's result to result_debug. As there, the
// static_assert forces a branch for each new event type.
std::string debug_string(const libp2p::kad::KademliaEvent& event) {
  namespace kad = libp2p::kad;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, kad::OutboundQueryProgressed>) {
          return fmt::format(
              "OutboundQueryProgressed {{ id: {}, result: {}, stats: QueryStats {{ requests: {}, success: {}, "
              "failure: {} }}, step: ProgressStep {{ count: {}, last: {} }} }}",
              query_id_debug(e.id), result_debug(e.result), e.stats.requests, e.stats.successes, e.stats.failures,
              e.step.count, e.step.last);
        } else if constexpr (std::is_same_v<E, kad::RoutingUpdated>) {
          return fmt::format("RoutingUpdated {{ peer: {}, is_new_peer: {}, addresses: [{}] }}", e.peer, e.is_new_peer,
                             fmt::join(e.addresses, ", "));
        } else if constexpr (std::is_same_v<E, kad::UnroutablePeer>) {
          return fmt::format("UnroutablePeer {{ peer: {} }}", e.peer);
        } else {
          static_assert(std::is_same_v<E, kad::InboundRequest>);
          return fmt::format("InboundRequest {{ peer: {}, request: {} }}", e.peer, message_type_name(e.type));
        }
      },
      event);
}

// From a received report only the agent version is logged, not the protocol list. It is text
// chosen by the remote peer, so it is set in quotes to mark where it begins and ends.
std::string debug_string(const libp2p::identify::Behaviour::Event& event) {
  namespace identify = libp2p::identify;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, identify::Received>) {
          return fmt::format("Received {{ connection_id: ConnectionId({}), peer_id: {}, agent_version: {} }}",
                             e.connection, e.peer, basic_types::quoted(e.info.agent_version));
        } else if constexpr (std::is_same_v<E, identify::Sent>) {
          return fmt::format("Sent {{ connection_id: ConnectionId({}), peer_id: {} }}", e.connection, e.peer);
        } else {
          static_assert(std::is_same_v<E, identify::Error>);
          return fmt::format("Error {{ connection_id: ConnectionId({}), peer_id: {}, error: {} }}", e.connection,
                             e.peer, basic_types::quoted(e.error));
        }
      },
      event);
}

}  // namespace p2p_transport::detail
