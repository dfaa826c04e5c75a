#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace p2p_transport {

// The files of a TLS-serving WebSocket listener; read once, when the swarm is built.
struct TLSCertificateFiles {
  std::vector<std::string> certificate_files;  // the chain, the node's own certificate first (DER)
  std::string private_key_file;                // DER

  friend bool operator==(const TLSCertificateFiles&, const TLSCertificateFiles&) = default;
};

// Whether the WebSocket listener serves TLS. Default: plain WebSocket.
class WSSConfig {
 public:
  WSSConfig() = default;
  static WSSConfig disabled() { return WSSConfig(); }
  static WSSConfig enabled(TLSCertificateFiles files) { return WSSConfig(std::move(files)); }

  [[nodiscard]] bool is_enabled() const { return files_.has_value(); }
  [[nodiscard]] const std::optional<TLSCertificateFiles>& files() const { return files_; }

  friend bool operator==(const WSSConfig&, const WSSConfig&) = default;

 private:
  explicit WSSConfig(TLSCertificateFiles files) : files_(std::move(files)) {}
  std::optional<TLSCertificateFiles> files_;
};

}  // namespace p2p_transport
