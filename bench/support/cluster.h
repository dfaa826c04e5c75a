#pragma once
// What the benchmarks against node processes share: the runtime the client runs on, a bounded run
// on it, a cluster of simulated node processes (the last one leading), and a client over our own
// transport for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "actask/spawn.h"
#include "client/actor_ends.h"
#include "client/client.h"
#include "encoding/codec.h"
#include "node_processes.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/transport.h"

namespace bench::support {

using Uuid = boost::uuids::uuid;

inline constexpr std::uint64_t kDegree = 1;
inline constexpr std::chrono::seconds kBound{120};
// Divides the nodes' and the client's retry delays and time-outs; the operations' idle time-outs
// stay far above what one takes on loopback.
inline constexpr const char* kTimeScale = "10";
inline constexpr const char* kClusterId = "0c7d3e9a-51b2-4f6e-8a4d-3e2f1b0c9d87";

// The runtime outlives every actor of the program; it is never torn down.
platform::Runtime& runtime();

// Runs `body` on the runtime within the bound; a body not done by then is cancelled and its end
// awaited, so that nothing of it outlives what it refers to.
template <class T>
std::optional<T> run_within(platform::Awaitable<T> body, std::chrono::seconds bound = kBound) {
  auto promise = std::make_shared<std::promise<platform::Result<T, platform::JoinError>>>();
  auto future = promise->get_future();
  auto waiter = [](platform::JoinHandle<T> h,
                   std::shared_ptr<std::promise<platform::Result<T, platform::JoinError>>> p) -> platform::Awaitable<void> {
    p->set_value(co_await h.join());
  };
  auto inner = platform::spawn_on(runtime(), std::move(body));
  const platform::AbortHandle abort = inner.abort_handle();
  auto outer = platform::spawn_on(runtime(), waiter(std::move(inner), promise));
  if (future.wait_for(bound) != std::future_status::ready) {
    abort.abort();
    future.wait();
    return std::nullopt;
  }
  std::move(outer).detach();
  auto result = future.get();
  if (!result) return std::nullopt;
  return std::move(*result);
}

std::optional<basic_types::PartyId> party_of_seed(const std::string& seed);

// The rounds of one operation, as the client's transport sees them: with TAVRIX_BENCH_TRACE set,
// every message handed to the transport (with the time its send took, which for a request is until
// the node's acknowledgement) and every message it hands back, in milliseconds from `begin`.
class Trace {
 public:
  static Trace& get();
  [[nodiscard]] bool on() const { return on_; }
  void begin();
  void mark(std::string what);
  void print(const std::string& title);
  void name_party(const basic_types::PartyId& party, std::string name);
  std::string party_name(const basic_types::PartyId& party);

 private:
  Trace();
  bool on_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> marks_;
  std::map<std::string, std::string> names_;
};

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
};

// The node program: TAVRIX_NODE_SIM_EXE from the environment, else the build's; empty if neither.
std::string node_program();

// Each node process is killed by its pid when its guard goes; a node whose parent dies sees its
// stdin close and ends by itself.
struct Cluster {
  ScratchDir dir;
  std::vector<node_sim_test::NodeProcess> nodes;

  // `count` nodes keyed from "<seed_prefix><i>"; `extra(i)` adds to node i's command line.
  void start(std::size_t count, const std::string& seed_prefix = "cluster-store-bench-",
             const std::function<std::vector<std::string>(std::size_t)>& extra = {});
  [[nodiscard]] std::vector<std::string> tcp_addresses() const;
};

// What crossed the client's transport while counting: the encoded size of each message handed to
// it, and the bytes of the messages it handed back.
struct Traffic {
  std::vector<std::uint64_t> sent;
  std::uint64_t received = 0;
  [[nodiscard]] std::uint64_t sent_bytes() const;
};

// Passes every send on; while counting, notes the encoded size of each message, the payload the
// transport frames and puts on the wire.
class CountingTransport final : public vzk_runtime::services::transport::TransportService {
 public:
  using Service = vzk_runtime::services::transport::TransportService;
  explicit CountingTransport(std::shared_ptr<Service> inner) : inner_(std::move(inner)) {}

  void count(bool on);
  [[nodiscard]] bool counting() const { return counting_; }
  [[nodiscard]] Traffic traffic();
  void received(std::size_t bytes);

  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_many(std::vector<Delivery> messages) override;
  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_one(
      basic_types::PartyId party, const vzk_runtime::TransportMessage& message) override;

 private:
  void add(const vzk_runtime::TransportMessage& message);

  std::shared_ptr<Service> inner_;
  std::atomic<bool> counting_{false};
  std::mutex mutex_;
  encoding::MessageCodec codec_;
  Traffic traffic_;
};

// How the client's side is made: its key's seed, and the address it listens on (none: the default
// dialer mode).
struct ClientOptions {
  std::string seed = "cluster-store-bench-client";
  std::string name = "cluster-store-bench";
  std::optional<std::string> listen;
};

// The client's side: its transport, the services over it, the router fed from it, the client.
struct ClientSide {
  std::optional<actask::TaskHandler<p2p_transport::P2PTransport>> transport;
  std::shared_ptr<CountingTransport> counting;
  std::optional<client::TavrixClient> client;
  std::optional<actask::TaskHandler<vzk_runtime::router::VZKRouter>> router;
  client::ActorEnds ends;
  std::optional<client::result::ComputeEventReceiver> events;
  Uuid cluster_id;

  ClientSide();
  void start(const std::vector<std::string>& bootnodes, const ClientOptions& options = {});
  // Stops every actor and waits for each run's end, the operation actors' runs included.
  ~ClientSide();

  // The addresses the transport listens on, each with the client's /p2p/ part.
  [[nodiscard]] std::vector<std::string> listen_addresses();

  // A receipt for the operation: the leader's quote, paid with a made-up transaction.
  platform::Result<vzk_runtime::PaymentReceipt, std::string> pay(client::Operation operation);
  platform::Result<Uuid, std::string> store(client::sm::Values values, const vzk_runtime::PaymentReceipt& receipt);
  platform::Result<ludra_value::ClearValue, std::string> retrieve(const Uuid& store_id, const std::string& name,
                                                                  const vzk_runtime::PaymentReceipt& receipt);
  platform::Result<std::string, std::string> store_program(const std::string& name,
                                                           const std::vector<std::uint8_t>& bytes);
  [[nodiscard]] basic_types::ProgramBindings bindings(const std::string& program_id) const;
  platform::Result<Uuid, std::string> compute(const std::string& program_id, client::sm::Values values,
                                              const vzk_runtime::PaymentReceipt& receipt);
};

}  // namespace bench::support
