/*
 * Starts a cluster of simulated nodes as separate processes and a real client inside this one, and
 * offers blocking calls for the client's operations. Cluster::start comes first; the addresses it
 * collects can serve as bootnodes for ClientSide::start, after which an operation is paid for and
 * then run with its receipt. The client's sends pass through CountingTransport and its incoming
 * messages through a pump into the router, so both directions can be counted and traced. Nodes and
 * client share the cluster id and the time scale. Failed setup throws, while failed operations
 * return their reason as text.
 */
#include "support/cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/uuid/string_generator.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actask/task_end.h"
#include "client/payment.h"
#include "client/time_scale.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/services/cluster_discovery.h"

namespace bench::support {

using p2p_transport::P2PTransport;
using namespace std::chrono_literals;

// Allocated once and not deleted, so it is still there for whatever is destroyed while the process
// exits.
platform::Runtime& runtime() {
  static auto* rt = new platform::Runtime(3);
  return *rt;
}

// Used for nodes and client alike. A node process is given just the seed, so the id computed here
// must be the one that the node derives from it.
std::optional<basic_types::PartyId> party_of_seed(const std::string& seed) {
  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(p2p_transport::PrivateKey::seed(seed));
  if (!peer) return std::nullopt;
  return p2p_transport::from_peer_id(*peer);
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
  // string.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // The error code form does not throw for file system errors, which would end the process if it
  // left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The environment variable wins over the path compiled in. With neither, the result is empty and
// Cluster::start refuses to go on.
std::string node_program() {
  if (const char* env = std::getenv("TAVRIX_NODE_SIM_EXE")) return env;
#ifdef TAVRIX_NODE_SIM_EXE
  return TAVRIX_NODE_SIM_EXE;
#else
  return {};
#endif
}

// ---- the rounds of one operation ----

Trace& Trace::get() {
  static Trace t;
  return t;
}

// The variable is read once, when the trace is first used; setting it later changes nothing.
Trace::Trace() : on_(std::getenv("TAVRIX_BENCH_TRACE") != nullptr) {}

// Makes now the zero point and drops the earlier marks. Party names are kept, as they hold for the
// whole run.
void Trace::begin() {
  if (!on_) return;
  std::lock_guard lock(mutex_);
  start_ = std::chrono::steady_clock::now();
  marks_.clear();
}

void Trace::mark(std::string what) {
  if (!on_) return;
  // Read before taking the lock, so that waiting for another thread does not shift the mark. Two
  // threads may therefore store their marks slightly out of time order.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  marks_.emplace_back(now, std::move(what));
}

// Headed by the start on the monotonic clock, against which marks taken in other processes can be
// lined up.
void Trace::print(const std::string& title) {
  if (!on_) return;
  std::lock_guard lock(mutex_);
  fmt::print("trace {} from {:.3f}\n", title, std::chrono::duration<double, std::milli>(start_.time_since_epoch()).count());
  for (const auto& [at, what] : marks_) {
    // Times are relative to begin: a mark taken 12.5 ms after it prints as 12.500 ms.
    fmt::print("  {:9.3f} ms  {}\n", std::chrono::duration<double, std::milli>(at - start_).count(), what);
  }
}

void Trace::name_party(const basic_types::PartyId& party, std::string name) {
  std::lock_guard lock(mutex_);
  names_[party.to_base58()] = std::move(name);
}

std::string Trace::party_name(const basic_types::PartyId& party) {
  std::lock_guard lock(mutex_);
  const auto it = names_.find(party.to_base58());
  // A party without a name is shown by the first eight characters of its id.
  return it == names_.end() ? party.to_base58().substr(0, 8) : it->second;
}

namespace {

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

using Service = vzk_runtime::services::transport::TransportService;

// Takes the inner transport and the messages by value, so the coroutine's frame keeps them alive
// until the send ends.
platform::Awaitable<vzk_runtime::services::transport::SendResult> traced_many(std::shared_ptr<Service> inner,
                                                                              std::vector<Service::Delivery> messages) {
  const std::string what =
      fmt::format("send {} x{}", messages.empty() ? "-" : message_case(messages.front().second), messages.size());
  Trace::get().mark(what);
  auto r = co_await inner->send_many(std::move(messages));
  Trace::get().mark(what + " done");
  co_return r;
}

// The message is a copy, because the reference given to send_one may end before this coroutine
// does.
platform::Awaitable<vzk_runtime::services::transport::SendResult> traced_one(std::shared_ptr<Service> inner,
                                                                             basic_types::PartyId party,
                                                                             vzk_runtime::TransportMessage message) {
  const std::string what = fmt::format("send {} to {}", message_case(message), Trace::get().party_name(party));
  Trace::get().mark(what);
  auto r = co_await inner->send_one(std::move(party), message);
  Trace::get().mark(what + " done");
  co_return r;
}

}  // namespace

// Works in two passes: first all the party ids are derived and the cluster file is written, then
// the processes are started, since each is handed that file. The last party is the leader, so
// count must be at least 1.
void Cluster::start(std::size_t count, const std::string& seed_prefix,
                    const std::function<std::vector<std::string>(std::size_t)>& extra) {
  const auto program = node_program();
  if (program.empty()) throw std::runtime_error("no node program (set TAVRIX_NODE_SIM_EXE)");
  std::vector<std::string> seeds;
  nlohmann::json file{{"id", kClusterId}, {"prime", "U256SafePrime"}, {"degree", kDegree},
                      {"kappa", 40},      {"alpha_seed", 7},          {"parties", nlohmann::json::array()}};
  for (std::size_t i = 0; i < count; ++i) {
    seeds.push_back(seed_prefix + std::to_string(i));
    auto party = party_of_seed(seeds.back());
    if (!party) throw std::runtime_error("no party id for a seed");
    // With three nodes the names are node0, node1 and node2 (leader).
    Trace::get().name_party(*party, i + 1 == count ? fmt::format("node{} (leader)", i) : fmt::format("node{}", i));
    file["parties"].push_back(party->to_base58());
  }
  file["leader"] = file["parties"].back();
  const auto cluster_file = (dir.path / "cluster.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the first process can read it.
  std::ofstream(cluster_file) << file.dump();
  std::vector<std::string> bootnodes;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::vector<std::string> args{"--key-seed", seeds[i], "--cluster", cluster_file, "--time-scale", kTimeScale};
    // The leader bootstraps from the others so that its descriptor can be published.
    if (i + 1 == seeds.size()) {
      // The leader is started last, when the addresses of the others are known: with three nodes
      // it gets two bootnodes, and the others get none from here.
      for (const auto& b : bootnodes) args.insert(args.end(), {"--bootnode", b});
    }
    if (extra) {
      auto more = extra(i);
      args.insert(args.end(), more.begin(), more.end());
    }
    std::string failure;
    // Nodes start one at a time, each with up to 30 seconds. The ready report is needed right
    // away, as its first address goes into the bootnode list.
    auto node = node_sim_test::NodeProcess::start(program, args, std::chrono::milliseconds(30s), failure);
    if (!node) throw std::runtime_error("node " + std::to_string(i) + ": " + failure);
    bootnodes.push_back(node->ready().addresses.front());
    nodes.push_back(std::move(*node));
  }
}

std::vector<std::string> Cluster::tcp_addresses() const {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.ready().addresses.front());
  return out;
}

std::uint64_t Traffic::sent_bytes() const {
  std::uint64_t total = 0;
  for (const auto n : sent) total += n;
  return total;
}

// Turning counting on clears the totals and turning it off keeps them, so a caller switches it on,
// runs the operation, switches it off and then reads traffic.
void CountingTransport::count(bool on) {
  std::lock_guard lock(mutex_);
  if (on) traffic_ = {};
  counting_ = on;
}

Traffic CountingTransport::traffic() {
  std::lock_guard lock(mutex_);
  return traffic_;
}

// Fed by the pump in ClientSide::start with the payload size of each message the transport hands
// over.
void CountingTransport::received(std::size_t bytes) {
  if (!counting_) return;
  std::lock_guard lock(mutex_);
  traffic_.received += bytes;
}

// Not a coroutine itself: messages are counted when it is called, before the send is awaited, so a
// send that fails later is still counted. The messages have to be counted before they are moved
// on.
platform::Awaitable<vzk_runtime::services::transport::SendResult> CountingTransport::send_many(
    std::vector<Delivery> messages) {
  if (counting_) {
    for (const auto& d : messages) add(d.second);
  }
  if (Trace::get().on()) return traced_many(inner_, std::move(messages));
  return inner_->send_many(std::move(messages));
}

platform::Awaitable<vzk_runtime::services::transport::SendResult> CountingTransport::send_one(
    basic_types::PartyId party, const vzk_runtime::TransportMessage& message) {
  if (counting_) add(message);
  if (Trace::get().on()) return traced_one(inner_, std::move(party), message);
  return inner_->send_one(std::move(party), message);
}

// Encodes the message just to learn its size and discards the bytes, so operations run with
// counting on carry this extra work. A message that cannot be encoded is left out of the totals.
void CountingTransport::add(const vzk_runtime::TransportMessage& message) {
  std::lock_guard lock(mutex_);
  auto encoded = codec_.encode(message);
  if (!encoded) return;
  traffic_.sent.push_back(encoded->size());
}

ClientSide::ClientSide() : cluster_id(boost::uuids::string_generator()(kClusterId)) {}

// Builds the client from the bottom up: transport, counting wrapper, discovery, client, router,
// and then the pump that joins the transport to the router. The time scale is set in the
// environment around this work, because read_time_scale is called while the transport is built; it
// is the same scale that the nodes get as an argument.
void ClientSide::start(const std::vector<std::string>& bootnodes, const ClientOptions& options) {
  auto entered = runtime().enter();
  ::setenv(client::kTimeScaleVariable, kTimeScale, 1);
  const auto key = p2p_transport::PrivateKey::seed(options.seed);
  const auto party = party_of_seed(options.seed);
  if (!party) throw std::runtime_error("no party id for the client");
  // The transport writes its incoming messages to tx, and the pump at the end of this method reads
  // them from rx.
  auto [tx, rx] = platform::queue::channel<transport_provider::ReceiveTransportMessage>(client::kClientQueueCapacity);
  auto handle = actask::rt::try_create_spawn<P2PTransport>(
      client::kClientQueueCapacity, [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
        auto builder = P2PTransport::builder()
                           .transport_sender(std::move(tx))
                           .handler(h.clone())
                           .private_key(key)
                           .bootnodes(bootnodes)
                           .time_scale(client::read_time_scale());
        // Without a listen address the builder's own connection mode is left as it is.
        if (options.listen) {
          builder = std::move(builder).connection_mode(p2p_transport::ConnectionMode::direct(*options.listen));
        }
        return std::move(builder).build();
      });
  if (!handle) throw std::runtime_error("transport: " + handle.error().to_string());
  transport.emplace(std::move(*handle));
  ends.keep(*transport);
  // Wraps the real transport and is what the client is given, so the client's sends go through the
  // counter.
  counting = std::make_shared<CountingTransport>(
      std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
          transport->sender.clone()));
  auto discovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder<P2PTransport>()
                       .sender(transport->sender.clone())
                       .build();
  if (!discovery) throw std::runtime_error("discovery: " + discovery.error().to_string());
  vzk_runtime::router::VZKRouterBuilder router_builder(client::kClientQueueCapacity);
  // The client gets the router builder and the ends record by address or reference, so the router
  // can be built only after this call, and the destructor can later wait for what was recorded.
  auto built = client::TavrixClient::new_with_builder(
      *party, counting, *discovery, router_builder,
      vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate()), options.name, &ends);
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
    // Ends when the transport's queue is closed or when the router takes no more messages. The
    // size and sender are read first, because the message is then moved into the router.
    while (auto m = co_await from.recv()) {
      counter->received(m->payload.size());
      if (Trace::get().on()) {
        Trace::get().mark(fmt::format("recv {} bytes from {}", m->payload.size(), Trace::get().party_name(m->sender)));
      }
      if (!to.envelope_sender().send(std::move(*m), actask::CallerLocation::current())) co_return;
    }
  };
  // Detached, with all it uses passed as parameters, so it does not depend on this object staying
  // alive.
  platform::spawn_on(runtime(), pump(std::move(rx), router->sender.clone(), counting)).detach();
}

