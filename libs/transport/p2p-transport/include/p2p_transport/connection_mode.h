#pragma once

#include <optional>
#include <string>
#include <utility>

namespace p2p_transport {

// How the transport takes part in the network: a dialer listens on nothing and runs Kademlia as a
// client; a direct peer listens on its address and serves Kademlia.
class ConnectionMode {
 public:
  enum class Kind { Dialer, Direct };

  static ConnectionMode dialer() { return ConnectionMode(Kind::Dialer, {}); }
  // The listen address is kept as given; it is parsed only when listening starts.
  static ConnectionMode direct(std::string listen_address) { return ConnectionMode(Kind::Direct, std::move(listen_address)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_direct() const { return kind_ == Kind::Direct; }
  // The listen address of a direct peer; empty for a dialer.
  [[nodiscard]] std::optional<std::string> listen_address() const {
    if (kind_ == Kind::Direct) return listen_address_;
    return std::nullopt;
  }

  friend bool operator==(const ConnectionMode&, const ConnectionMode&) = default;

 private:
  ConnectionMode(Kind kind, std::string listen_address) : kind_(kind), listen_address_(std::move(listen_address)) {}
  Kind kind_;
  std::string listen_address_;
};

}  // namespace p2p_transport
