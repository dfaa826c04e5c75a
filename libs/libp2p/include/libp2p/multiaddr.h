#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libp2p/peer_id.h"
#include "platform/result.h"

// Self-describing network addresses in their text ("/ip4/1.2.3.4/tcp/80") and binary
// (varint code, value, ...) forms. Only the protocols this system uses are known; any other
// code or name is refused.
namespace libp2p {

enum class ProtocolCode : std::uint32_t {
  Ip4 = 4,
  Tcp = 6,
  Ip6 = 41,
  Dns = 53,
  Dns4 = 54,
  Dns6 = 55,
  P2pCircuit = 290,
  P2p = 421,
  Ws = 477,
  Wss = 478,
};

struct MultiaddrError {
  enum class Kind {
    InvalidMultiaddr,     // text not starting with "/", or a protocol without its value
    UnknownProtocolName,  // detail: the name
    UnknownProtocolCode,  // detail: the code
    InvalidValue,         // detail: protocol name and the offending value
    Truncated,            // binary form ends inside a component
    InvalidVarint,        // binary form holds a malformed varint
  };
  Kind kind;
  std::string detail;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const MultiaddrError&, const MultiaddrError&) = default;
};

// One component: the protocol and its value in binary form (empty for protocols without one).
class Protocol {
 public:
  static Protocol ip4(const std::array<std::uint8_t, 4>& address);
  static Protocol ip6(const std::array<std::uint8_t, 16>& address);
  static Protocol tcp(std::uint16_t port);
  static Protocol dns(std::string_view name);
  static Protocol dns4(std::string_view name);
  static Protocol dns6(std::string_view name);
  static Protocol p2p(const PeerId& peer);
  static Protocol p2p_circuit();
  static Protocol ws();
  static Protocol wss();

  [[nodiscard]] ProtocolCode code() const { return code_; }
  [[nodiscard]] std::string_view name() const;
  // The value in binary form: 4 or 16 address bytes, a big-endian port, name or peer id bytes.
  [[nodiscard]] const std::vector<std::uint8_t>& value() const { return value_; }
  // The value as written in text form; empty for protocols without a value.
  [[nodiscard]] std::string value_text() const;

  // Typed views; empty when the protocol is not of that kind.
  [[nodiscard]] std::optional<std::uint16_t> port() const;
  [[nodiscard]] std::optional<PeerId> peer_id() const;

  friend bool operator==(const Protocol&, const Protocol&) = default;

 private:
  friend class Multiaddr;
  Protocol(ProtocolCode code, std::vector<std::uint8_t> value) : code_(code), value_(std::move(value)) {}
  ProtocolCode code_;
  std::vector<std::uint8_t> value_;
};

class Multiaddr {
 public:
  Multiaddr() = default;
  explicit Multiaddr(std::vector<Protocol> protocols) : protocols_(std::move(protocols)) {}

  static platform::Result<Multiaddr, MultiaddrError> from_string(std::string_view text);
  static platform::Result<Multiaddr, MultiaddrError> from_bytes(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;

  [[nodiscard]] const std::vector<Protocol>& protocols() const { return protocols_; }
  [[nodiscard]] bool empty() const { return protocols_.empty(); }
  void push(Protocol protocol) { protocols_.push_back(std::move(protocol)); }
  // Removes and returns the last component.
  std::optional<Protocol> pop();

  friend bool operator==(const Multiaddr&, const Multiaddr&) = default;

 private:
  std::vector<Protocol> protocols_;
};

}  // namespace libp2p

template <>
struct fmt::formatter<libp2p::Multiaddr> : fmt::formatter<std::string_view> {
  auto format(const libp2p::Multiaddr& address, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(address.to_string(), ctx);
  }
};
