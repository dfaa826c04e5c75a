#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libp2p/keys.h"
#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "libp2p/swarm.h"
#include "platform/error.h"
#include "platform/notifier.h"
#include "platform/result.h"

// Identify: each side tells the other its key, protocols, listen addresses and
// the address it sees the other at. Asked at once on every connection and
// again every interval; pushes from the peer are taken, our own changes are
// not pushed.
namespace libp2p::identify {

inline constexpr std::string_view kProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kPushProtocol = "/ipfs/id/push/1.0.0";
// Largest identify message we read (a signed peer record fits well within).
inline constexpr std::size_t kMaxMessageSize = 8192;

struct Config {
  std::string protocol_version;
  std::string agent_version;
  std::chrono::steady_clock::duration interval = std::chrono::seconds(300);
  // Bounds one exchange.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60);
  // Peers whose listen addresses are kept for dials, least recently seen first out.
  std::size_t cache_size = 100;
  std::size_t event_capacity = 64;
};

// One identify message; every field may be missing in a push.
struct Message {
  std::optional<std::vector<std::uint8_t>> public_key;  // protobuf PublicKey
  std::vector<Multiaddr> listen_addrs;
  std::vector<std::string> protocols;
  std::optional<Multiaddr> observed_addr;
  std::optional<std::string> protocol_version;
  std::optional<std::string> agent_version;
};

std::vector<std::uint8_t> encode_message(const Message &message);
// Addresses that do not parse are skipped, as the peer may know transports we
// do not.
platform::Result<Message> decode_message(std::span<const std::uint8_t> bytes);

struct Info {
  PublicKey public_key;
  std::string protocol_version;
  std::string agent_version;
  std::vector<Multiaddr> listen_addrs;
  std::vector<std::string> protocols;
  std::optional<Multiaddr> observed_addr;
};

struct Received {
  PeerId peer;
  ConnectionId connection;
  Info info;
};
struct Sent {
  PeerId peer;
  ConnectionId connection;
};
struct Error {
  PeerId peer;
  ConnectionId connection;
  std::string error;
};

class Behaviour {
 public:
  using Event = std::variant<Received, Sent, Error>;

  Behaviour(std::shared_ptr<Swarm> swarm, Config config);
  ~Behaviour();
  // Stops, drops the events not taken and waits until every task of the behaviour has ended.
  // Tasks on a connection end with it, so the swarm is shut down first.
  boost::asio::awaitable<void> join();
  Behaviour(const Behaviour &) = delete;
  Behaviour &operator=(const Behaviour &) = delete;

  // The cached listen addresses of `peer` (also offered to the swarm's dials).
  [[nodiscard]] std::vector<Multiaddr> cached_addresses(const PeerId &peer) const;

  void on_swarm_event(const SwarmEvent &event);
  std::optional<Event> poll();
  void set_notifier(platform::Notifier notifier);

 private:
  void close();

 public:

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace libp2p::identify
