// The behaviours beside the swarm, fed by a peer over a real connection: Kademlia (the peer's
// requests, and its answers to our provider and closest-peer queries), identify (its answer and
// its push), ping (its echo, and the payloads we echo) and request-response with the discovery
// codec (its request, and its answer to ours). The first byte picks what the peer does, the second
// the size of its writes; the rest is what it writes on the one stream of that protocol.
//
// The peer is this program's own libp2p stack on the other end of an in-memory connection, so the
// input reaches the behaviours through Noise and Yamux as a peer's bytes do. Randomness is fixed
// and time is virtual: a run ends once nothing is left to do, after a few jumps to the next timer.
// Identify never reports a key other than the connection's.

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fixed_randomness.h"
#include "fuzz_support.h"
#include "libp2p/identify.h"
#include "libp2p/kad.h"
#include "libp2p/ping.h"
#include "libp2p/request_response.h"
#include "libp2p/swarm.h"
#include "libp2p/upgrader.h"
#include "libp2p/varint.h"
#include "memory_pipe.h"
#include "p2p_transport/discover_message_codec.h"
#include "platform/clock.h"

namespace tavrix_fuzz {
namespace {

namespace asio = boost::asio;
namespace kad = libp2p::kad;
using libp2p::Keypair;
using libp2p::Multiaddr;
using libp2p::PeerId;
using Discovery = libp2p::request_response::Behaviour<p2p_transport::DiscoverMessageCodec>;

const bool fixed_installed = install_fixed_randomness();

enum Scenario : std::uint8_t {
  kKadRequests,      // the peer opens a Kademlia stream and sends requests
  kKadProviders,     // the peer answers our GET_PROVIDERS
  kKadClosest,       // the peer answers our FIND_NODE
  kIdentifyAnswer,   // the peer answers our identify request
  kIdentifyPush,     // the peer pushes an identify message
  kPingAnswer,       // the peer answers our ping
  kPingEcho,         // the peer pings us
  kDiscoverRequest,  // the peer asks us for a value
  kDiscoverAnswer,   // the peer answers our request for a value
  kCount
};
constexpr std::array<std::size_t, 5> kWriteSizes{1, 3, 64, 4096, 1 << 20};
// Bounds a run that keeps finding work, as a ping does every interval.
constexpr int kMaxRounds = 2000;
constexpr int kMaxClockJumps = 4;
constexpr std::size_t kMaxWrites = 32;

const char* protocol_of(Scenario s) {
  switch (s) {
    case kKadRequests:
    case kKadProviders:
    case kKadClosest: return "/ipfs/kad/1.0.0";
    case kIdentifyAnswer: return "/ipfs/id/1.0.0";
    case kIdentifyPush: return "/ipfs/id/push/1.0.0";
    case kPingAnswer:
    case kPingEcho: return "/ipfs/ping/1.0.0";
    default: return "/discover-message/1";
  }
}
bool peer_opens(Scenario s) {
  return s == kKadRequests || s == kIdentifyPush || s == kPingEcho || s == kDiscoverRequest;
}

Keypair identity(std::uint8_t seed) {
  std::vector<std::uint8_t> secret(Keypair::kSecretSize, seed);
  return Keypair::from_secret(secret).value();
}
const Keypair& peer_identity() {
  static const Keypair k = identity(4);
  return k;
}
const PeerId& peer_id() {
  static const PeerId id = PeerId::from_public_key(peer_identity().public_key());
  return id;
}
const Multiaddr& peer_address() {
  static const Multiaddr a = *Multiaddr::from_string("/ip4/10.0.0.4/tcp/4001");
  return a;
}
const Multiaddr& our_address() {
  static const Multiaddr a = *Multiaddr::from_string("/ip4/10.0.0.3/tcp/5000");
  return a;
}

struct Run {
  asio::io_context io;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  Scenario scenario{};
  std::span<const std::uint8_t> bytes;
  std::size_t write_size = 1;
};

libp2p::UpgraderConfig peer_config(const Run& run) {
  libp2p::UpgraderConfig c;
  c.clock = run.clock;
  c.yamux.clock = run.clock;
  c.yamux.keep_alive_interval = {};
  return c;
}

// The peer: answers the upgrade, then writes the input on its one stream of the protocol and
// reads what comes back, and keeps the connection until ours ends it.
asio::awaitable<void> play_peer(Run& run, libp2p::StreamPtr raw) {
  auto connection = co_await libp2p::upgrade_inbound(libp2p::RawConnection{std::move(raw), peer_address(), our_address()},
                                                     peer_identity(), peer_config(run));
  if (!connection) co_return;
  const std::vector<std::string> protocols{protocol_of(run.scenario)};
  auto stream = peer_opens(run.scenario) ? co_await (*connection)->open_protocol_stream(protocols)
                                         : co_await (*connection)->accept_protocol_stream(protocols);
  if (stream) {
    auto& s = *stream->stream;
    bool ok = true;
    for (auto rest = run.bytes; ok && !rest.empty();) {
      const auto piece = rest.first(std::min(rest.size(), run.write_size));
      rest = rest.subspan(piece.size());
      ok = (co_await s.write(piece)).has_value();
    }
    if (ok) (void)co_await s.close_write();
    std::vector<std::uint8_t> buffer(4096);
    while (true) {
      auto n = co_await s.read_some(buffer);
      if (!n || *n == 0) break;
    }
  }
  // Later streams (a second query, the next ping) are refused.
  while (true) {
    auto more = co_await (*connection)->accept_protocol_stream(protocols);
    if (!more) break;
    more->stream->reset();
  }
  (*connection)->close();
  co_await (*connection)->join();
}

// Dials reach the peer over an in-memory connection; other addresses fail.
class PeerTransport final : public libp2p::Transport {
 public:
  explicit PeerTransport(Run& run) : run_(run) {}
  bool can_dial(const Multiaddr&) const override { return true; }
  bool can_listen(const Multiaddr&) const override { return false; }
  asio::awaitable<libp2p::TransportResult<libp2p::RawConnection>> dial(asio::any_io_executor,
                                                                       Multiaddr address) override {
    using Error = libp2p::TransportError;
    if (address != peer_address()) co_return platform::fail(Error{Error::Kind::ConnectFailed, "no such peer"});
    auto [ours, theirs] = libp2p::test::pipe_pair(run_.io, 1 << 20);
    asio::co_spawn(run_.io, play_peer(run_, std::move(theirs)), asio::detached);
    co_return libp2p::RawConnection{std::move(ours), our_address(), address};
  }
  libp2p::TransportResult<std::unique_ptr<libp2p::Listener>> listen(asio::any_io_executor, const Multiaddr&) override {
    return platform::fail(libp2p::TransportError{libp2p::TransportError::Kind::ListenFailed, "no listening"});
  }

