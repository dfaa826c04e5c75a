// A client over our own transport against five simulated nodes, each a process of its own on
// loopback: the cluster lookup through Kademlia and the discover protocol, then a store and an
// update of values.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <nlohmann/json.hpp>

#include "actask/spawn.h"
#include "client/client.h"
#include "client/time_scale.h"
#include "ludra_value/clear.h"
#include "node_processes.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace {

using namespace std::chrono_literals;
using node_sim_test::NodeProcess;
using p2p_transport::P2PTransport;

constexpr auto kBound = 20s;
const char* const kClusterId = "5b0e6a52-3f0e-4c8e-9d1f-2a7c4b9e8d10";

// The runtime outlives every actor of the test; it is never torn down.
platform::Runtime& runtime() {
  static auto* rt = new platform::Runtime(3);
  return *rt;
}

template <class T>
std::optional<T> run_within(platform::Awaitable<T> body, std::chrono::seconds bound = kBound) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(runtime(), task(std::move(body), promise)).detach();
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

basic_types::PartyId party_of_seed(const std::string& seed) {
  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(p2p_transport::PrivateKey::seed(seed));
  EXPECT_TRUE(peer);
  return p2p_transport::from_peer_id(*peer);
}

// A scratch directory removed with the fixture.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-node-sim-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

struct Cluster {
  ScratchDir dir;
  std::vector<std::string> seeds;
  std::vector<NodeProcess> nodes;  // the leader last

  // Non-leaders first; the leader bootstraps from them so that its descriptor can be published.
  bool start(std::size_t count, std::string& failure) {
    nlohmann::json file{{"id", kClusterId}, {"prime", "U256SafePrime"}, {"degree", 1},
                        {"kappa", 40},      {"alpha_seed", 7},          {"parties", nlohmann::json::array()}};
    for (std::size_t i = 0; i < count; ++i) {
      seeds.push_back("node-sim-process-test-" + std::to_string(i));
      file["parties"].push_back(party_of_seed(seeds.back()).to_base58());
    }
    file["leader"] = party_of_seed(seeds.back()).to_base58();
    const auto cluster_file = (dir.path / "cluster.json").string();
    std::ofstream(cluster_file) << file.dump();
    std::vector<std::string> bootnodes;
    for (const auto& seed : seeds) {
      std::vector<std::string> args{"--key-seed", seed, "--cluster", cluster_file, "--time-scale", "20"};
      if (seed == seeds.back()) {
        for (const auto& b : bootnodes) args.insert(args.end(), {"--bootnode", b});
      }
      auto node = NodeProcess::start(TAVRIX_NODE_SIM_EXE, args, std::chrono::milliseconds(kBound), failure);
      if (!node) return false;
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

  bool start(const std::vector<std::string>& bootnodes, std::string& failure) {
    auto entered = runtime().enter();
    ::setenv("TAVRIX_TIME_SCALE", "20", 1);
    const auto key = p2p_transport::PrivateKey::seed("node-sim-process-test-client");
    const auto party = party_of_seed("node-sim-process-test-client");
    auto [tx, rx] = platform::queue::channel<transport_provider::ReceiveTransportMessage>(4000);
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
    auto sends = std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
        transport->sender.clone());
    auto discovery = vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder<P2PTransport>()
                         .sender(transport->sender.clone())
                         .build();
    if (!discovery) {
      failure = discovery.error().to_string();
      return false;
    }
    vzk_runtime::router::VZKRouterBuilder router_builder(4000);
    auto built = client::TavrixClient::new_with_builder(party, sends, *discovery, router_builder,
                                                        vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate()),
                                                        "node-sim-process-test");
    ::unsetenv("TAVRIX_TIME_SCALE");
    if (!built) {
      failure = built.error().to_string();
      return false;
    }
    client.emplace(std::move(built->first));
    router.emplace(std::move(router_builder).build());
    // The transport's hand-over queue feeds the router.
    auto pump = [](platform::queue::Receiver<transport_provider::ReceiveTransportMessage> from,
                   actask::TaskSender<vzk_runtime::router::VZKRouter> to) -> platform::Awaitable<void> {
      while (auto m = co_await from.recv()) {
        if (!to.envelope_sender().send(std::move(*m), actask::CallerLocation::current())) co_return;
      }
    };
    platform::spawn_on(runtime(), pump(std::move(rx), router->sender.clone())).detach();
    return true;
  }

  ~ClientSide() {
    if (transport) (void)transport->stop();
  }
};

TEST(NodeSimProcesses, ClusterInformationStoreAndUpdateOverLoopback) {
  Cluster cluster;
  std::string failure;
  ASSERT_TRUE(cluster.start(5, failure)) << failure;
  ClientSide side;
  ASSERT_TRUE(side.start(cluster.mixed_addresses(), failure)) << failure;
  const auto cluster_id = boost::uuids::string_generator()(kClusterId);

  auto info = run_within(side.client->cluster_information(cluster_id));
  ASSERT_TRUE(info) << "cluster_information: no answer within the bound";
  ASSERT_TRUE(*info) << info->error().to_string();
  EXPECT_EQ((*info)->id, cluster_id);
  EXPECT_EQ((*info)->parties.size(), 5u);
  EXPECT_EQ((*info)->leader, party_of_seed(cluster.seeds.back()));
  EXPECT_EQ((*info)->prime, math::EncodedModulo::U256SafePrime);
  EXPECT_EQ((*info)->polynomial_degree, 1u);
  EXPECT_EQ((*info)->kappa, 40u);

  client::sm::Values values;
  values.emplace("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{-42})));
  values.emplace("b", ludra_value::ClearValue::new_integer(ludra_value::LudraInt(std::int64_t{7})));
  auto stored = run_within(side.client->store_values(cluster_id, values, std::nullopt, {}));
  ASSERT_TRUE(stored) << "store_values: no answer within the bound";
  ASSERT_TRUE(*stored) << stored->error().to_string();

  values.insert_or_assign("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{43})));
  auto updated = run_within(side.client->update_values(cluster_id, **stored, values, {}));
  ASSERT_TRUE(updated) << "update_values: no answer within the bound";
  ASSERT_TRUE(*updated) << updated->error().to_string();
}

}  // namespace
