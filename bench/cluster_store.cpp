// One store of 10,000 secret integers by a client over our own transport, against five simulated
// nodes each in a process of its own on loopback (U256SafePrime, degree 1), beside the floor
// measured in the same run: the bytes that store puts on the wire, sent over one loopback
// Noise+Yamux stream between two of our peers and read on the far side, plus the conversion of the
// same 10,000 values to five parties' forms.
//
// The store's figure is the client's `store_values` call alone; the quote it pays with and the
// fresh values are made before the clock starts. The byte count is taken once, before the
// benchmarks, from a store whose values are then retrieved and compared.
//
// The node program's path comes from the build (TAVRIX_NODE_SIM_EXE) or from the environment
// variable of the same name.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/string_generator.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actask/spawn.h"
#include "actask/task_end.h"
#include "client/actor_ends.h"
#include "client/client.h"
#include "client/payment.h"
#include "client/time_scale.h"
#include "encoding/codec.h"
#include "libp2p/multistream.h"
#include "libp2p/upgrader.h"
#include "ludra_value/clear.h"
#include "ludra_value/clear_to_encrypted.h"
#include "node_processes.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "ratios.h"
#include "testing/conversion_fixture.h"
#include "testing/deterministic_rng.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace {

using namespace std::chrono_literals;
using node_sim_test::NodeProcess;
using p2p_transport::P2PTransport;
using P = math::U256SafePrime;
using Clock = std::chrono::steady_clock;
using Uuid = boost::uuids::uuid;

constexpr std::size_t kValues = 10'000;
constexpr std::size_t kNodes = 5;
constexpr std::uint64_t kDegree = 1;
constexpr auto kBound = 120s;
// Divides the nodes' and the client's retry delays and time-outs; the store's idle time-out stays
// far above what one store takes on loopback.
constexpr const char* kTimeScale = "10";
const char* const kClusterId = "0c7d3e9a-51b2-4f6e-8a4d-3e2f1b0c9d87";
const std::vector<std::string> kSink{"/tavrix/bench-sink/1.0.0"};

// The runtime outlives every actor of the program; it is never torn down.
platform::Runtime& runtime() {
  static auto* rt = new platform::Runtime(3);
  return *rt;
}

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

std::optional<basic_types::PartyId> party_of_seed(const std::string& seed) {
  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(p2p_transport::PrivateKey::seed(seed));
  if (!peer) return std::nullopt;
  return p2p_transport::from_peer_id(*peer);
}

// Fresh secret integers, full 64-bit range, under fixed names.
client::sm::Values fresh_values(std::uint64_t seed) {
  testing::support::DeterministicRng rng(seed);
  client::sm::Values values;
  values.reserve(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    const auto v = static_cast<std::int64_t>(rng.next_u64());
    values.emplace(fmt::format("value {}", i), ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(v)));
  }
  return values;
}

// ---- the cluster: five node processes, the last one leading ----

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string node_program() {
  if (const char* env = std::getenv("TAVRIX_NODE_SIM_EXE")) return env;
#ifdef TAVRIX_NODE_SIM_EXE
  return TAVRIX_NODE_SIM_EXE;
#else
  return {};
#endif
}

// Each node process is killed by its pid when its guard goes; a node whose parent dies sees its
// stdin close and ends by itself.
struct Cluster {
  ScratchDir dir;
  std::vector<NodeProcess> nodes;

