/*
 * Builds the pieces a swarm needs below its behaviour: the TCP and WebSocket transport, the agent
 * version label and the WebSocket form of a listen address. The WSS configuration steers two of
 * them, as it supplies the TLS files for the transport and decides between ws and wss in the
 * address. Both have to be given the same configuration, or the address would promise a protocol
 * the transport does not serve. TLS files are read whole into memory while the transport is built,
 * so an unreadable one fails the build.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "build_info/build_info.h"
#include "libp2p/transport.h"
#include "libp2p/websocket.h"
#include "p2p_transport/utils.h"

namespace p2p_transport::utils {

namespace {

// 9999-12-31T23:59:59Z: the last instant with a four-digit year.
constexpr std::uint64_t kLastRfc3339Second = 253402300799;

// The whole file, or the system's text for why it cannot be read.
platform::Result<std::vector<std::uint8_t>, TLSCertificateFileError> read_whole_file(const std::string& path) {
  // errno is read when the lambda is called, not when it is defined.
  auto fail = [] { return platform::fail(TLSCertificateFileError::cannot_read_certificate(std::strerror(errno))); };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail();
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[16 * 1024];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means the end or an error, which ferror tells apart below. A 40 KiB file comes
    // in as 16, 16 and 8 KiB; one of exactly 16 KiB needs a second read that returns 0.
    if (n < sizeof chunk) break;
  }
  // The buffer may have held key bytes.
  sodium_memzero(chunk, sizeof chunk);
  if (std::ferror(file.get())) return fail();
  return bytes;
}

}  // namespace

std::string TLSCertificateFileError::to_string() const {
  return fmt::format("cannot read WSS TLS certificate file: {}", text_);
}

std::string TLSCertificateFileError::debug_string() const { return fmt::format("CannotReadCertificate({})", text_); }

platform::Result<std::shared_ptr<libp2p::UpgradedTransport>> build_non_wasm_transport(libp2p::Keypair keypair,
                                                                                      WSSConfig wss) {
  // Both instances resolve names through getaddrinfo, which reads the system's resolver
  // configuration itself on each lookup: there is no configuration step here that can fail.
  const libp2p::TcpConfig tcp{.nodelay = true, .port_reuse = true};
  libp2p::websocket::Config ws_config{.tcp = tcp, .tls = std::nullopt};
  // Without files tls stays empty, and the WebSocket transport is built without a certificate.
  if (const auto& files = wss.files()) {
    auto key = read_whole_file(files->private_key_file);
    if (!key) return platform::fail(platform::Error(key.error().to_string()));
    // The bytes are handed on as DER just as they were read; there is no conversion from PEM here.
    libp2p::websocket::TlsServerConfig tls{.private_key_der = std::move(*key), .certificate_chain_der = {}};
    // The chain keeps the order of the configured files, and the first one that cannot be read
    // ends the build.
    for (const auto& path : files->certificate_files) {
      auto certificate = read_whole_file(path);
      if (!certificate) return platform::fail(platform::Error(certificate.error().to_string()));
      tls.certificate_chain_der.push_back(std::move(*certificate));
    }
    ws_config.tls = std::move(tls);
  }
  auto websocket = libp2p::websocket::make_transport(std::move(ws_config));
  if (!websocket) return platform::fail(platform::Error(websocket.error().detail));
  // WebSocket first: it takes only addresses ending in /ws or /wss, TCP the rest.
  auto raw = libp2p::make_choice_transport({std::move(*websocket), libp2p::make_tcp_transport(tcp)});
  libp2p::UpgraderConfig upgrade;
  upgrade.timeout = std::chrono::seconds(5);
  return std::make_shared<libp2p::UpgradedTransport>(std::move(raw), std::move(keypair), std::move(upgrade));
}

// Uses the facts of the running build; the overload below takes them as an argument, so a label
// can be made for any given facts.
platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type) {
  return build_agent_version_label(peer_type, build_info::BuildInfo());
}

platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type, const build_info::BuildInfo& facts) {
  // Checked before the cast to a signed number below, so every accepted timestamp fits and its
  // year has at most four digits.
  if (facts.timestamp > kLastRfc3339Second) return platform::fail(platform::Error("Invalid build timestamp"));
  // In seconds, not the nanosecond time points of the RFC 3339 helpers: those end in 2262.
  using namespace std::chrono;
  // The day is split off first and the remainder becomes the time of day. A timestamp of 86461 is
  // one day and 61 seconds, which gives 1970-01-02T00:01:01+00:00.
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

// Gives the address the WebSocket protocol that fits the configuration and keeps a trailing peer
// id last. With WSS enabled, tcp/80/ws/p2p/X becomes tcp/80/wss/p2p/X.
libp2p::Multiaddr determine_ws_multiaddr(const libp2p::Multiaddr& address, const WSSConfig& wss) {
  auto protocols = address.protocols();
  std::optional<libp2p::Protocol> peer;
  // The peer id is set aside so that an appended ws or wss lands before it.
  if (!protocols.empty() && protocols.back().code() == libp2p::ProtocolCode::P2p) {
    peer = std::move(protocols.back());
    protocols.pop_back();
  }
  const auto wanted = wss.is_enabled() ? libp2p::Protocol::wss() : libp2p::Protocol::ws();
  const auto unwanted = wss.is_enabled() ? libp2p::Protocol::ws() : libp2p::Protocol::wss();
  // The wrong variant is replaced where it stands, the right one is left alone, and only an
  // address with neither gets one appended.
  if (auto it = std::ranges::find(protocols, unwanted); it != protocols.end()) {
    *it = wanted;
  } else if (std::ranges::find(protocols, wanted) == protocols.end()) {
    protocols.push_back(wanted);
  }
  if (peer) protocols.push_back(std::move(*peer));
  return libp2p::Multiaddr(std::move(protocols));
}

}  // namespace p2p_transport::utils
