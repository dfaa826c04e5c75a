#pragma once

// Transport actors spawned on a runtime with a virtual clock, raw peers on the same runtime, and
// bounded waits on both real and virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actask/spawn.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"

namespace p2p_transport::test {

using namespace std::chrono_literals;
using platform::tracing::Level;
using transport_provider::ReceiveTransportMessage;
using transport_provider::SendTransportMessage;

inline constexpr std::chrono::milliseconds kRealBound{10000};

// Frames parked on the clock when the runtime goes are never freed, so the harness lets virtual
// time run until the last sleeper is gone (retrying senders, Kademlia's ticker after its shutdown)
// before the runtime goes. A task that keeps sleeping past the bound fails the test.
struct Harness {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  platform::Runtime::EnterGuard entered{rt};

  Harness() = default;
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    const auto deadline = std::chrono::steady_clock::now() + kRealBound;
    while (clock->sleepers() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << clock->sleepers() << " task(s) still sleep on the clock at teardown";
        return;
      }
      clock->advance_to_next();
      std::this_thread::yield();
    }
  }
};

// Stops the actor it was made for and waits for its run task to end, so that nothing of it
// outlives the test.
class StopOnExit {
 public:
  StopOnExit(platform::Runtime& rt, actask::TaskHandler<P2PTransport> handle) : rt_(&rt), handle_(std::move(handle)) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit();

 private:
  platform::Runtime* rt_;
  actask::TaskHandler<P2PTransport> handle_;
};

struct Spawned {
  actask::TaskHandler<P2PTransport> handle;
  platform::queue::Receiver<ReceiveTransportMessage> inbound;
  libp2p::PeerId peer;
  // Last, so it goes first.
  std::unique_ptr<StopOnExit> stop_on_exit;
  basic_types::PartyId party() const { return from_peer_id(peer); }
};

using Configure = std::function<P2PTransportBuilder(P2PTransportBuilder)>;

inline PrivateKey key_for(const std::string& name) { return PrivateKey::seed("transport-test-" + name); }

// Spawns a transport on the current runtime: key from `name`, no bootnodes unless configured.
inline platform::Result<Spawned> spawn_transport(const std::string& name, const Configure& configure = {},
                                                 std::size_t inbound_capacity = 4000) {
  auto [tx, rx] = platform::queue::channel<ReceiveTransportMessage>(inbound_capacity);
  auto key = key_for(name);
  auto peer = keypair_utils::create_peer_id_from_private_key(key);
  if (!peer) return platform::fail(std::move(peer.error()));
  auto handle = actask::rt::try_create_spawn<P2PTransport>(
      4000, [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
        auto b = P2PTransport::builder().transport_sender(std::move(tx)).handler(h.clone()).private_key(key).bootnodes(
            {});
        if (configure) b = configure(std::move(b));
        return std::move(b).build();
      });
  if (!handle) return platform::fail(std::move(handle.error()));
  auto guard = std::make_unique<StopOnExit>(platform::current_runtime(), handle->clone());
  return Spawned{std::move(*handle), std::move(rx), std::move(*peer), std::move(guard)};
}

// Runs `body` on the runtime; its result, or nothing (and a failure naming `what`) after `bound`.
template <class T>
std::optional<T> run_on(platform::Runtime& rt, platform::Awaitable<T> body, std::string_view what,
                        std::chrono::milliseconds bound = kRealBound) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(rt, task(std::move(body), promise)).detach();
  if (future.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << what << ": not done within " << bound.count() << " ms";
    return std::nullopt;
  }
  return future.get();
}

// Starts `body` on the runtime and hands back the future of its result.
template <class T>
std::future<T> start_on(platform::Runtime& rt, platform::Awaitable<T> body) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(rt, task(std::move(body), promise)).detach();
  return future;
}

inline StopOnExit::~StopOnExit() {
  (void)handle_.stop();  // an actor that already ended refuses it, which is fine
  auto stopping = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
    // A run task that is gone without reporting a stop has ended too.
    (void)co_await status.wait_stopped();
    co_return true;
  };
  if (!run_on(*rt_, stopping(handle_.status_handler.clone()), "transport actor stops")) return;
  // Stopped is announced before the stop hook runs; the status channel closes only once the run
  // task is gone. Started never follows Stopped here (nothing is respawned), so this waits for the
  // close.
  auto ended = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
    (void)co_await status.wait_started();
    co_return true;
  };
  auto done = start_on(*rt_, ended(handle_.status_handler.clone()));
  // The stop may wait on virtual time (a dial still upgrading ends at its bound), so time runs on
  // until the task is gone.
  auto* clock = dynamic_cast<platform::VirtualClock*>(&rt_->clock());
  const auto deadline = std::chrono::steady_clock::now() + kRealBound;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "transport actor ends: not done within " << kRealBound.count() << " ms";
      return;
    }
    if (clock) clock->advance_to_next();
    std::this_thread::yield();
  }
}