  void start() {
    const auto program = node_program();
    if (program.empty()) throw std::runtime_error("no node program (set TAVRIX_NODE_SIM_EXE)");
    std::vector<std::string> seeds;
    nlohmann::json file{{"id", kClusterId}, {"prime", "U256SafePrime"}, {"degree", kDegree},
                        {"kappa", 40},      {"alpha_seed", 7},          {"parties", nlohmann::json::array()}};
    for (std::size_t i = 0; i < kNodes; ++i) {
      seeds.push_back("cluster-store-bench-" + std::to_string(i));
      auto party = party_of_seed(seeds.back());
      if (!party) throw std::runtime_error("no party id for a seed");
      file["parties"].push_back(party->to_base58());
    }
    file["leader"] = file["parties"].back();
    const auto cluster_file = (dir.path / "cluster.json").string();
    std::ofstream(cluster_file) << file.dump();
    std::vector<std::string> bootnodes;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      std::vector<std::string> args{"--key-seed", seeds[i], "--cluster", cluster_file, "--time-scale", kTimeScale};
      // The leader bootstraps from the others so that its descriptor can be published.
      if (i + 1 == seeds.size()) {
        for (const auto& b : bootnodes) args.insert(args.end(), {"--bootnode", b});
      }
      std::string failure;
      auto node = NodeProcess::start(program, args, std::chrono::milliseconds(30s), failure);
      if (!node) throw std::runtime_error("node " + std::to_string(i) + ": " + failure);
      bootnodes.push_back(node->ready().addresses.front());
      nodes.push_back(std::move(*node));
    }
  }

  [[nodiscard]] std::vector<std::string> tcp_addresses() const {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.ready().addresses.front());
    return out;
  }
};

// ---- the client ----

// Passes every send on; while counting, adds up the encoded size of each message, the payload the
// transport frames and puts on the wire.
class CountingTransport final : public vzk_runtime::services::transport::TransportService {
 public:
  using Service = vzk_runtime::services::transport::TransportService;
  explicit CountingTransport(std::shared_ptr<Service> inner) : inner_(std::move(inner)) {}

  void count(bool on) { counting_ = on; }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::uint64_t messages() const { return messages_; }

  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_many(std::vector<Delivery> messages) override {
    if (counting_) {
      for (const auto& d : messages) add(d.second);
    }
    return inner_->send_many(std::move(messages));
  }
  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_one(
      basic_types::PartyId party, const vzk_runtime::TransportMessage& message) override {
    if (counting_) add(message);
    return inner_->send_one(std::move(party), message);
  }

 private:
  void add(const vzk_runtime::TransportMessage& message) {
    std::lock_guard lock(mutex_);
    auto encoded = codec_.encode(message);
    if (!encoded) return;
    bytes_ += encoded->size();
    ++messages_;
  }

  std::shared_ptr<Service> inner_;
  std::atomic<bool> counting_{false};
  std::mutex mutex_;
  encoding::MessageCodec codec_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> messages_{0};
};

// The client's side: its transport, the services over it, the router fed from it, the client.
struct ClientSide {
  std::optional<actask::TaskHandler<P2PTransport>> transport;
  std::shared_ptr<CountingTransport> counting;
  std::optional<client::TavrixClient> client;
  std::optional<actask::TaskHandler<vzk_runtime::router::VZKRouter>> router;
  client::ActorEnds ends;
  std::optional<client::result::ComputeEventReceiver> events;
  Uuid cluster_id = boost::uuids::string_generator()(kClusterId);

