// A client over our own transport against five simulated nodes, each a process of its own on
// loopback: the cluster lookup through Kademlia and the discover protocol, paid stores, updates
// and retrieves, receipts the nodes refuse, and nodes that tamper with shares.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <nlohmann/json.hpp>

#include "actask/spawn.h"
#include "actask/task_end.h"
#include "client/actor_ends.h"
#include "client/payment.h"
#include "client/client.h"
#include "client/time_scale.h"
#include "ludra_value/clear.h"
#include "node_processes.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/node_sim/test_programs.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace process_cluster_test {

using namespace std::chrono_literals;
using node_sim_test::NodeProcess;
using p2p_transport::P2PTransport;

// The limit for one wait, not for a whole test. It is also the time a node process has to come up.
constexpr auto kBound = 20s;
const char* const kClusterId = "5b0e6a52-3f0e-4c8e-9d1f-2a7c4b9e8d10";

// The runtime outlives every actor of the test; it is never torn down.
platform::Runtime& runtime() {
  static auto* rt = new platform::Runtime(3);
  return *rt;
}

// Runs `body` on the runtime within the bound; a body not done by then is cancelled and its end
// awaited, so that nothing of it outlives what it refers to. False when it did not finish.
bool run_bounded(platform::Awaitable<void> body, std::chrono::seconds bound) {
  // Held by shared pointer because the waiter sets it from a runtime thread; its own reference
  // keeps the promise alive whenever that happens.
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  // Gets the handle and the promise as parameters, not captures: a coroutine copies its parameters
  // into its frame, while captures live in the lambda object, which ends with this function. The
  // join's result is dropped, so the promise is set for a cancelled or failed body too.
  auto waiter = [](platform::JoinHandle<void> h, std::shared_ptr<std::promise<void>> p) -> platform::Awaitable<void> {
    auto joining = h.join();
    (void)co_await std::move(joining);
    p->set_value();
  };
  auto inner = platform::spawn_on(runtime(), std::move(body));
  // Must be taken before `inner` is moved into the waiter, or nothing would be left here to cancel
  // the body with.
  const platform::AbortHandle abort = inner.abort_handle();
  auto outer = platform::spawn_on(runtime(), waiter(std::move(inner), ended));
  if (future.wait_for(bound) != std::future_status::ready) {
    abort.abort();
    // Cancelling only asks the body to end, so a second wait of the same length follows. A call
    // can thus take up to twice the bound, 40 s with the default.
    if (future.wait_for(bound) != std::future_status::ready) ADD_FAILURE() << "a cancelled wait did not end";
    return false;
  }
  std::move(outer).detach();
  return true;
}

// The value of `body` when it finishes within the bound. Only the small step that keeps the value
// depends on T; the running and the bound are compiled once, above.
template <class T>
std::optional<T> run_within(platform::Awaitable<T> body, std::chrono::seconds bound = kBound) {
  // The slot is shared with the coroutine that fills it, so it does not depend on this frame
  // staying in place.
  auto out = std::make_shared<std::optional<T>>();
  auto keep = [](platform::Awaitable<T> b, std::shared_ptr<std::optional<T>> o) -> platform::Awaitable<void> {
    T value = co_await std::move(b);
    o->emplace(std::move(value));
  };
  // nullopt comes back when the bound passed, and also when the body ended without yielding a
  // value, since the slot is then still empty. Where T is itself a result, a failed operation is a
  // value and is seen one level further in.
  if (!run_bounded(keep(std::move(body), out), bound)) return std::nullopt;
  return std::move(*out);
}

// Derives the identity in the test from the same seed that a node gets with --key-seed. The party
// ids can so be written into the cluster file before any node runs.
basic_types::PartyId party_of_seed(const std::string& seed) {
  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(p2p_transport::PrivateKey::seed(seed));
  EXPECT_TRUE(peer);
  return p2p_transport::from_peer_id(*peer);
}

