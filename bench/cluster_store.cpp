// The whole path of an operation: a client over our own transport against simulated nodes, each in
// a process of its own on loopback (U256SafePrime, degree 1), beside the operation's floor measured
// in the same run. Three operations, over 1, 100, 1,000, 10,000 and 100,000 values and 3, 5 and 10
// nodes:
//   store    `store_values` of that many named SecretIntegers;
//   retrieve `retrieve_value` of one stored array of that many SecretIntegers;
//   compute  `compute` of a program that sums that many SecretInteger inputs, all supplied (up to
//            10,000 inputs).
//
// The floor is what the client cannot avoid by its protocol, each part measured alone:
//   - the conversion as the operation makes it: for a store or a compute, the clear values to
//     every party's form, fed what the nodes send before it (an empty blinding-factor list under
//     every name from every node, since plain secret integers take none); for a retrieve, the
//     nodes' forms of the array back to the clear value, with the check that the shares lie on the
//     dealt polynomial;
//   - one SHA-512 pass over each message the client sends (each is signed: its signature hashes
//     it once);
//   - the bytes the client sends, written on one loopback Noise+Yamux stream between two of our
//     peers and read on the far side, then the bytes of the nodes' replies the client reads,
//     written back on the same stream and read to its end.
// The byte counts (the encoded messages handed to the transport and those it hands back) are taken
// once per cluster size and value count, before that row's figures, from an operation whose result
// is checked.
//
// An operation's figure is the client's call alone; the quote it pays with and fresh values are
// made before the clock starts. The summary prints each figure beside its floor, the fixed latency
// of an operation of one value, and the cost per value above it.
//
// With TAVRIX_BENCH_TRACE set, each timed operation also prints its rounds as the client's
// transport sees them: every message handed to it (with the time its send took, which for a
// request is until the node's acknowledgement) and every message it hands back, in milliseconds
// from the call's start; each timeline is headed by that start on the monotonic clock, against
// which marks taken in other processes can be lined up.
//
// The node program's path comes from the build (TAVRIX_NODE_SIM_EXE) or from the environment
// variable of the same name. `--benchmark_filter` picks rows, for example `nodes:5/values:10000/`.

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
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
#include "compiler_backend/program_mir.h"
#include "encoding/codec.h"
#include "libp2p/multistream.h"
#include "libp2p/upgrader.h"
#include "ludra_value/clear.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "ludra_value/encrypted_to_clear.h"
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

const std::vector<std::size_t> kValueCounts{1, 100, 1'000, 10'000, 100'000};
const std::vector<std::size_t> kNodeCounts{3, 5, 10};
constexpr std::uint64_t kDegree = 1;
constexpr auto kBound = 120s;
// Divides the nodes' and the client's retry delays and time-outs; the operations' idle time-outs
// stay far above what one takes on loopback.
constexpr const char* kTimeScale = "10";
const char* const kClusterId = "0c7d3e9a-51b2-4f6e-8a4d-3e2f1b0c9d87";
const char* const kArrayName = "array";
constexpr std::size_t kMaxComputeInputs = 10'000;
const std::vector<std::string> kSink{"/tavrix/bench-sink/1.0.0"};

enum class Op { store, retrieve, compute };
const char* op_name(Op op) {
  switch (op) {
    case Op::store:
      return "store";
    case Op::retrieve:
      return "retrieve";
    case Op::compute:
      return "compute";
  }
  return "?";
}

std::string row_name(Op op, bool floor, std::size_t nodes, std::size_t values) {
  return fmt::format("{}{}/nodes:{}/values:{}", op_name(op), floor ? "_floor" : "", nodes, values);
}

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

ludra_value::ClearValue secret(std::uint64_t v) {
  return ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(static_cast<std::int64_t>(v)));
}

// Fresh secret integers, full 64-bit range, under fixed names.
client::sm::Values fresh_values(std::uint64_t seed, std::size_t count, const char* prefix = "value ") {
  testing::support::DeterministicRng rng(seed);
  client::sm::Values values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.emplace(fmt::format("{}{}", prefix, i), secret(rng.next_u64()));
  return values;
}

