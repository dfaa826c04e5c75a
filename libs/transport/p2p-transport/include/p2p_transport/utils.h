#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libp2p/keys.h"
#include "libp2p/multiaddr.h"
#include "libp2p/upgrader.h"
#include "libp2p/peer_id.h"
#include "p2p_transport/p2p_error.h"
#include "p2p_transport/p2p_peer_type.h"
#include "p2p_transport/wss_config.h"
#include "platform/error.h"
#include "platform/result.h"

namespace build_info {
struct BuildInfo;
}

// Turning configured address texts into multiaddresses, and judging multiaddresses.
namespace p2p_transport::utils {

// Accepts a multiaddress text ("/ip4/1.2.3.4/tcp/80"), an IP socket address ("1.2.3.4:80",
// "[::1]:80") or a host name and port ("example.com:80"); with a peer id, it is appended unless
// the text already names one.
platform::Result<libp2p::Multiaddr, P2PError> parse_multiaddr(std::string_view address,
                                                              const std::optional<libp2p::PeerId>& peer_id = std::nullopt);

// Appends "/p2p/<peer>" to the text unless it already holds "/p2p/" (then a WARN is logged and
// the text is kept), and parses the result.
platform::Result<libp2p::Multiaddr, P2PError> add_peer_id(std::string_view address, const libp2p::PeerId& peer_id);

// Drops a trailing p2p component; a p2p component elsewhere stays.
libp2p::Multiaddr remove_peer_id(libp2p::Multiaddr address);

// Worth announcing or storing: no unspecified IP, no tcp port 0, no relay, no wss after an IP.
bool is_reachable_address(const libp2p::Multiaddr& address);

// The peer id of the first p2p component; fails with "no peer id in multiaddr <address>".
platform::Result<libp2p::PeerId> try_from_multiaddr(const libp2p::Multiaddr& address);

// Syntax check of a host name: dot-separated labels of letters, digits, '-' and '_', each 1 to 63
// characters and not starting or ending with '-', at most 253 characters, one trailing dot
// allowed. Returns the reason when the name is refused.
std::optional<std::string> check_domain_name(std::string_view name);

// An IPv4 socket address "a.b.c.d:port" or an IPv6 one "[addr]:port", written back as a
// multiaddress text "/ip4/../tcp/.." or "/ip6/../tcp/..". Fails with "invalid socket address syntax".
platform::Result<std::string, std::string> socket_address_to_multiaddr_text(std::string_view text);

// A WebSocket TLS file that could not be read; carries the system's text, never file contents.
class TLSCertificateFileError {
 public:
  enum class Kind { CannotReadCertificate };

  static TLSCertificateFileError cannot_read_certificate(std::string text) {
    return TLSCertificateFileError(Kind::CannotReadCertificate, std::move(text));
  }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  // "cannot read WSS TLS certificate file: <text>"
  [[nodiscard]] std::string to_string() const;
  // "CannotReadCertificate(<text>)"
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const TLSCertificateFileError&, const TLSCertificateFileError&) = default;

 private:
  TLSCertificateFileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The node's transport: TCP, and WebSocket (/ws, and /wss when `wss` carries TLS files) over a
// second TCP, both resolving names with the system's resolver; every connection upgraded with
// multistream-select, Noise under `keypair` and Yamux, within 5 s from dial to upgrade. Addresses
// ending in /ws or /wss (before an optional /p2p) go to WebSocket, other TCP addresses to TCP.
// The TLS files are read here, whole: the key as DER, then each certificate as DER in order.
platform::Result<std::shared_ptr<libp2p::UpgradedTransport>> build_non_wasm_transport(libp2p::Keypair keypair,
                                                                                      WSSConfig wss);

// The identify agent version: "p2p-transport/<node|client>/0.1.0 (os: ..; arch: ..; commit: ..;
// ts: ..; date: <RFC 3339 with +00:00>)" from this build's facts. Fails with "Invalid build
// timestamp" past 9999-12-31T23:59:59, which four-digit RFC 3339 years cannot write.
platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type);
platform::Result<std::string> build_agent_version_label(P2pPeerType peer_type, const build_info::BuildInfo& facts);

// The WebSocket listen address for `address`: /wss with TLS files, /ws without. The other
// WebSocket component, when present, is replaced at its first occurrence; otherwise the wanted one
// is appended. A trailing peer id stays last.
libp2p::Multiaddr determine_ws_multiaddr(const libp2p::Multiaddr& address, const WSSConfig& wss);

}  // namespace p2p_transport::utils