 private:
  Run& run_;
};

using Behaviours = std::variant<std::shared_ptr<kad::Kademlia>, std::unique_ptr<libp2p::identify::Behaviour>,
                                std::unique_ptr<libp2p::ping::Behaviour>, std::unique_ptr<Discovery>>;

// Hands the swarm's events to the behaviour and takes the behaviour's; true when there were any.
bool pump(libp2p::Swarm& swarm, Behaviours& behaviours) {
  bool any = false;
  auto deliver = [&](auto& b) {
    while (auto ev = swarm.poll_event()) {
      any = true;
      b.on_swarm_event(*ev);
    }
  };
  std::visit(
      [&](auto& b) {
        using B = std::decay_t<decltype(*b)>;
        deliver(*b);
        if constexpr (std::is_same_v<B, kad::Kademlia>) {
          while (b->poll_event()) any = true;
        } else if constexpr (std::is_same_v<B, libp2p::identify::Behaviour>) {
          while (auto ev = b->poll()) {
            any = true;
            if (auto* received = std::get_if<libp2p::identify::Received>(&*ev)) {
              FUZZ_CHECK(received->peer == peer_id());
              FUZZ_CHECK(PeerId::from_public_key(received->info.public_key) == peer_id());
            }
          }
        } else if constexpr (std::is_same_v<B, libp2p::ping::Behaviour>) {
          while (b->poll()) any = true;
        } else {
          while (auto ev = b->poll()) {
            any = true;
            if (auto* request = std::get_if<libp2p::request_response::Request<p2p_transport::DiscoverValueRequest,
                                                                              p2p_transport::DiscoverValueResponse>>(&*ev)) {
              FUZZ_CHECK(request->peer == peer_id());
              (void)b->send_response(std::move(request->channel), p2p_transport::DiscoverValueResponse{{1, 2, 3}});
            }
          }
        }
      },
      behaviours);
  return any;
}

// Runs the io_context until nothing is ready and nothing is pumped, then moves time to the next
// timer, a few times over; true when `done` came to hold.
bool settle(Run& run, libp2p::Swarm& swarm, Behaviours& behaviours, const bool* done = nullptr) {
  int jumps = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (done && *done) return true;
    run.io.restart();
    const auto ran = run.io.poll();
    const bool pumped = pump(swarm, behaviours);
    if (ran == 0 && !pumped) {
      if (jumps++ >= kMaxClockJumps || !run.clock->advance_to_next()) break;
    }
  }
  return done && *done;
}

void play(Scenario scenario, std::size_t write_size, std::span<const std::uint8_t> bytes) {
  FUZZ_CHECK(fixed_installed);
  Run run;
  run.scenario = scenario;
  run.bytes = bytes;
  // Each write crosses both stacks: a long input goes in a bounded number of them.
  run.write_size = std::max(write_size, bytes.size() / kMaxWrites + 1);
  libp2p::SwarmConfig config;
  config.clock = run.clock;
  config.upgrader.yamux.keep_alive_interval = {};
  config.transport = std::make_shared<PeerTransport>(run);
  auto swarm = libp2p::Swarm::create(run.io.get_executor(), identity(3), config);

  Behaviours behaviours;
  switch (scenario) {
    case kKadRequests:
    case kKadProviders:
    case kKadClosest: {
      auto k = kad::Kademlia::create(swarm, kad::KademliaConfig{});
      (void)k->add_address(peer_id(), peer_address());
      const std::vector<std::uint8_t> key{0x12, 0x20, 7, 7, 7};
      if (scenario == kKadProviders) (void)k->get_providers(key);
      if (scenario == kKadClosest) (void)k->get_closest_peers(key);
      behaviours = std::move(k);
      break;
    }
    case kIdentifyAnswer:
    case kIdentifyPush:
      behaviours = std::make_unique<libp2p::identify::Behaviour>(swarm, libp2p::identify::Config{"/fuzz/1", "fuzz"});
      break;
    case kPingAnswer:
    case kPingEcho: behaviours = std::make_unique<libp2p::ping::Behaviour>(swarm); break;
    default: {
      auto d = std::make_unique<Discovery>(
          swarm, std::vector{std::pair{p2p_transport::DiscoverMessageProtocol{},
                                       libp2p::request_response::ProtocolSupport::Full}});
      d->add_address(peer_id(), peer_address());
      if (scenario == kDiscoverAnswer) (void)d->send_request(peer_id(), p2p_transport::DiscoverValueRequest{"cluster"});
      behaviours = std::move(d);
      break;
    }
  }
  if (scenario != kKadProviders && scenario != kKadClosest && scenario != kDiscoverAnswer) {
    FUZZ_CHECK(swarm->dial(libp2p::DialOpts{peer_id(), {peer_address()}}).has_value());
  }
  (void)settle(run, *swarm, behaviours);

  // Every task ends once the swarm and the behaviour are joined.
  bool joined = false;
  swarm->shutdown();
  asio::co_spawn(
      run.io,
      [&]() -> asio::awaitable<void> {
        co_await std::visit([](auto& b) { return b->join(); }, behaviours);
        co_await swarm->join();
        joined = true;
      },
      asio::detached);
  FUZZ_CHECK(settle(run, *swarm, behaviours, &joined));
}

Bytes framed(std::span<const std::uint8_t> body) {
  Bytes out = libp2p::varint::encode(body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes seed(Scenario scenario, std::uint8_t write_size, std::span<const std::uint8_t> bytes) {
  Bytes out{scenario, write_size};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  play(static_cast<Scenario>(input[0] % kCount), kWriteSizes[input[1] % kWriteSizes.size()], input.subspan(2));
}

std::vector<Bytes> fuzz_seeds() {
  FUZZ_CHECK(fixed_installed);
  const auto other = identity(9);
  const auto other_id = PeerId::from_public_key(other.public_key());
  const auto wire = kad::to_wire(kad::KadPeer{other_id, {*Multiaddr::from_string("/ip4/10.0.0.9/tcp/4001")},
                                              kad::ConnectionType::Connected});
  const Bytes key{0x12, 0x20, 7, 7, 7};
  const Bytes peer_key = peer_id().to_bytes();
  auto frames = [](std::initializer_list<kad::Message> messages) {
    Bytes out;
    for (const auto& m : messages) {
      auto f = kad::encode_frame(m);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  const auto requests = frames({
      kad::Message{kad::MessageType::FindNode, other_id.to_bytes(), std::nullopt, {}, {}},
      kad::Message{kad::MessageType::AddProvider, key, std::nullopt, {}, {kad::to_wire(kad::KadPeer{
                                                                          peer_id(), {peer_address()}, {}})}},
      kad::Message{kad::MessageType::GetProviders, key, std::nullopt, {}, {}},
      kad::Message{kad::MessageType::PutValue, Bytes{'k'}, kad::Record{Bytes{'k'}, Bytes{'v'}, ""}, {}, {}},
      kad::Message{kad::MessageType::GetValue, Bytes{'k'}, std::nullopt, {}, {}},
      kad::Message{kad::MessageType::Ping, {}, std::nullopt, {}, {}},
  });
  const auto providers = frames({kad::Message{kad::MessageType::GetProviders, key, std::nullopt, {wire}, {wire}}});
  const auto closest = frames({kad::Message{kad::MessageType::FindNode, key, std::nullopt, {wire}, {}}});

  libp2p::identify::Message info;
  info.public_key = peer_identity().public_key().encode_protobuf();
  info.listen_addrs = {peer_address()};
  info.protocols = {"/ipfs/id/1.0.0", "/ipfs/kad/1.0.0"};
  info.observed_addr = our_address();
  info.protocol_version = "/fuzz/1";
  info.agent_version = "peer";
  libp2p::identify::Message push;
  push.protocols = {"/ipfs/ping/1.0.0"};
  libp2p::identify::Message impostor = info;
  impostor.public_key = other.public_key().encode_protobuf();

  // Under the fixed randomness, the payload our ping sends.
  Bytes payload(libp2p::ping::kPayloadSize);
  randombytes_buf(payload.data(), payload.size());
  Bytes two_pings = payload;
  two_pings.insert(two_pings.end(), payload.begin(), payload.end());
  const std::string value_key = "cluster";
  const Bytes value{9, 8, 7};

  std::vector<Bytes> seeds{
      seed(kKadRequests, 3, requests),
      seed(kKadRequests, 0, requests),
      seed(kKadProviders, 2, providers),
      seed(kKadClosest, 3, closest),
      seed(kIdentifyAnswer, 3, framed(libp2p::identify::encode_message(info))),
      seed(kIdentifyAnswer, 2, framed(libp2p::identify::encode_message(impostor))),
      seed(kIdentifyPush, 1, framed(libp2p::identify::encode_message(push))),
      seed(kPingAnswer, 3, payload),
      seed(kPingEcho, 1, two_pings),
      seed(kDiscoverRequest, 3, framed(Bytes(value_key.begin(), value_key.end()))),
      seed(kDiscoverAnswer, 3, framed(value)),
  };
  return seeds;
}

}  // namespace tavrix_fuzz