  void start(const std::vector<std::string>& bootnodes) {
    auto entered = runtime().enter();
    ::setenv(client::kTimeScaleVariable, kTimeScale, 1);
    const auto key = p2p_transport::PrivateKey::seed("cluster-store-bench-client");
    const auto party = party_of_seed("cluster-store-bench-client");
    if (!party) throw std::runtime_error("no party id for the client");
    auto [tx, rx] = platform::queue::channel<transport_provider::ReceiveTransportMessage>(client::kClientQueueCapacity);
    auto handle = actask::rt::try_create_spawn<P2PTransport>(
        client::kClientQueueCapacity,
        [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
          return P2PTransport::builder()
              .transport_sender(std::move(tx))
              .handler(h.clone())
              .private_key(key)
              .bootnodes(bootnodes)
              .time_scale(client::read_time_scale())
              .build();
        });
    if (!handle) throw std::runtime_error("transport: " + handle.error().to_string());
    transport.emplace(std::move(*handle));
    ends.keep(*transport);
    counting = std::make_shared<CountingTransport>(
        std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
            transport->sender.clone()));
    auto discovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder<P2PTransport>()
                         .sender(transport->sender.clone())
                         .build();
    if (!discovery) throw std::runtime_error("discovery: " + discovery.error().to_string());
    vzk_runtime::router::VZKRouterBuilder router_builder(client::kClientQueueCapacity);
    auto built = client::TavrixClient::new_with_builder(
        *party, counting, *discovery, router_builder,
        vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate()), "cluster-store-bench", &ends);
    ::unsetenv(client::kTimeScaleVariable);
    if (!built) throw std::runtime_error("client: " + built.error().to_string());
    client.emplace(std::move(built->first));
    events.emplace(std::move(built->second));
    router.emplace(std::move(router_builder).build());
    ends.keep(*router);
    // The transport's hand-over queue feeds the router.
    auto pump = [](platform::queue::Receiver<transport_provider::ReceiveTransportMessage> from,
                   actask::TaskSender<vzk_runtime::router::VZKRouter> to) -> platform::Awaitable<void> {
      while (auto m = co_await from.recv()) {
        if (!to.envelope_sender().send(std::move(*m), actask::CallerLocation::current())) co_return;
      }
    };
    platform::spawn_on(runtime(), pump(std::move(rx), router->sender.clone())).detach();
  }

  // Stops every actor and waits for each run's end, the operation actors' runs included.
  ~ClientSide() {
    for (auto& actor : ends.actors) (void)actor.stop.try_send(actask::StopSignal{});
    auto ended = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
      auto ending = actask::wait_task_end(std::move(status));
      co_await std::move(ending);
      co_return true;
    };
    for (auto& actor : ends.actors) {
      if (!run_within(ended(actor.status.clone()), 20s)) fmt::print(stderr, "a client actor did not stop\n");
    }
    for (auto& runs : ends.runs) {
      auto idle = [](platform::TaskTracker r) -> platform::Awaitable<bool> {
        co_await r.wait_idle();
        co_return true;
      };
      if (!run_within(idle(runs), 20s)) fmt::print(stderr, "an operation actor did not end\n");
    }
  }

  // A receipt for the operation: the leader's quote, paid with a made-up transaction.
  platform::Result<vzk_runtime::PaymentReceipt, std::string> pay(client::Operation operation) {
    auto quote = run_within(client->request_price_quote(cluster_id, std::move(operation)));
    if (!quote) return platform::fail(std::string("request_price_quote: no answer within the bound"));
    if (!*quote) return platform::fail("request_price_quote: " + quote->error().to_string());
    return client::payment_receipt(**quote, "0x5eed");
  }

  platform::Result<Uuid, std::string> store(client::sm::Values values, const vzk_runtime::PaymentReceipt& receipt) {
    auto stored = run_within(client->store_values(cluster_id, std::move(values), std::nullopt, receipt));
    if (!stored) return platform::fail(std::string("store_values: no answer within the bound"));
    if (!*stored) return platform::fail("store_values: " + stored->error().to_string());
    return **stored;
  }

  platform::Result<ludra_value::ClearValue, std::string> retrieve(const Uuid& store_id, const std::string& name) {
    auto receipt = pay(client::Operation{client::Operation::RetrieveValue{}});
    if (!receipt) return platform::fail(std::move(receipt.error()));
    auto secret = run_within(client->retrieve_value(cluster_id, store_id, name, *receipt));
    if (!secret) return platform::fail(std::string("retrieve_value: no answer within the bound"));
    if (!*secret) return platform::fail("retrieve_value: " + secret->error().to_string());
    return std::move((*secret)->second);
  }
};

// ---- the floor's stream: two of our peers on loopback, the far one reading to the end ----

namespace asio = boost::asio;

template <class T>
T block_on(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}

// Reads the stream to its end, then answers with the number of bytes read (8 bytes, little-endian).
asio::awaitable<void> sink(libp2p::StreamPtr s) {
  std::vector<std::uint8_t> buf(256 * 1024);
  std::uint64_t got = 0;
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n) co_return;
    if (*n == 0) break;
    got += *n;
  }
  std::vector<std::uint8_t> answer(8);
  for (std::size_t i = 0; i < 8; ++i) answer[i] = static_cast<std::uint8_t>(got >> (8 * i));
  if (!co_await s->write(answer)) co_return;
  co_await s->close_write();
}