// A scratch directory removed with the fixture.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string; the path is then
    // taken from what it returns.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-node-sim-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    // The overload with an error code does not throw on a file-system error, which matters inside
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Members are destroyed in reverse order, so the node handles go before `dir`, and the cluster
// file stays in place until then.
struct Cluster {
  ScratchDir dir;
  std::vector<std::string> seeds;
  std::vector<NodeProcess> nodes;  // the leader last

  // Non-leaders first; the leader bootstraps from them so that its descriptor can be published.
  // `extra` adds arguments to the nodes by index.
  bool start(std::size_t count, std::string& failure,
             const std::map<std::size_t, std::vector<std::string>>& extra = {}) {
    nlohmann::json file{{"id", kClusterId}, {"prime", "U256SafePrime"}, {"degree", 1},
                        {"kappa", 40},      {"alpha_seed", 7},          {"parties", nlohmann::json::array()}};
    for (std::size_t i = 0; i < count; ++i) {
      // All the seeds are made before any process starts, because the file that each node reads
      // lists every party.
      seeds.push_back("node-sim-process-test-" + std::to_string(i));
      file["parties"].push_back(party_of_seed(seeds.back()).to_base58());
    }
    // The last seed is the leader's, which puts the leader at the end of the start order below.
    file["leader"] = party_of_seed(seeds.back()).to_base58();
    const auto cluster_file = (dir.path / "cluster.json").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the first node opens it.
    std::ofstream(cluster_file) << file.dump();
    std::vector<std::string> bootnodes;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      const auto& seed = seeds[i];
      // All nodes read the same cluster file and differ by seed. The time scale of 20 is the one
      // the client is given in ClientSide::start.
      std::vector<std::string> args{"--key-seed", seed, "--cluster", cluster_file, "--time-scale", "20"};
      if (auto more = extra.find(i); more != extra.end()) args.insert(args.end(), more->second.begin(), more->second.end());
      // The seeds differ from each other, so this is true for the last node alone. With five nodes
      // the leader gets four --bootnode arguments and the others get none.
      if (seed == seeds.back()) {
        for (const auto& b : bootnodes) args.insert(args.end(), {"--bootnode", b});
      }
      // Nodes are started one after another, each waited for until it has reported its addresses,
      // since the leader's arguments are made from them.
      auto node = NodeProcess::start(TAVRIX_NODE_SIM_EXE, args, std::chrono::milliseconds(kBound), failure);
      if (!node) return false;
      // Read before the node is moved into the list.
      bootnodes.push_back(node->ready().addresses.front());
      nodes.push_back(std::move(*node));
    }
    return true;
  }

  // TCP and WebSocket addresses in turn.
  [[nodiscard]] std::vector<std::string> mixed_addresses() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto& addresses = nodes[i].ready().addresses;
      // Nodes with an even index give their first address and the others their last. With five
      // nodes that is the first address of nodes 0, 2 and 4 and the last of nodes 1 and 3, so one
      // client uses both kinds.
      out.push_back(addresses[i % 2 == 0 ? 0 : addresses.size() - 1]);
    }
    return out;
  }
};

// The client's side: its transport, the services over it, the router fed from it, the client.
struct ClientSide {
  std::optional<actask::TaskHandler<P2PTransport>> transport;
  std::optional<client::TavrixClient> client;
  std::optional<actask::TaskHandler<vzk_runtime::router::VZKRouter>> router;
  // Collects what is needed to stop the actors and to wait for them: stop senders, statuses and
  // the trackers of the operation runs. The destructor works from this alone.
  client::ActorEnds ends;
  std::optional<client::result::ComputeEventReceiver> events;