inline platform::Awaitable<platform::Result<SendAnswer, actask::RequestError>> send_to(
    actask::TaskSender<P2PTransport> sender, SendTransportMessage message) {
  co_return co_await std::move(sender).send_and_receive_retry(std::move(message));
}

inline platform::Awaitable<platform::Result<std::vector<libp2p::Multiaddr>, actask::RequestError>> listen_addresses(
    actask::TaskSender<P2PTransport> sender) {
  co_return co_await std::move(sender).send_and_receive(ListenAddressesRequest{});
}

// Polls `done` in real time, up to `bound`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kRealBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline std::size_t count_messages(testing::support::CapturingRecorder& recorder, Level level,
                                  std::string_view text) {
  std::size_t n = 0;
  for (const auto& e : recorder.events(level)) n += e.message == text;
  return n;
}

inline bool logged(testing::support::CapturingRecorder& recorder, Level level, std::string_view text) {
  return count_messages(recorder, level, text) > 0;
}

// The first listen address of a spawned transport, once it listens.
inline std::optional<libp2p::Multiaddr> wait_listening(platform::Runtime& rt, const Spawned& node) {
  std::optional<libp2p::Multiaddr> found;
  eventually([&] {
    auto addresses = run_on(rt, listen_addresses(node.handle.sender.clone()), "listen addresses");
    if (addresses && *addresses && !(*addresses)->empty()) found = (**addresses).front();
    return found.has_value();
  });
  return found;
}

// A bare peer on the runtime: its own swarm and composed behaviour, pumped by a task that answers
// each transport request with `ack` (or keeps the channel unanswered when `answer` is false).
struct RawPeer {
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<ComposedBehaviour> behaviour;
  libp2p::PeerId peer_id = libp2p::PeerId::random();
  std::optional<libp2p::Multiaddr> address;

  // On the runtime's clock unless given one of its own; over plain TCP unless given a transport.
  static std::shared_ptr<RawPeer> make(platform::Runtime& rt, bool with_behaviour,
                                       std::shared_ptr<platform::Clock> clock = nullptr,
                                       std::shared_ptr<libp2p::Transport> transport = nullptr) {
    auto p = std::make_shared<RawPeer>();
    libp2p::SwarmConfig sc;
    sc.clock = clock ? std::move(clock) : std::shared_ptr<platform::Clock>(std::shared_ptr<platform::Clock>{}, &rt.clock());
    sc.transport = std::move(transport);
    auto keypair = libp2p::Keypair::generate();
    p->peer_id = libp2p::PeerId::from_public_key(keypair.public_key());
    p->swarm = libp2p::Swarm::create(rt.executor(), keypair, sc);
    if (with_behaviour) {
      ComposedBehaviourConfig c;
      c.identify.protocol_version = "/vzk/identify/0.1.0";
      c.identify.agent_version = "p2p-transport/test";
      p->behaviour = std::make_unique<ComposedBehaviour>(p->swarm, std::move(c));
    }
    return p;
  }

  libp2p::Multiaddr listen() {
    (void)swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"));
    eventually([&] { return !swarm->listen_addresses().empty(); });
    address = swarm->listen_addresses().front();
    return *address;
  }

  libp2p::Multiaddr dialable() const {
    return *libp2p::Multiaddr::from_string(address->to_string() + "/p2p/" + peer_id.to_base58());
  }

  void shutdown() {
    if (behaviour) behaviour->shutdown();
    swarm->shutdown();
  }

  // Shuts down and waits until every task of the swarm and the behaviour has ended.
  static platform::Awaitable<bool> join(std::shared_ptr<RawPeer> self) {
    self->shutdown();
    co_await self->swarm->join();
    if (self->behaviour) co_await self->behaviour->join();
    co_return true;
  }
};

// Ends a raw peer before the runtime goes.
inline void end_peer(platform::Runtime& rt, std::shared_ptr<RawPeer> peer) {
  (void)run_on(rt, RawPeer::join(std::move(peer)), "raw peer ends");
}

// Cancels a task and waits for its end before the runtime goes.
inline void end_task(platform::Runtime& rt, platform::JoinHandle<void>& task) {
  task.abort();
  auto joined = [](platform::JoinHandle<void>& t) -> platform::Awaitable<bool> {
    (void)co_await t.join();
    co_return true;
  };
  (void)run_on(rt, joined(task), "task ends");
}

}  // namespace p2p_transport::test
