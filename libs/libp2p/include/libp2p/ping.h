#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libp2p/swarm.h"
#include "platform/notifier.h"
#include "platform/result.h"

// Liveness of each connection: 32 random bytes echoed by the peer, again and
// again on one stream. A failed ping is reported and nothing else: the
// connection stays.
namespace libp2p::ping {

inline constexpr std::string_view kProtocol = "/ipfs/ping/1.0.0";
inline constexpr std::size_t kPayloadSize = 32;

struct Config {
  std::chrono::steady_clock::duration interval = std::chrono::seconds(30);
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(20);
  std::size_t event_capacity = 64;
};

struct Failure {
  enum class Kind {
    Timeout,      // no echo within the time-out
    Unsupported,  // the peer does not speak ping; it is not asked again
    Other,        // the stream failed or the echo differed; detail says how
  };
  Kind kind;
  std::string detail;
  friend bool operator==(const Failure &, const Failure &) = default;
};

struct Event {
  PeerId peer;
  ConnectionId connection;
  platform::Result<std::chrono::steady_clock::duration, Failure> result;  // the round-trip time
};

class Behaviour {
 public:
  using Event = ping::Event;

  Behaviour(std::shared_ptr<Swarm> swarm, Config config = {});
  ~Behaviour();
  // Stops, drops the events not taken and waits until every task of the behaviour has ended.
  // Tasks on a connection end with it, so the swarm is shut down first.
  boost::asio::awaitable<void> join();
  Behaviour(const Behaviour &) = delete;
  Behaviour &operator=(const Behaviour &) = delete;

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

}  // namespace libp2p::ping