ClientSide::~ClientSide() {
  // All the actors are told to stop before any is waited for, so that they can wind down side by
  // side.
  for (auto& actor : ends.actors) (void)actor.stop.try_send(actask::StopSignal{});
  auto ended = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
    auto ending = actask::wait_task_end(std::move(status));
    co_await std::move(ending);
    co_return true;
  };
  for (auto& actor : ends.actors) {
    // Each wait has its own limit of 20 seconds, and running out is just printed, so that one
    // stuck actor does not hold up the rest of the teardown for good.
    if (!run_within(ended(actor.status.clone()), 20s)) fmt::print(stderr, "a client actor did not stop\n");
  }
  // Operations are tracked apart from the long-lived actors and are waited for after them.
  for (auto& runs : ends.runs) {
    auto idle = [](platform::TaskTracker r) -> platform::Awaitable<bool> {
      co_await r.wait_idle();
      co_return true;
    };
    if (!run_within(idle(runs), 20s)) fmt::print(stderr, "an operation actor did not end\n");
  }
}

std::vector<std::string> ClientSide::listen_addresses() {
  auto ask = [](actask::TaskSender<P2PTransport> sender)
      -> platform::Awaitable<platform::Result<std::vector<libp2p::Multiaddr>, actask::RequestError>> {
    co_return co_await std::move(sender).send_and_receive(p2p_transport::ListenAddressesRequest{});
  };
  const auto peer = p2p_transport::to_peer_id(client->party_id());
  std::vector<std::string> out;
  // The transport may have no address to report yet, so it is asked again. With prompt answers,
  // 500 rounds of 20 ms make about ten seconds; after that the list is returned empty.
  for (int attempt = 0; attempt < 500 && out.empty(); ++attempt) {
    auto listening = run_within(ask(transport->sender.clone()), 5s);
    if (listening && *listening) {
      // The peer id is appended so that whoever dials the address also knows which identity to
      // expect there.
      for (const auto& a : **listening) out.push_back(a.to_string() + "/p2p/" + peer->to_base58());
    }
    if (out.empty()) std::this_thread::sleep_for(20ms);
  }
  return out;
}

