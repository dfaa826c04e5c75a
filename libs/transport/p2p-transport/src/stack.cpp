#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "build_info/build_info.h"
#include "p2p_transport/utils.h"

namespace p2p_transport::utils {

namespace {

// 9999-12-31T23:59:59Z: the last instant with a four-digit year.
constexpr std::uint64_t kLastRfc3339Second = 253402300799;

}  // namespace

platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type) {
  return build_agent_version_label(peer_type, build_info::BuildInfo());
}

platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type, const build_info::BuildInfo& facts) {
  if (facts.timestamp > kLastRfc3339Second) return platform::fail(platform::Error("Invalid build timestamp"));
  // In seconds, not the nanosecond time points of the RFC 3339 helpers: those end in 2262.
  using namespace std::chrono;
  const sys_seconds at{seconds(static_cast<std::int64_t>(facts.timestamp))};
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{at - day};
  const auto date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  return fmt::format("p2p-transport/{}/{} (os: {}; arch: {}; commit: {}; ts: {}; date: {})", to_string(peer_type),
                     "0.1.0", facts.os, facts.arch, facts.commit, facts.timestamp, date);
}

libp2p::Multiaddr determine_ws_multiaddr(const libp2p::Multiaddr& address, const WSSConfig& wss) {
  auto protocols = address.protocols();
  std::optional<libp2p::Protocol> peer;
  if (!protocols.empty() && protocols.back().code() == libp2p::ProtocolCode::P2p) {
    peer = std::move(protocols.back());
    protocols.pop_back();
  }
  const auto wanted = wss.is_enabled() ? libp2p::Protocol::wss() : libp2p::Protocol::ws();
  const auto unwanted = wss.is_enabled() ? libp2p::Protocol::ws() : libp2p::Protocol::wss();
  if (auto it = std::ranges::find(protocols, unwanted); it != protocols.end()) {
    *it = wanted;
  } else if (std::ranges::find(protocols, wanted) == protocols.end()) {
    protocols.push_back(wanted);
  }
  if (peer) protocols.push_back(std::move(*peer));
  return libp2p::Multiaddr(std::move(protocols));
}

}  // namespace p2p_transport::utils