asio::awaitable<void> serve(std::shared_ptr<libp2p::Connection> c) {
  for (;;) {
    auto s = co_await c->accept_protocol_stream(kSink);
    if (!s) {
      if (c->is_closed()) co_return;
      continue;
    }
    asio::co_spawn(co_await asio::this_coro::executor, sink(std::move(s->stream)), asio::detached);
  }
}

asio::awaitable<void> upgrade_and_serve(std::unique_ptr<libp2p::TcpStream> raw, libp2p::Keypair identity) {
  auto c = co_await libp2p::upgrade_inbound(std::move(raw), std::move(identity));
  if (c) co_await serve(*c);
}

asio::awaitable<void> accept_loop(libp2p::TcpListener* listener, libp2p::Keypair identity) {
  for (;;) {
    auto raw = co_await listener->accept();
    if (!raw) co_return;
    asio::co_spawn(co_await asio::this_coro::executor, upgrade_and_serve(std::move(*raw), identity), asio::detached);
  }
}

// The far peer runs on its own thread, as a node does in its own process.
struct PeerPair {
  asio::io_context server_io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{server_io.get_executor()};
  std::thread server_thread;
  std::unique_ptr<libp2p::TcpListener> listener;
  libp2p::Keypair server_key = libp2p::Keypair::generate();
  asio::io_context client_io;
  std::shared_ptr<libp2p::Connection> connection;