  bool start(const std::vector<std::string>& bootnodes, std::string& failure) {
    // Keeps the runtime entered until start returns, as the actors are spawned along the way.
    auto entered = runtime().enter();
    ::setenv("TAVRIX_TIME_SCALE", "20", 1);
    // The key and the party come from the same seed, so the party that the client claims is the
    // one its transport proves. The time scale is put in the environment just before and taken out
    // again once the client has been built.
    const auto key = p2p_transport::PrivateKey::seed("node-sim-process-test-client");
    const auto party = party_of_seed("node-sim-process-test-client");
    // The transport writes what it receives into `tx`; the pump at the end of start reads `rx`.
    auto [tx, rx] = platform::queue::channel<transport_provider::ReceiveTransportMessage>(4000);
    // The actor is built inside the call because the transport needs a handler to itself, which
    // exists only once the spawn is under way.
    auto handle = actask::rt::try_create_spawn<P2PTransport>(
        4000, [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
          return P2PTransport::builder()
              .transport_sender(std::move(tx))
              .handler(h.clone())
              .private_key(key)
              .bootnodes(bootnodes)
              .time_scale(client::read_time_scale())
              .build();
        });
    if (!handle) {
      failure = handle.error().to_string();
      return false;
    }
    transport.emplace(std::move(*handle));
    // Sending and discovery both go through clones of the one transport actor's sender, so they
    // use the same connections and identity.
    auto sends = std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
        transport->sender.clone());
    auto discovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder<P2PTransport>()
                         .sender(transport->sender.clone())
                         .build();
    if (!discovery) {
      failure = discovery.error().to_string();
      return false;
    }
    // Passed into the client's construction first and built into a router only afterwards, so that
    // whatever the client adds to the builder is part of the router.
    vzk_runtime::router::VZKRouterBuilder router_builder(4000);
    auto built = client::TavrixClient::new_with_builder(party, sends, *discovery, router_builder,
                                                        vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate()),
                                                        "node-sim-process-test", &ends);
    ::unsetenv("TAVRIX_TIME_SCALE");
    if (!built) {
      failure = built.error().to_string();
      return false;
    }
    client.emplace(std::move(built->first));
    events.emplace(std::move(built->second));
    router.emplace(std::move(router_builder).build());
    // The router and the transport are made here and not by the client, so they have to be added
    // by hand for the destructor to stop them.
    ends.keep(*router);
    ends.keep(*transport);
    // The transport's hand-over queue feeds the router.
    auto pump = [](platform::queue::Receiver<transport_provider::ReceiveTransportMessage> from,
                   actask::TaskSender<vzk_runtime::router::VZKRouter> to) -> platform::Awaitable<void> {
      // Ends by itself in two ways: the queue is closed and drained, so recv gives nothing, or the
      // router no longer takes messages.
      while (auto m = co_await from.recv()) {
        if (!to.envelope_sender().send(std::move(*m), actask::CallerLocation::current())) co_return;
      }
    };
    // Started only when the router exists. Messages that arrive earlier wait in the queue. Nothing
    // joins this task, as it ends with its two ends.
    platform::spawn_on(runtime(), pump(std::move(rx), router->sender.clone())).detach();
    return true;
  }

  // Stops the managers, the router and the transport and waits for each run's end, the operation
  // actors' runs included, so that nothing of the client outlives the test.
  ~ClientSide() {
    // All actors are told to stop before any is waited for, so one that depends on another does
    // not hold up the rest. A send that fails is ignored; the wait below shows whether the actor
    // ended.
    for (auto& actor : ends.actors) (void)actor.stop.try_send(actask::StopSignal{});
    // Gives a bool only because run_within keeps the value in an optional, which cannot hold void.
    auto ended = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
      auto ending = actask::wait_task_end(std::move(status));
      co_await std::move(ending);
      co_return true;
    };
    for (auto& actor : ends.actors) {
      if (!run_within(ended(actor.status.clone()))) ADD_FAILURE() << "a client actor did not stop";
    }
    // Comes after the managers have ended. Each tracker is waited for until it is idle, so an
    // operation still in progress gets its time to finish.
    for (auto& runs : ends.runs) {
      auto idle = [](platform::TaskTracker r) -> platform::Awaitable<bool> {
        co_await r.wait_idle();
        co_return true;
      };
      if (!run_within(idle(runs))) ADD_FAILURE() << "an operation actor did not end";
    }
  }

  // The outputs of the computation, once its finished event arrives.
  std::optional<client::result::ComputeOutputs> outputs_of(const boost::uuids::uuid& compute_id) {
    auto wait = [](client::result::ComputeEventReceiver* rx,
                   boost::uuids::uuid id) -> platform::Awaitable<std::optional<client::result::ComputeOutputs>> {
      // Events are taken off the stream and not put back, so results must be asked for in the
      // order in which the computations finish. A finished event with an error is passed over as
      // well, and such a computation shows up as the bound running out.
      while (auto event = co_await rx->recv()) {
        auto* finished = std::get_if<client::result::ComputeStreamEvent::Finished>(&event->value);
        if (!finished || !finished->outcome || finished->outcome->first != id) continue;
        co_return std::move(finished->outcome->second);
      }
      co_return std::nullopt;
    };
    auto outputs = run_within(wait(&*events, compute_id));
    // Two levels are folded into one: no answer within the bound, and a stream that closed before
    // the event came. Both give nullopt.
    return outputs ? std::move(*outputs) : std::nullopt;
  }

  // A receipt for the operation: the leader's quote, paid with a made-up transaction.
  std::optional<vzk_runtime::PaymentReceipt> pay(const boost::uuids::uuid& cluster_id, client::Operation operation) {
    auto quote = run_within(client->request_price_quote(cluster_id, std::move(operation)));
    // The outer level is the time limit and the inner one the client's own result, so a silent
    // leader and a refused quote give different messages.
    if (!quote) {
      ADD_FAILURE() << "request_price_quote: no answer within the bound";
      return std::nullopt;
    }
    if (!*quote) {
      ADD_FAILURE() << "request_price_quote: " << quote->error().to_string();
      return std::nullopt;
    }
    return client::payment_receipt(**quote, "0x5eed");
  }
};