// One array of fresh secret integers under kArrayName.
client::sm::Values fresh_array(std::uint64_t seed, std::size_t count) {
  testing::support::DeterministicRng rng(seed);
  std::vector<ludra_value::ClearValue> elements;
  elements.reserve(count);
  for (std::size_t i = 0; i < count; ++i) elements.push_back(secret(rng.next_u64()));
  auto array = ludra_value::ClearValue::new_array(ludra_value::LudraType::new_secret_integer(), std::move(elements));
  if (!array) throw std::runtime_error("array: type error");
  client::sm::Values values;
  values.emplace(kArrayName, std::move(*array));
  return values;
}

// The program of `inputs` secret inputs "x0".. supplied by "Dealer", with their sum as the one
// output "sum" for "Result" (twice the input when there is one).
compiler_backend::ProgramMIR sum_program(std::size_t inputs) {
  using namespace compiler_backend;
  const auto secret_type = ludra_value::LudraType::new_secret_integer();
  const SourceRefIndex at(0);
  ProgramMIR p;
  p.source_files.emplace("sum.py", "sum = x0 + x1 + ...\n");
  p.source_refs.push_back(SourceRef{"sum.py", 1, 0, 1});
  p.parties.push_back(Party{"Dealer", at});
  p.parties.push_back(Party{"Result", at});
  std::int64_t next = 1;
  auto add = [&](auto record) {
    const OperationId key = record.id;
    p.operations.insert_or_assign(key, Operation(std::move(record)));
  };
  OperationId total(0);
  for (std::size_t i = 0; i < inputs; ++i) {
    const auto name = fmt::format("x{}", i);
    p.inputs.push_back(Input{secret_type, "Dealer", name, "", at});
    const OperationId read(next++);
    add(InputReference{read, name, secret_type, at});
    if (i == 0) {
      total = read;
      // A program must compute something: one input is added to itself.
      if (inputs == 1) {
        const OperationId sum(next++);
        add(Addition{sum, read, read, secret_type, at});
        total = sum;
      }
    } else {
      const OperationId sum(next++);
      add(Addition{sum, total, read, secret_type, at});
      total = sum;
    }
  }
  p.outputs.push_back(Output{"sum", total, "Result", secret_type, at});
  return p;
}

// ---- the rounds of one operation, as the client's transport sees them ----

class Trace {
 public:
  static Trace& get() {
    static Trace t;
    return t;
  }
  [[nodiscard]] bool on() const { return on_; }
  void begin() {
    if (!on_) return;
    std::lock_guard lock(mutex_);
    start_ = Clock::now();
    marks_.clear();
  }
  void mark(std::string what) {
    if (!on_) return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    marks_.emplace_back(now, std::move(what));
  }
  void print(const std::string& title) {
    if (!on_) return;
    std::lock_guard lock(mutex_);
    fmt::print("trace {} from {:.3f}\n", title,
               std::chrono::duration<double, std::milli>(start_.time_since_epoch()).count());
    for (const auto& [at, what] : marks_) {
      fmt::print("  {:9.3f} ms  {}\n", std::chrono::duration<double, std::milli>(at - start_).count(), what);
    }
  }
  void name_party(const basic_types::PartyId& party, std::string name) {
    std::lock_guard lock(mutex_);
    names_[party.to_base58()] = std::move(name);
  }
  std::string party_name(const basic_types::PartyId& party) {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(party.to_base58());
    return it == names_.end() ? party.to_base58().substr(0, 8) : it->second;
  }

 private:
  Trace() : on_(std::getenv("TAVRIX_BENCH_TRACE") != nullptr) {}
  bool on_;
  std::mutex mutex_;
  Clock::time_point start_;
  std::vector<std::pair<Clock::time_point, std::string>> marks_;
  std::map<std::string, std::string> names_;
};

