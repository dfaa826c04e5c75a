/*
 * Turns addresses written by people into libp2p multiaddresses and answers questions about
 * existing ones. Parsing tries a ready multiaddress first, then an IP socket address, then a
 * domain name with a port; each form is first rewritten as multiaddress text, which the libp2p
 * parser then checks. The remaining helpers add, strip or find a peer id and judge whether an
 * address is worth giving to others.
 */
#include "p2p_transport/utils.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "platform/tracing.h"

namespace p2p_transport::utils {

namespace {

constexpr const char* kTarget = "p2p_transport::utils";

}  // namespace

// Returns the reason for a refusal, or nothing if the name is acceptable. One trailing dot is
// allowed and does not count towards the length, so "example.com." passes while "." is empty.
std::optional<std::string> check_domain_name(std::string_view name) {
  if (name.empty()) return "empty domain name";
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return "empty domain name";
  if (name.size() > 253) return "domain name longer than 253 characters";
  std::size_t start = 0;
  // Runs while start equals the size as well, so that an empty last label is seen: "a.." loses one
  // dot, and the second round starts at 2, finds an empty label and refuses the name.
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const auto label = name.substr(start, end - start);
    if (label.empty()) return "empty label in domain name";
    if (label.size() > 63) return "label longer than 63 characters in domain name";
    if (label.front() == '-' || label.back() == '-') return fmt::format("label '{}' starts or ends with '-'", label);
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) {
        // char may be signed, so bytes from 0x80 up would compare as negative numbers. Bytes that
        // can't be printed are shown in hex, for example 0xc3.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f ? fmt::format("invalid character '{}' in domain name", c)
                                     : fmt::format("invalid byte 0x{:02x} in domain name", u);
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

platform::Result<std::string, std::string> socket_address_to_multiaddr_text(std::string_view text) {
  const std::string error = "invalid socket address syntax";
  std::string_view host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The size test comes before the index, so text that ends at the bracket is not read past its
    // end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return platform::fail(error);
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return platform::fail(error);
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  std::uint16_t port = 0;
  const char* end = port_text.data() + port_text.size();
  auto [ptr, ec] = std::from_chars(port_text.data(), end, port);
  // The whole text must be a number that fits 16 bits: "80x" stops early, 65536 is out of range
  // and "+80" does not parse. Port 0 passes.
  if (port_text.empty() || ec != std::errc() || ptr != end) return platform::fail(error);

  // inet_pton needs a terminated string, which a string_view does not guarantee.
  const std::string host_copy(host);
  std::array<std::uint8_t, 16> address{};
  char printed[INET6_ADDRSTRLEN] = {};
  const int family = v6 ? AF_INET6 : AF_INET;
  if (inet_pton(family, host_copy.c_str(), address.data()) != 1) return platform::fail(error);
  // Printing the parsed bytes again gives one standard spelling, so 0:0:0:0:0:0:0:1 comes out as
  // ::1.
  if (inet_ntop(family, address.data(), printed, sizeof printed) == nullptr) return platform::fail(error);
  return fmt::format("/{}/{}/tcp/{}", v6 ? "ip6" : "ip4", printed, port);
}

platform::Result<libp2p::Multiaddr, P2PError> parse_multiaddr(std::string_view address,
                                                              const std::optional<libp2p::PeerId>& peer_id) {
  std::string text;
  if (!address.empty() && address.front() == '/') {
    text = std::string(address);
  } else if (auto socket = socket_address_to_multiaddr_text(address)) {
    text = std::move(*socket);
  } else {
    auto expected_format = P2PError::address_parsing_error(
        fmt::format("{} doesn't have the expected address format: [ip_address|domain_name]:port", address));
    const auto colon = address.find(':');
    const auto host = address.substr(0, colon);
    // Checked before the missing port, so a bad name is reported as such. A good name without a
    // colon, like "localhost", gets the expected-format error.
    if (auto refused = check_domain_name(host)) {
      return platform::fail(P2PError::address_parsing_error(
          fmt::format("failed to parse '{}' as socket address or DNS domain name with error '{}', '{}'", address,
                      socket.error(), *refused)));
    }
    if (colon == std::string_view::npos) return platform::fail(std::move(expected_format));
    // The port is checked by the multiaddress parser below; parts after a second ':' are dropped.
    auto rest = address.substr(colon + 1);
    const auto port = rest.substr(0, rest.find(':'));
    // "node.example:9000" becomes "/dns/node.example/tcp/9000".
    text = fmt::format("/dns/{}/tcp/{}", host, port);
  }
  if (peer_id) return add_peer_id(text, *peer_id);
  auto parsed = libp2p::Multiaddr::from_string(text);
  if (!parsed) {
    return platform::fail(P2PError::multiaddr_parsing_error(
        fmt::format("failed to parse given multiaddress string '{}' with error '{}'", text, parsed.error().to_string())));
  }
  return std::move(*parsed);
}

platform::Result<libp2p::Multiaddr, P2PError> add_peer_id(std::string_view address, const libp2p::PeerId& peer_id) {
  std::string text(address);
  // An address that already names a peer is kept as it is, whichever id it holds; the given id is
  // then only logged.
  if (text.find("/p2p/") != std::string::npos) {
    TAVRIX_WARN(kTarget, "multiaddr {} already contains peer id: {}", text, peer_id.to_base58());
  } else {
    text += "/p2p/" + peer_id.to_base58();
  }
  auto parsed = libp2p::Multiaddr::from_string(text);
  if (!parsed) {
    return platform::fail(P2PError::multiaddr_parsing_error(fmt::format(
        "failed to add peer id to multiaddress string '{}' with error '{}'", address, parsed.error().to_string())));
  }
  return std::move(*parsed);
}

// Strips a peer id only from the end; one in the middle, such as a relay's, stays.
libp2p::Multiaddr remove_peer_id(libp2p::Multiaddr address) {
  if (!address.empty() && address.protocols().back().code() == libp2p::ProtocolCode::P2p) address.pop();
  return address;
}

bool is_reachable_address(const libp2p::Multiaddr& address) {
  using libp2p::ProtocolCode;
  bool seen_ip = false;
  for (const auto& component : address.protocols()) {
    const auto& value = component.value();
    const bool all_zero = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    switch (component.code()) {
      case ProtocolCode::Ip4:
      case ProtocolCode::Ip6:
        if (all_zero) return false;
        seen_ip = true;
        break;
      case ProtocolCode::Tcp:
        if (component.port() == 0) return false;
        break;
      case ProtocolCode::P2pCircuit:
        return false;
      case ProtocolCode::Wss:
        if (seen_ip) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Returns the first peer id in the address if it holds several, whereas remove_peer_id looks at
// the last component.
platform::Result<libp2p::PeerId> try_from_multiaddr(const libp2p::Multiaddr& address) {
  for (const auto& component : address.protocols()) {
    if (auto peer = component.peer_id()) return std::move(*peer);
  }
  return platform::fail(platform::Error::format("no peer id in multiaddr {}", address.to_string()));
}

}  // namespace p2p_transport::utils