// One secret and one public value, so that storing covers both kinds; the secret is negative to
// carry the sign along as well.
client::sm::Values two_values() {
  client::sm::Values values;
  values.emplace("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{-42})));
  values.emplace("b", ludra_value::ClearValue::new_integer(ludra_value::LudraInt(std::int64_t{7})));
  return values;
}

TEST(NodeSimProcesses, ClusterInformationStoreUpdateAndRetrieveOverLoopback) {
  Cluster cluster;
  std::string failure;
  ASSERT_TRUE(cluster.start(5, failure)) << failure;
  ClientSide side;
  // The cluster is started first because its addresses are the client's bootnodes. It is also
  // declared first, so the client is torn down while the nodes are still there.
  ASSERT_TRUE(side.start(cluster.mixed_addresses(), failure)) << failure;
  const auto cluster_id = boost::uuids::string_generator()(kClusterId);

  auto info = run_within(side.client->cluster_information(cluster_id));
  ASSERT_TRUE(info) << "cluster_information: no answer within the bound";
  ASSERT_TRUE(*info) << info->error().to_string();
  EXPECT_EQ((*info)->id, cluster_id);
  // These values are the ones that Cluster::start wrote to the file; the client was given only
  // addresses and the cluster id, so it must have learned them from the nodes.
  EXPECT_EQ((*info)->parties.size(), 5u);
  EXPECT_EQ((*info)->leader, party_of_seed(cluster.seeds.back()));
  EXPECT_EQ((*info)->prime, math::EncodedModulo::U256SafePrime);
  EXPECT_EQ((*info)->polynomial_degree, 1u);
  EXPECT_EQ((*info)->kappa, 40u);

  auto values = two_values();
  // Each step below gets a receipt of its own, because a quote pays only for the kind of operation
  // it was made for.
  auto store_receipt = side.pay(cluster_id, client::Operation{client::Operation::StoreValues{values, 1}});
  ASSERT_TRUE(store_receipt);
  auto stored = run_within(side.client->store_values(cluster_id, values, std::nullopt, *store_receipt));
  ASSERT_TRUE(stored) << "store_values: no answer within the bound";
  ASSERT_TRUE(*stored) << stored->error().to_string();

  // Only "a" changes, from -42 to 43, so the value retrieved at the end tells whether the update
  // took effect.
  values.insert_or_assign("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{43})));
  auto update_receipt = side.pay(cluster_id, client::Operation{client::Operation::UpdateValues{values, 1}});
  ASSERT_TRUE(update_receipt);
  // The update names the stored values by the id that the store gave back.
  auto updated = run_within(side.client->update_values(cluster_id, **stored, values, *update_receipt));
  ASSERT_TRUE(updated) << "update_values: no answer within the bound";
  ASSERT_TRUE(*updated) << updated->error().to_string();

  auto retrieve_receipt = side.pay(cluster_id, client::Operation{client::Operation::RetrieveValue{}});
  ASSERT_TRUE(retrieve_receipt);
  auto secret = run_within(side.client->retrieve_value(cluster_id, **stored, "a", *retrieve_receipt));
  ASSERT_TRUE(secret) << "retrieve_value: no answer within the bound";
  ASSERT_TRUE(*secret) << secret->error().to_string();
  // The update's value, not the first one.
  EXPECT_TRUE((*secret)->second == values.at("a"));
}

// A receipt the nodes do not take: the store is refused with the payment's own error.
struct ReceiptCase {
  const char* name;
  // Turns a good receipt for a store into the one sent.
  void (*spoil)(vzk_runtime::PaymentReceipt&);
  const char* error_text;
};

// An empty receipt has no valid signature, and a payload that grew by a byte no longer matches the
// one signed, so both stop at the quote. The third leaves the quote whole and gets as far as the
// transaction check.
const ReceiptCase kReceiptCases[] = {
    {"NoQuoteAtAll", [](vzk_runtime::PaymentReceipt& r) { r = vzk_runtime::PaymentReceipt{}; },
     "resources request failed: quote's signature invalid"},
    {"SignatureOfAnotherPayload",
     [](vzk_runtime::PaymentReceipt& r) { r.signed_quote.payload.push_back(0); },
     "resources request failed: quote's signature invalid"},
    {"NoTransactionHash", [](vzk_runtime::PaymentReceipt& r) { r.transaction_hash.clear(); },
     "resources request failed: transaction validation: no transaction hash"},
};

TEST(NodeSimProcesses, ReceiptsTheNodesRefuse) {
  Cluster cluster;
  std::string failure;
  ASSERT_TRUE(cluster.start(3, failure)) << failure;
  ClientSide side;
  ASSERT_TRUE(side.start(cluster.mixed_addresses(), failure)) << failure;
  const auto cluster_id = boost::uuids::string_generator()(kClusterId);
  const auto values = two_values();
  auto good = side.pay(cluster_id, client::Operation{client::Operation::StoreValues{values, 1}});
  ASSERT_TRUE(good);
  for (const auto& c : kReceiptCases) {
    SCOPED_TRACE(c.name);
    // `good` itself is never spoiled: the other cases and the final store still need it.
    auto receipt = *good;
    c.spoil(receipt);
    auto stored = run_within(side.client->store_values(cluster_id, values, std::nullopt, receipt));
    ASSERT_TRUE(stored) << "store_values: no answer within the bound";
    ASSERT_FALSE(*stored);
    EXPECT_EQ(stored->error().to_string(), c.error_text);
  }
  // A quote for retrieving pays for no store.
  auto other = side.pay(cluster_id, client::Operation{client::Operation::RetrieveValue{}});
  ASSERT_TRUE(other);
  auto stored = run_within(side.client->store_values(cluster_id, values, std::nullopt, *other));
  ASSERT_TRUE(stored) << "store_values: no answer within the bound";
  ASSERT_FALSE(*stored);
  // The quote and the transaction hash are both in order here; only the kind of operation in the
  // quote does not fit.
  EXPECT_EQ(stored->error().to_string(), "resources request failed: transaction validation: the quote is for another operation");
  // The good receipt still pays.
  auto paid = run_within(side.client->store_values(cluster_id, values, std::nullopt, *good));
  // Had a refused store used up the quote, this one would fail. The refusals above were all for
  // other receipts, and `good` is sent for the first time here.
  ASSERT_TRUE(paid) << "store_values: no answer within the bound";
  EXPECT_TRUE(*paid) << paid->error().to_string();
}

// One node of three tampers with shares: no value ever comes back from it.
struct ShareFaultCase {
  // Describes one way of tampering and where it is noticed. `store_text` is compared as a whole
  // and decides the course of the test; `retrieve_text` need only occur in the error.
  const char* name;
  const char* fault;
  // Empty when the store must succeed and the retrieve fail with `retrieve_text` in its error.
  const char* store_text;
  const char* retrieve_text;
  // Most rows read "a"; those that set this field read "nz", the non-zero secret, which takes
  // another path to its error.
  const char* retrieved = "a";  // the value read back
};

// Corrupt shares and zeroed factors are noticed while storing, the rest only when the value is put
// together again. Relabelled shares appear twice because the error depends on the value: "a"
// cannot be recovered, while "nz" is stopped by an invalid type.
const ShareFaultCase kShareFaultCases[] = {
    {"wrong shares", "wrong-shares", "", "SecretInteger could not be recovered from shares"},
    {"corrupt shares", "corrupt-shares", "dealer authentication error: unable to deserialize message", ""},
    {"relabelled shares", "relabel-shares", "", " could not be recovered from shares"},
    {"relabelled particle", "relabel-shares", "", "invalid type: ShamirParticle", "nz"},
    {"an altered factor share", "alter-factor-share", "",
     "SecretNonZeroUnsignedInteger could not be recovered from shares", "nz"},
    {"zeroing factor shares", "zero-factors",
     "dealer unexpected error: failed to create encrypted values: blinding factor shares do not lie on one polynomial",
     ""},
};

TEST(NodeSimProcesses, ShareFaultsOfOneNodeNeverLetAValueComeBack) {
  const auto cluster_id = boost::uuids::string_generator()(kClusterId);
  for (const auto& c : kShareFaultCases) {
    SCOPED_TRACE(c.name);
    // The fault is fixed when a process starts, so each case needs its own cluster and client.
    Cluster cluster;
    std::string failure;
    // Index 1 is a plain node, as the leader is index 2 of the three. Quotes and the lookup
    // therefore stay sound, and only the shares are affected.
    ASSERT_TRUE(cluster.start(3, failure, {{1, {"--fault", c.fault}}})) << failure;
    ClientSide side;
    ASSERT_TRUE(side.start(cluster.mixed_addresses(), failure)) << failure;
    auto values = two_values();
    // Added for the cases that touch blinding factors, which the two values above do not bring in.
    // The constructor can fail, as zero is not a valid value of this type.
    values.emplace("nz", ludra_value::new_secret_non_zero_unsigned_integer(ludra_value::LudraUint(std::uint64_t{1000})).value());
    auto store_receipt = side.pay(cluster_id, client::Operation{client::Operation::StoreValues{values, 1}});
    ASSERT_TRUE(store_receipt);
    auto stored = run_within(side.client->store_values(cluster_id, values, std::nullopt, *store_receipt));
    ASSERT_TRUE(stored) << "store_values: no answer within the bound";
    if (*c.store_text != '\0') {
      ASSERT_FALSE(*stored);
      EXPECT_EQ(stored->error().to_string(), c.store_text);
      // Nothing was stored, so there is no id to retrieve from and the case is done.
      continue;
    }
    ASSERT_TRUE(*stored) << stored->error().to_string();
    auto retrieve_receipt = side.pay(cluster_id, client::Operation{client::Operation::RetrieveValue{}});
    ASSERT_TRUE(retrieve_receipt);
    auto secret = run_within(side.client->retrieve_value(cluster_id, **stored, c.retrieved, *retrieve_receipt));
    ASSERT_TRUE(secret) << "retrieve_value: no answer within the bound";
    // The point of the test: with one node tampering, an error must come back and never a wrong
    // value.
    ASSERT_FALSE(*secret) << "a value came back";
    // The error must also be of the class for dealer errors, which a check of the text alone would
    // not show.
    EXPECT_EQ(secret->error().python_class(), vzk_runtime::operation_error::PythonClass::DealerError);
    EXPECT_NE(secret->error().to_string().find(c.retrieve_text), std::string::npos) << secret->error().to_string();
  }
}

ludra_value::ClearValue secret(std::int64_t v) {
  return ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(v));
}

// The linear test program runs on shares of supplied and of stored values; the non-linear one and
// stored values without the compute right are refused.
TEST(NodeSimProcesses, LinearProgramsRunOnShares) {
  Cluster cluster;
  std::string failure;
  ASSERT_TRUE(cluster.start(3, failure)) << failure;
  ClientSide side;
  ASSERT_TRUE(side.start(cluster.mixed_addresses(), failure)) << failure;
  const auto cluster_id = boost::uuids::string_generator()(kClusterId);
  // The compiled test programs by file name; they are looked up in the helper below.
  const auto programs = testing::node_sim::test_programs();

  // Returns the id the program is stored under. Failures are recorded with ADD_FAILURE because the
  // ASSERT macros return void and cannot be used in a lambda that returns a value.
  auto store_program = [&](const std::string& name, const std::string& file) -> std::optional<std::string> {
    const auto bytes = programs.at(file).to_bytes();
    // The quote is made from the same bytes that are stored afterwards, so the two describe one
    // program.
    auto operation = client::Operation::new_store_program(bytes);
    if (!operation) {
      ADD_FAILURE() << operation.error().to_string();
      return std::nullopt;
    }
    auto receipt = side.pay(cluster_id, std::move(*operation));
    if (!receipt) return std::nullopt;
    auto stored = run_within(side.client->store_program(cluster_id, name, bytes, *receipt));
    if (!stored || !*stored) {
      ADD_FAILURE() << "store_program: " << (stored ? stored->error().to_string() : "no answer within the bound");
      return std::nullopt;
    }
    return **stored;
  };
  // Runs a program with the client as both the giver of the inputs and the receiver of the
  // outputs. Inputs come from `store_ids`, from `values`, or both.
  auto compute = [&](const std::string& program_id, std::vector<boost::uuids::uuid> store_ids,
                     client::sm::Values values) {
    basic_types::ProgramBindings bindings(program_id);
    bindings.add_input_party("Dealer", side.client->party_id());
    bindings.add_output_party("Result", side.client->party_id());
    // Copies `values` into the operation; they are moved only in the call below, which has to come
    // second.
    auto receipt = side.pay(cluster_id, client::Operation{client::Operation::Compute{program_id, values}});
    EXPECT_TRUE(receipt);
    // If paying failed, the failure is already recorded and an empty receipt is sent, so the
    // caller still gets a result to look at.
    return run_within(side.client->compute(cluster_id, bindings, std::move(store_ids), std::move(values),
                                           receipt.value_or(vzk_runtime::PaymentReceipt{})));
  };
  // Returns nothing, so the ASSERT macros may be used; a failed one leaves this lambda but not the
  // test.
  auto expect_outputs = [&](const boost::uuids::uuid& compute_id, std::int64_t sum, std::int64_t difference,
                            std::int64_t triple) {
    auto outputs = side.outputs_of(compute_id);
    ASSERT_TRUE(outputs) << "no outputs within the bound";
    ASSERT_EQ(outputs->size(), 3u);
    EXPECT_TRUE(outputs->at("sum") == secret(sum));
    EXPECT_TRUE(outputs->at("difference") == secret(difference));
    EXPECT_TRUE(outputs->at("triple") == secret(triple));
  };

  auto linear = store_program("linear", "linear.ludra.bin");
  ASSERT_TRUE(linear);
  // The id is made of the user's id and the program's name, so the name alone does not identify a
  // program.
  EXPECT_EQ(*linear, side.client->user_id().text() + "/linear");

  client::sm::Values supplied;
  supplied.emplace("a", secret(5));
  supplied.emplace("b", secret(-3));
  auto computed = compute(*linear, {}, supplied);
  ASSERT_TRUE(computed) << "compute: no answer within the bound";
  ASSERT_TRUE(*computed) << computed->error().to_string();
  // From a = 5 and b = -3: the sum is 2, the difference 5 - (-3) is 8, and three times a is 15.
  expect_outputs(**computed, 2, 8, 15);

  // Stored inputs: nobody may compute on them until the owner says so.
  client::sm::Values kept;
  kept.emplace("a", secret(7));
  kept.emplace("b", secret(4));
  auto store_receipt = side.pay(cluster_id, client::Operation{client::Operation::StoreValues{kept, 1}});
  ASSERT_TRUE(store_receipt);
  auto stored = run_within(side.client->store_values(cluster_id, kept, std::nullopt, *store_receipt));
  ASSERT_TRUE(stored && *stored) << (stored ? stored->error().to_string() : "no answer");
  // Takes both inputs from the stored values and supplies none. The program and the payment are as
  // before, so only the right to compute is lacking, even though the user owns the values.
  auto refused = compute(*linear, {**stored}, {});
  ASSERT_TRUE(refused) << "compute: no answer within the bound";
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().to_string(), "User is not authorized");

  const auto user = side.client->user_id();
  // Starts from the owner's default permissions and adds the right to compute with this one
  // program, so the owner keeps the rights held so far.
  auto open = vzk_runtime::Permissions::default_for_user(user).add_compute_permission(
      user, vzk_runtime::ComputePermission{{*linear}});
  auto permissions_receipt = side.pay(cluster_id, client::Operation{client::Operation::UpdatePermissions{}});
  ASSERT_TRUE(permissions_receipt);
  auto opened = run_within(side.client->update_permissions(cluster_id, **stored, open, *permissions_receipt));
  ASSERT_TRUE(opened && *opened) << (opened ? opened->error().to_string() : "no answer");
  // The same call that was refused above, with nothing changed but the permissions.
  auto on_stored = compute(*linear, {**stored}, {});
  ASSERT_TRUE(on_stored) << "compute: no answer within the bound";
  ASSERT_TRUE(*on_stored) << on_stored->error().to_string();
  // From the stored a = 7 and b = 4: 11, 3 and 21. None of these equals the earlier result, so
  // values left over from the first run would be noticed.
  expect_outputs(**on_stored, 11, 3, 21);

  auto nonlinear = store_program("nonlinear", "nonlinear.ludra.bin");
  // Storing the non-linear program succeeds; it is refused only when it is run.
  ASSERT_TRUE(nonlinear);
  // The inputs are the ones the linear program accepted, so the refusal comes from the
  // multiplication in the program.
  auto product = compute(*nonlinear, {}, supplied);
  ASSERT_TRUE(product) << "compute: no answer within the bound";
  ASSERT_FALSE(*product);
  EXPECT_EQ(product->error().to_string(), "compute unexpected error: Multiplication of two secrets is not supported");
}

}  // namespace process_cluster_test