std::string message_case(const vzk_runtime::TransportMessage& m) {
  using T = vzk_runtime::TransportMessage;
  switch (m.tag()) {
    case T::Preprocessing:
      return "preprocessing";
    case T::Dealer:
      return fmt::format("dealer/{}", m.get_if<T::Dealer>()->tag());
    case T::Result:
      return fmt::format("result/{}", m.get_if<T::Result>()->tag());
    case T::Compute:
      return "compute";
    case T::Coordination:
      return fmt::format("coordination/{}", m.get_if<T::Coordination>()->tag());
  }
  return "?";
}

// ---- the cluster: node processes, the last one leading ----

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

  void start(std::size_t count) {
    const auto program = node_program();
    if (program.empty()) throw std::runtime_error("no node program (set TAVRIX_NODE_SIM_EXE)");
    std::vector<std::string> seeds;
    nlohmann::json file{{"id", kClusterId}, {"prime", "U256SafePrime"}, {"degree", kDegree},
                        {"kappa", 40},      {"alpha_seed", 7},          {"parties", nlohmann::json::array()}};
    for (std::size_t i = 0; i < count; ++i) {
      seeds.push_back("cluster-store-bench-" + std::to_string(i));
      auto party = party_of_seed(seeds.back());
      if (!party) throw std::runtime_error("no party id for a seed");
      Trace::get().name_party(*party, i + 1 == count ? fmt::format("node{} (leader)", i) : fmt::format("node{}", i));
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

// What crossed the client's transport while counting: the encoded size of each message handed to
// it, and the bytes of the messages it handed back.
struct Traffic {
  std::vector<std::uint64_t> sent;
  std::uint64_t received = 0;
  [[nodiscard]] std::uint64_t sent_bytes() const {
    std::uint64_t total = 0;
    for (const auto n : sent) total += n;
    return total;
  }
};

// Passes every send on; while counting, notes the encoded size of each message, the payload the
// transport frames and puts on the wire.
class CountingTransport final : public vzk_runtime::services::transport::TransportService {
 public:
  using Service = vzk_runtime::services::transport::TransportService;
  explicit CountingTransport(std::shared_ptr<Service> inner) : inner_(std::move(inner)) {}

  void count(bool on) {
    std::lock_guard lock(mutex_);
    if (on) traffic_ = {};
    counting_ = on;
  }
  [[nodiscard]] bool counting() const { return counting_; }
  [[nodiscard]] Traffic traffic() {
    std::lock_guard lock(mutex_);
    return traffic_;
  }
  void received(std::size_t bytes) {
    if (!counting_) return;
    std::lock_guard lock(mutex_);
    traffic_.received += bytes;
  }

  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_many(std::vector<Delivery> messages) override {
    if (counting_) {
      for (const auto& d : messages) add(d.second);
    }
    if (!Trace::get().on()) return inner_->send_many(std::move(messages));
    return traced_many(std::move(messages));
  }
  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_one(
      basic_types::PartyId party, const vzk_runtime::TransportMessage& message) override {
    if (counting_) add(message);
    if (!Trace::get().on()) return inner_->send_one(std::move(party), message);
    return traced_one(std::move(party), message);
  }

 private:
  void add(const vzk_runtime::TransportMessage& message) {
    std::lock_guard lock(mutex_);
    auto encoded = codec_.encode(message);
    if (!encoded) return;
    traffic_.sent.push_back(encoded->size());
  }

  platform::Awaitable<vzk_runtime::services::transport::SendResult> traced_many(std::vector<Delivery> messages) {
    const std::string what = fmt::format("send {} x{}", messages.empty() ? "-" : message_case(messages.front().second),
                                         messages.size());
    Trace::get().mark(what);
    auto r = co_await inner_->send_many(std::move(messages));
    Trace::get().mark(what + " done");
    co_return r;
  }
  platform::Awaitable<vzk_runtime::services::transport::SendResult> traced_one(
      basic_types::PartyId party, vzk_runtime::TransportMessage message) {
    const std::string what = fmt::format("send {} to {}", message_case(message), Trace::get().party_name(party));
    Trace::get().mark(what);
    auto r = co_await inner_->send_one(std::move(party), message);
    Trace::get().mark(what + " done");
    co_return r;
  }

  std::shared_ptr<Service> inner_;
  std::atomic<bool> counting_{false};
  std::mutex mutex_;
  encoding::MessageCodec codec_;
  Traffic traffic_;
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
    // The transport's hand-over queue feeds the router; what it hands over is counted.
    auto pump = [](platform::queue::Receiver<transport_provider::ReceiveTransportMessage> from,
                   actask::TaskSender<vzk_runtime::router::VZKRouter> to,
                   std::shared_ptr<CountingTransport> counter) -> platform::Awaitable<void> {
      while (auto m = co_await from.recv()) {
        counter->received(m->payload.size());
        if (Trace::get().on()) {
          Trace::get().mark(fmt::format("recv {} bytes from {}", m->payload.size(), Trace::get().party_name(m->sender)));
        }
        if (!to.envelope_sender().send(std::move(*m), actask::CallerLocation::current())) co_return;
      }
    };
    platform::spawn_on(runtime(), pump(std::move(rx), router->sender.clone(), counting)).detach();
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

  platform::Result<ludra_value::ClearValue, std::string> retrieve(const Uuid& store_id, const std::string& name,
                                                                  const vzk_runtime::PaymentReceipt& receipt) {
    auto secret = run_within(client->retrieve_value(cluster_id, store_id, name, receipt));
    if (!secret) return platform::fail(std::string("retrieve_value: no answer within the bound"));
    if (!*secret) return platform::fail("retrieve_value: " + secret->error().to_string());
    return std::move((*secret)->second);
  }

  platform::Result<std::string, std::string> store_program(const std::string& name,
                                                           const std::vector<std::uint8_t>& bytes) {
    auto operation = client::Operation::new_store_program(bytes);
    if (!operation) return platform::fail("program: " + operation.error().to_string());
    auto receipt = pay(std::move(*operation));
    if (!receipt) return platform::fail(std::move(receipt.error()));
    auto stored = run_within(client->store_program(cluster_id, name, bytes, *receipt));
    if (!stored) return platform::fail(std::string("store_program: no answer within the bound"));
    if (!*stored) return platform::fail("store_program: " + stored->error().to_string());
    return **stored;
  }

  [[nodiscard]] basic_types::ProgramBindings bindings(const std::string& program_id) const {
    basic_types::ProgramBindings b(program_id);
    b.add_input_party("Dealer", client->party_id());
    b.add_output_party("Result", client->party_id());
    return b;
  }

  platform::Result<Uuid, std::string> compute(const std::string& program_id, client::sm::Values values,
                                              const vzk_runtime::PaymentReceipt& receipt) {
    auto computed = run_within(client->compute(cluster_id, bindings(program_id), {}, std::move(values), receipt));
    if (!computed) return platform::fail(std::string("compute: no answer within the bound"));
    if (!*computed) return platform::fail("compute: " + computed->error().to_string());
    return **computed;
  }
};

// ---- the floor's stream: two of our peers on loopback ----

namespace asio = boost::asio;

// Large payloads are written a megabyte at a time, as the transport writes a large message.
constexpr std::size_t kChunk = 1024 * 1024;
// The most read back on one stream.
constexpr std::uint64_t kMaxAnswer = 4 * 1024 * 1024;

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

// Reads the size of the answer (8 bytes, little-endian), then the stream to its end, then writes
// an answer of that size and closes.
asio::awaitable<void> sink(libp2p::StreamPtr s) {
  std::vector<std::uint8_t> head(8);
  if (!co_await libp2p::read_exact(*s, head)) co_return;
  std::uint64_t answer_size = 0;
  for (std::size_t i = 0; i < 8; ++i) answer_size |= std::uint64_t{head[i]} << (8 * i);
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n) co_return;
    if (*n == 0) break;
  }
  const std::vector<std::uint8_t> answer(std::min<std::uint64_t>(answer_size, kChunk), 0xa5);
  for (std::uint64_t left = answer_size; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, kChunk);
    if (!co_await s->write(std::span(answer.data(), n))) co_return;
    left -= n;
  }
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

  // A new connection once the old one has ended.
  void redial_if_closed() {
    if (!connection->is_closed()) return;
    auto addr = listener->local_address();
    addr.push(libp2p::Protocol::p2p(libp2p::PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, libp2p::dial(client_io.get_executor(), addr, libp2p::Keypair::generate()));
    if (c) connection = *c;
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

  // Sends `data` on a fresh stream and reads an answer of `answer_size` bytes to the stream's end;
  // true when the answer had that size.
  bool exchange(const std::vector<std::uint8_t>& data, std::uint64_t answer_size) {
    auto run = [](libp2p::Connection* c, const std::vector<std::uint8_t>* d,
                  std::uint64_t expected) -> asio::awaitable<bool> {
      auto s = co_await c->open_protocol_stream(kSink);
      if (!s) co_return false;
      std::vector<std::uint8_t> head(8);
      for (std::size_t i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(expected >> (8 * i));
      if (!co_await s->stream->write(head)) co_return false;
      for (std::size_t at = 0; at < d->size(); at += kChunk) {
        const auto n = std::min<std::size_t>(d->size() - at, kChunk);
        if (!co_await s->stream->write(std::span(d->data() + at, n))) co_return false;
      }
      if (!co_await s->stream->close_write()) co_return false;
      std::vector<std::uint8_t> buf(256 * 1024);
      std::uint64_t got = 0;
      for (;;) {
        auto n = co_await s->stream->read_some(buf);
        if (!n) co_return false;
        if (*n == 0) break;
        got += *n;
      }
      co_return got == expected;
    };
    // The nodes' replies come as one message each; an answer of more than a few of them is read
    // on further streams, as the client reads them.
    const std::vector<std::uint8_t> none;
    std::uint64_t left = answer_size;
    bool first = true;
    do {
      const auto piece = std::min<std::uint64_t>(left, kMaxAnswer);
      if (!block_on(client_io, run(connection.get(), first ? &data : &none, piece))) return false;
      left -= piece;
      first = false;
    } while (left > 0);
    return true;
  }
};

// ---- the rows ----

// What one row needs besides the cluster: the traffic of one operation, and for a retrieve the
// stored array's id and the nodes' forms of it.
struct Row {
  Traffic traffic;
  std::optional<Uuid> store_id;
  client::sm::Values stored;
  std::optional<basic_types::PartyJar<ludra_value::EncodedValue>> forms;
};

struct Setup {
  std::optional<Cluster> cluster;
  std::optional<ClientSide> side;
  std::optional<PeerPair> peers;
  std::size_t nodes = 0;
  std::map<std::size_t, std::string> sum_programs;  // by input count, for the current cluster
  std::map<std::tuple<Op, std::size_t, std::size_t>, Row> rows;
  std::map<std::tuple<Op, std::size_t, std::size_t>, std::string> failures;
  std::uint64_t next_seed = 1;
};
Setup* setup = nullptr;

// The cluster of `nodes` nodes and a client for it, started once the first row of that size runs.
void use_cluster(std::size_t nodes) {
  if (setup->nodes == nodes && setup->side) return;
  setup->side.reset();
  setup->cluster.reset();
  setup->sum_programs.clear();
  setup->nodes = nodes;
  setup->cluster.emplace();
  setup->cluster->start(nodes);
  setup->side.emplace();
  setup->side->start(setup->cluster->tcp_addresses());
  if (!setup->peers) setup->peers.emplace();
}

const std::string& sum_program_id(std::size_t inputs) {
  auto at = setup->sum_programs.find(inputs);
  if (at != setup->sum_programs.end()) return at->second;
  auto stored = setup->side->store_program(fmt::format("sum{}", inputs), sum_program(inputs).to_bytes());
  if (!stored) throw std::runtime_error(stored.error());
  return setup->sum_programs.emplace(inputs, std::move(*stored)).first->second;
}

// Fresh inputs of an operation, and its receipt.
struct Prepared {
  client::sm::Values values;
  vzk_runtime::PaymentReceipt receipt;
};

Prepared prepare_op(Op op, std::size_t count) {
  auto& side = *setup->side;
  Prepared p;
  switch (op) {
    case Op::store: {
      p.values = fresh_values(setup->next_seed++, count);
      auto receipt = side.pay(client::Operation{client::Operation::StoreValues{p.values, 1}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
    case Op::retrieve: {
      auto receipt = side.pay(client::Operation{client::Operation::RetrieveValue{}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
    case Op::compute: {
      const auto& program = sum_program_id(count);
      p.values = fresh_values(setup->next_seed++, count, "x");
      auto receipt = side.pay(client::Operation{client::Operation::Compute{program, p.values}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
  }
  return p;
}

// Runs the operation; throws on a failure.
void run_op(Op op, std::size_t count, Prepared p, const Row* row) {
  auto& side = *setup->side;
  switch (op) {
    case Op::store: {
      auto stored = side.store(std::move(p.values), p.receipt);
      if (!stored) throw std::runtime_error(stored.error());
      return;
    }
    case Op::retrieve: {
      auto back = side.retrieve(*row->store_id, kArrayName, p.receipt);
      if (!back) throw std::runtime_error(back.error());
      benchmark::DoNotOptimize(back);
      return;
    }
    case Op::compute: {
      auto computed = side.compute(sum_program_id(count), std::move(p.values), p.receipt);
      if (!computed) throw std::runtime_error(computed.error());
      return;
    }
  }
}

// The row's cluster, and the row counted once: its operation's traffic and, for a retrieve, the
// stored array (checked back) and the nodes' forms of it.
Row& use_row(Op op, std::size_t nodes, std::size_t count) {
  use_cluster(nodes);
  const auto key = std::make_tuple(op, nodes, count);
  if (auto at = setup->rows.find(key); at != setup->rows.end()) return at->second;
  if (auto failed = setup->failures.find(key); failed != setup->failures.end()) throw std::runtime_error(failed->second);
  try {
    Row row;
    auto& side = *setup->side;
    if (op == Op::retrieve) {
      row.stored = fresh_array(setup->next_seed++, count);
      auto receipt = side.pay(client::Operation{client::Operation::StoreValues{row.stored, 1}});
      if (!receipt) throw std::runtime_error(receipt.error());
      auto stored = side.store(row.stored, *receipt);
      if (!stored) throw std::runtime_error(stored.error());
      row.store_id = *stored;
      // The nodes keep what the client dealt: the same conversion, for a sharer of as many parties.
      const auto sharer = testing::support::conversion::make_sharer<P>(nodes, kDegree);
      auto forms = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(row.stored, sharer, {});
      if (!forms) throw std::runtime_error("conversion failed");
      basic_types::PartyJar<ludra_value::EncodedValue> jar(nodes);
      for (auto& [party, values] : std::move(*forms).into_elements()) {
        auto encoded = ludra_value::EncodableWithP<P>::encode(values);
        if (!encoded) throw std::runtime_error("encoding failed");
        (void)jar.add_element(party, std::move(encoded->at(kArrayName)));
      }
      row.forms.emplace(std::move(jar));
    }
    auto p = prepare_op(op, count);
    side.counting->count(true);
    if (op == Op::retrieve) {
      auto back = side.retrieve(*row.store_id, kArrayName, p.receipt);
      side.counting->count(false);
      if (!back) throw std::runtime_error(back.error());
      if (!(*back == row.stored.at(kArrayName))) throw std::runtime_error("the retrieved array differs from the stored one");
    } else {
      run_op(op, count, std::move(p), &row);
      side.counting->count(false);
    }
    row.traffic = side.counting->traffic();
    fmt::print("{} of {} values on {} nodes: {} bytes in {} messages sent, {} bytes received\n", op_name(op), count,
               nodes, row.traffic.sent_bytes(), row.traffic.sent.size(), row.traffic.received);
    return setup->rows.emplace(key, std::move(row)).first->second;
  } catch (const std::exception& e) {
    setup->side->counting->count(false);
    setup->failures.emplace(key, e.what());
    throw;
  }
}

void operation(benchmark::State& state, Op op, std::size_t nodes, std::size_t count) {
  try {
    const Row& row = use_row(op, nodes, count);
    for (auto _ : state) {
      try {
        auto p = prepare_op(op, count);
        Trace::get().begin();
        const auto start = Clock::now();
        run_op(op, count, std::move(p), &row);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Trace::get().mark("end");
        Trace::get().print(row_name(op, false, nodes, count));
      } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", row_name(op, false, nodes, count), e.what());
        state.SkipWithError(e.what());
        return;
      }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The floor of the row's operation, its parts timed apart and summed.
void floor(benchmark::State& state, Op op, std::size_t nodes, std::size_t count) {
  try {
    const Row& row = use_row(op, nodes, count);
    namespace conversion = testing::support::conversion;
    const auto sharer = conversion::make_sharer<P>(nodes, kDegree);
    std::optional<ludra_value::BlindingFactors<P>> factors;
    if (op != Op::retrieve) {
      std::unordered_map<std::string, std::size_t> counts;
      const char* prefix = op == Op::compute ? "x" : "value ";
      for (std::size_t i = 0; i < count; ++i) counts.emplace(fmt::format("{}{}", prefix, i), 0);
      conversion::Rng rng(3);
      factors.emplace(conversion::blinding_factors<P>(sharer, counts, rng));
    }
    const auto& sent = row.traffic.sent;
    const std::vector<std::uint8_t> bytes(row.traffic.sent_bytes(), 0x5a);
    double conversion_ms = 0;
    double hash_ms = 0;
    double stream_ms = 0;
    for (auto _ : state) {
      try {
        client::sm::Values values;
        std::optional<ludra_value::BlindingFactors<P>> copy;
        std::optional<basic_types::PartyJar<ludra_value::EncodedValue>> forms;
        if (op == Op::retrieve) {
          forms = row.forms;
        } else {
          values = fresh_values(setup->next_seed++, count, op == Op::compute ? "x" : "value ");
          copy = factors;
        }
        const auto start = Clock::now();
        if (op == Op::retrieve) {
          auto clear = ludra_value::ludra_value_encrypted_to_ludra_value_clear<P>(std::move(*forms), sharer,
                                                                                 ludra_value::ShareCheck::dealt_degree);
          if (!clear) throw std::runtime_error("recovery failed");
          benchmark::DoNotOptimize(clear);
        } else {
          auto converted =
              ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(*copy));
          if (!converted) throw std::runtime_error("conversion failed");
          benchmark::DoNotOptimize(converted);
        }
        const auto converted = Clock::now();
        std::uint64_t offset = 0;
        for (const auto n : sent) {
          unsigned char digest[crypto_hash_sha512_BYTES];
          crypto_hash_sha512(digest, bytes.data() + offset, n);
          benchmark::DoNotOptimize(digest);
          offset += n;
        }
        const auto hashed = Clock::now();
        // Now and then one of our loopback streams ends early; the floor takes the exchange that
        // got through, timed from its own start.
        auto exchanged = hashed;
        bool carried = false;
        for (int attempt = 0; attempt < 3 && !carried; ++attempt) {
          if (attempt > 0) setup->peers->redial_if_closed();
          exchanged = Clock::now();
          carried = setup->peers->exchange(bytes, row.traffic.received);
        }
        if (!carried) throw std::runtime_error("the stream lost bytes");
        const auto done = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>((hashed - start) + (done - exchanged)).count());
        conversion_ms += std::chrono::duration<double, std::milli>(converted - start).count();
        hash_ms += std::chrono::duration<double, std::milli>(hashed - converted).count();
        stream_ms += std::chrono::duration<double, std::milli>(done - exchanged).count();
      } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", row_name(op, true, nodes, count), e.what());
        state.SkipWithError(e.what());
        return;
      }
    }
    // Each part's time per iteration.
    state.counters["conversion_ms"] = benchmark::Counter(conversion_ms, benchmark::Counter::kAvgIterations);
    state.counters["sha512_ms"] = benchmark::Counter(hash_ms, benchmark::Counter::kAvgIterations);
    state.counters["stream_ms"] = benchmark::Counter(stream_ms, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Fewer iterations where one takes long.
std::int64_t iterations_for(std::size_t count) {
  if (count >= 100'000) return 1;
  if (count >= 10'000) return 3;
  return 10;
}

void register_rows() {
  for (const auto nodes : kNodeCounts) {
    for (const auto count : kValueCounts) {
      for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
        // The nodes' programs of 100,000 inputs take longer than the operation's time-out.
        if (op == Op::compute && count > kMaxComputeInputs) continue;
        for (const bool is_floor : {false, true}) {
          auto* b = benchmark::RegisterBenchmark(row_name(op, is_floor, nodes, count).c_str(),
                                                 [=](benchmark::State& s) {
                                                   if (is_floor) {
                                                     floor(s, op, nodes, count);
                                                   } else {
                                                     operation(s, op, nodes, count);
                                                   }
                                                 });
          b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations_for(count))->Repetitions(3);
        }
      }
    }
  }
}

// Per operation and cluster size: each figure beside its floor, the fixed latency (one value) and
// the cost per value above it.
void print_table(const bench::RatioReporter& reporter) {
  fmt::print("{:<9} {:>5} {:>8} {:>11} {:>11} {:>7} {:>14} {:>14}\n", "operation", "nodes", "values", "ours ms",
             "floor ms", "ratio", "us/value ours", "us/value floor");
  for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
    for (const auto nodes : kNodeCounts) {
      const auto one = reporter.seconds(row_name(op, false, nodes, 1));
      const auto one_floor = reporter.seconds(row_name(op, true, nodes, 1));
      for (const auto count : kValueCounts) {
        const auto ours = reporter.seconds(row_name(op, false, nodes, count));
        const auto ref = reporter.seconds(row_name(op, true, nodes, count));
        if (!ours || !ref) continue;
        std::string per_value = "-";
        std::string per_value_floor = "-";
        if (count > 1 && one && one_floor) {
          per_value = fmt::format("{:.2f}", (*ours - *one) * 1e6 / static_cast<double>(count - 1));
          per_value_floor = fmt::format("{:.2f}", (*ref - *one_floor) * 1e6 / static_cast<double>(count - 1));
        }
        fmt::print("{:<9} {:>5} {:>8} {:>11.3f} {:>11.3f} {:>7.2f} {:>14} {:>14}\n", op_name(op), nodes, count,
                   *ours * 1e3, *ref * 1e3, *ours / *ref, per_value, per_value_floor);
      }
    }
  }
  fmt::print("\n");
  for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
    reporter.print_ratio(fmt::format("{} 10,000 SecretIntegers on 5 node processes", op_name(op)),
                         row_name(op, false, 5, 10'000), row_name(op, true, 5, 10'000), "<= 2");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  Setup s;
  setup = &s;
  register_rows();
  bench::RatioReporter reporter;
  const int rc = bench::run(argc, argv, reporter);
  print_table(reporter);
  // The client first, then the stream's peers, then the nodes.
  s.side.reset();
  s.peers.reset();
  s.cluster.reset();
  setup = nullptr;
  return rc != 0 ? rc : (s.failures.empty() ? 0 : 1);
}