  PeerPair() {
    listener = libp2p::TcpListener::listen(server_io.get_executor(),
                                           *libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"))
                   .value();
    asio::co_spawn(server_io, accept_loop(listener.get(), server_key), asio::detached);
    server_thread = std::thread([this] { server_io.run(); });
    auto addr = listener->local_address();
    addr.push(libp2p::Protocol::p2p(libp2p::PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, libp2p::dial(client_io.get_executor(), addr, libp2p::Keypair::generate()));
    if (!c) {
      stop_server();
      throw std::runtime_error("dial: " + c.error().to_string());
    }
    connection = *c;
  }
  ~PeerPair() {
    connection->close();
    client_io.poll();
    stop_server();
  }

  void stop_server() {
    asio::post(server_io, [this] { listener->close(); });
    guard.reset();
    server_io.stop();
    server_thread.join();
  }

  // Sends `data` on a fresh stream; true when the far side read every byte.
  bool send(const std::vector<std::uint8_t>& data) {
    auto exchange = [](libp2p::Connection* c, const std::vector<std::uint8_t>* d) -> asio::awaitable<bool> {
      auto s = co_await c->open_protocol_stream(kSink);
      if (!s) co_return false;
      if (!co_await s->stream->write(*d)) co_return false;
      if (!co_await s->stream->close_write()) co_return false;
      std::vector<std::uint8_t> answer(8);
      if (!co_await libp2p::read_exact(*s->stream, answer)) co_return false;
      std::uint64_t got = 0;
      for (std::size_t i = 0; i < 8; ++i) got |= std::uint64_t{answer[i]} << (8 * i);
      co_return got == d->size();
    };
    return block_on(client_io, exchange(connection.get(), &data));
  }
};

// ---- the benchmarks ----

struct Setup {
  std::optional<Cluster> cluster;
  std::optional<ClientSide> side;
  std::optional<PeerPair> peers;
  std::uint64_t store_bytes = 0;
  std::uint64_t next_seed = 1;
  std::string failure;
};
Setup* setup = nullptr;

// Starts the cluster and the client, stores one set of values while counting the bytes sent, and
// checks a few of them back.
void prepare(Setup& s) {
  s.cluster.emplace();
  s.cluster->start();
  s.side.emplace();
  s.side->start(s.cluster->tcp_addresses());
  auto values = fresh_values(s.next_seed++);
  auto receipt = s.side->pay(client::Operation{client::Operation::StoreValues{values, 1}});
  if (!receipt) throw std::runtime_error(receipt.error());
  s.side->counting->count(true);
  auto stored = s.side->store(values, *receipt);
  s.side->counting->count(false);
  if (!stored) throw std::runtime_error(stored.error());
  s.store_bytes = s.side->counting->bytes();
  for (const std::size_t i : {std::size_t{0}, kValues / 2, kValues - 1}) {
    const auto name = fmt::format("value {}", i);
    auto back = s.side->retrieve(*stored, name);
    if (!back) throw std::runtime_error(back.error());
    if (!(*back == values.at(name))) throw std::runtime_error("a retrieved value differs from the stored one: " + name);
  }
  fmt::print("store of {} values: {} bytes in {} messages to {} nodes\n", kValues, s.store_bytes,
             s.side->counting->messages(), kNodes);
  s.peers.emplace();
}

void store_on_cluster(benchmark::State& state) {
  if (!setup->failure.empty()) {
    state.SkipWithError(setup->failure.c_str());
    return;
  }
  auto& side = *setup->side;
  for (auto _ : state) {
    auto values = fresh_values(setup->next_seed++);
    auto receipt = side.pay(client::Operation{client::Operation::StoreValues{values, 1}});
    if (!receipt) {
      state.SkipWithError(receipt.error().c_str());
      return;
    }
    const auto start = Clock::now();
    auto stored = side.store(std::move(values), *receipt);
    const auto took = Clock::now() - start;
    if (!stored) {
      state.SkipWithError(stored.error().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// The floor: the conversion of fresh values for five parties, then the store's byte count over
// one stream.
void floor_conversion_and_stream(benchmark::State& state) {
  if (!setup->failure.empty()) {
    state.SkipWithError(setup->failure.c_str());
    return;
  }
  const auto sharer = testing::support::conversion::make_sharer<P>(kNodes, kDegree);
  const std::vector<std::uint8_t> bytes(setup->store_bytes, 0x5a);
  double conversion_ms = 0;
  double stream_ms = 0;
  for (auto _ : state) {
    auto values = fresh_values(setup->next_seed++);
    const auto start = Clock::now();
    auto forms = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer,
                                                                              ludra_value::BlindingFactors<P>{});
    const auto converted = Clock::now();
    if (!forms) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(forms);
    if (!setup->peers->send(bytes)) {
      state.SkipWithError("the stream did not carry every byte");
      return;
    }
    const auto sent = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(sent - start).count());
    conversion_ms += std::chrono::duration<double, std::milli>(converted - start).count();
    stream_ms += std::chrono::duration<double, std::milli>(sent - converted).count();
  }
  // Each part's time per iteration.
  state.counters["conversion_ms"] = benchmark::Counter(conversion_ms, benchmark::Counter::kAvgIterations);
  state.counters["stream_ms"] = benchmark::Counter(stream_ms, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->store_bytes));
}

// Not part of the floor: the same conversion as the client makes it in a store, fed the nodes'
// blinding-factor shares (an empty list under every name from every node, since plain secret
// integers take none), which it regroups by name before converting.
void conversion_with_nodes_factors(benchmark::State& state) {
  namespace conversion = testing::support::conversion;
  const auto sharer = conversion::make_sharer<P>(kNodes, kDegree);
  std::unordered_map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < kValues; ++i) counts.emplace(fmt::format("value {}", i), 0);
  conversion::Rng rng(3);
  const auto factors = conversion::blinding_factors<P>(sharer, counts, rng);
  for (auto _ : state) {
    state.PauseTiming();
    auto values = fresh_values(setup->next_seed++);
    auto copy = factors;
    state.ResumeTiming();
    auto forms = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(copy));
    if (!forms) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(forms);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

BENCHMARK(conversion_with_nodes_factors)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(floor_conversion_and_stream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Repetitions(3);
BENCHMARK(store_on_cluster)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  setup = &s;
  try {
    prepare(s);
  } catch (const std::exception& e) {
    s.failure = e.what();
    fmt::print(stderr, "cluster store: {}\n", s.failure);
  }
  bench::RatioReporter reporter;
  const int rc = bench::run(argc, argv, reporter);
  reporter.print_ratio("store 10,000 SecretIntegers on 5 node processes", "store_on_cluster",
                       "floor_conversion_and_stream", "<= 2");
  // The client first, then the stream's peers, then the nodes.
  s.side.reset();
  s.peers.reset();
  s.cluster.reset();
  setup = nullptr;
  return rc != 0 ? rc : (s.failure.empty() ? 0 : 1);
}