// Asks for a quote and turns it into the receipt that the other operations take. As in the methods
// below, an empty outer result means no answer within the bound, and the inner one carries the
// client's own error; the text names the call that failed.
platform::Result<vzk_runtime::PaymentReceipt, std::string> ClientSide::pay(client::Operation operation) {
  auto quote = run_within(client->request_price_quote(cluster_id, std::move(operation)));
  if (!quote) return platform::fail(std::string("request_price_quote: no answer within the bound"));
  if (!*quote) return platform::fail("request_price_quote: " + quote->error().to_string());
  return client::payment_receipt(**quote, "0x5eed");
}

platform::Result<Uuid, std::string> ClientSide::store(client::sm::Values values,
                                                      const vzk_runtime::PaymentReceipt& receipt) {
  auto stored = run_within(client->store_values(cluster_id, std::move(values), std::nullopt, receipt));
  if (!stored) return platform::fail(std::string("store_values: no answer within the bound"));
  if (!*stored) return platform::fail("store_values: " + stored->error().to_string());
  return **stored;
}

platform::Result<ludra_value::ClearValue, std::string> ClientSide::retrieve(const Uuid& store_id,
                                                                            const std::string& name,
                                                                            const vzk_runtime::PaymentReceipt& receipt) {
  auto secret = run_within(client->retrieve_value(cluster_id, store_id, name, receipt));
  if (!secret) return platform::fail(std::string("retrieve_value: no answer within the bound"));
  if (!*secret) return platform::fail("retrieve_value: " + secret->error().to_string());
  // The answer is a pair, of which just the value is passed on.
  return std::move((*secret)->second);
}

// Pays for itself, unlike store, retrieve and compute, which take a receipt. The quote and the
// upload use the same bytes.
platform::Result<std::string, std::string> ClientSide::store_program(const std::string& name,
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

// Binds this one client to both roles, so it supplies the inputs and receives the outputs of a
// computation.
basic_types::ProgramBindings ClientSide::bindings(const std::string& program_id) const {
  basic_types::ProgramBindings b(program_id);
  b.add_input_party("Dealer", client->party_id());
  b.add_output_party("Result", client->party_id());
  return b;
}

// The returned id is that of the computation; its result is not waited for here.
platform::Result<Uuid, std::string> ClientSide::compute(const std::string& program_id, client::sm::Values values,
                                                        const vzk_runtime::PaymentReceipt& receipt) {
  auto computed = run_within(client->compute(cluster_id, bindings(program_id), {}, std::move(values), receipt));
  if (!computed) return platform::fail(std::string("compute: no answer within the bound"));
  if (!*computed) return platform::fail("compute: " + computed->error().to_string());
  return **computed;
}

}  // namespace bench::support
