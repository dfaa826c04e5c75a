// Building the client over the real transport on loopback: its identities, the construction
// failures on bad keys and addresses, and operations whose cluster lookup cannot succeed.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "actask/task_end.h"
#include "client/actor_ends.h"
#include "client/client.h"
#include "libp2p/keys.h"
#include "libp2p/peer_id.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "test_support.h"
#include "user_keypair/public_private_key.h"
#include "user_keypair/user_id.h"

namespace client_construction_test {

using namespace std::chrono_literals;
using client::TavrixClient;
using p2p_transport::ConnectionMode;
using p2p_transport::PrivateKey;

// A limit in real time, measured on the steady clock and not on the virtual one, so that a
// coroutine that never finishes fails its test instead of hanging it.
constexpr std::chrono::milliseconds kBound{10000};

// Clients on a runtime with a virtual clock; every actor they start is stopped, and time runs on
// until nothing sleeps on the clock, before the runtime goes.
struct Loopback {
  client_metrics::test::TempHome home;  // usage tracking off
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  // Declared after `clock`, which it takes when it is built; members are initialized in the order
  // of their declaration.
  platform::Runtime rt{2, clock};
  // Grows with each successful build, so two clients in one test leave the actors of both here for
  // the destructor to stop.
  client::ActorEnds ends;

  TavrixClient::Built build(PrivateKey key, std::vector<std::string> bootnodes = {},
                            ConnectionMode mode = ConnectionMode::dialer(), vzk_runtime::UserCredentials creds = {},
                            std::optional<std::set<std::string>> whitelist = std::nullopt) {
    auto guard = rt.enter();
    return TavrixClient::new_with_name(std::move(key), std::move(bootnodes), std::move(mode), std::move(creds),
                                       std::move(whitelist), "client-test", &ends);
  }

  // Runs `body` on the runtime, stepping virtual time until it is done.
  template <class T>
  std::optional<T> drive(platform::Awaitable<T> body) {
    // Shared with the task, because `drive` may give up at the limit and return while the detached
    // task still has its value to set.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Captures nothing and takes both objects as parameters, which the coroutine's frame keeps.
    // Captures would live in the lambda object, which is gone once `drive` returns, even if the
    // task is still running.
    auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
      p->set_value(co_await std::move(b));
    };
    platform::spawn_on(rt, task(std::move(body), promise)).detach();
    const auto limit = std::chrono::steady_clock::now() + kBound;
    while (future.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "not done within " << kBound.count() << " ms";
        return std::nullopt;
      }
      // Waits up to 20 ms of real time for a task to sleep on the clock, then jumps to the nearest
      // deadline. With no sleeper the loop just looks at the future again, so work that needs no
      // timer is noticed too.
      if (clock->wait_for_sleepers(1, 20ms)) clock->advance_to_next();
    }
    return future.get();
  }

  // Works in three steps: signal every actor, wait on the runtime until each has ended, then run
  // the clock on until no task sleeps. The signals all go out before the first wait, so an actor
  // that needs another one to end cannot hold up the shutdown.
  ~Loopback() {
    for (auto& actor : ends.actors) (void)actor.stop.try_send(actask::StopSignal{});
    auto all_ended = [](std::vector<actask::TaskStatusHandler> statuses) -> platform::Awaitable<bool> {
      for (auto& s : statuses) co_await actask::wait_task_end(s.clone());
      co_return true;
    };
    std::vector<actask::TaskStatusHandler> statuses;
    for (auto& actor : ends.actors) statuses.push_back(actor.status.clone());
    (void)drive(all_ended(std::move(statuses)));
    // A new limit: the time spent waiting for the actors does not count against this loop.
    const auto limit = std::chrono::steady_clock::now() + kBound;
    while (clock->sleepers() != 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << clock->sleepers() << " task(s) still sleep on the clock at teardown";
        return;
      }
      clock->advance_to_next();
      // Gives the runtime's threads a chance to run what the step woke; such a task may sleep
      // again, which the next check of the count picks up.
      std::this_thread::yield();
    }
  }
};

// The party id a client with this key should report, derived without building a client. The key
// must yield a peer id, as the result is used without a check.
basic_types::PartyId party_of(const PrivateKey& key) {
  return p2p_transport::from_peer_id(*p2p_transport::keypair_utils::create_peer_id_from_private_key(key));
}

// Port 0 lets the system pick a free port. The acceptor closes on return, so the port has no
// listener from this code, and nothing reserves it afterwards.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Two clients share a node key but differ in mode, credentials and allow list: the party id has to
// stay the same, while the user id follows the key pair and is empty text without one.
TEST(ClientConstruction, IdentitiesComeFromTheNodeKeyAndTheKeyPair) {
  Loopback l;
  const auto key = PrivateKey::seed("client-construction");
  auto plain = l.build(key);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->first.party_id(), party_of(key));
  EXPECT_EQ(plain->first.user_id().text(), "");

  // The same node key again, listening, with a key pair and an empty allow list.
  auto pair = user_keypair::PublicPrivateKey::generate();
  auto listening = l.build(key, {}, ConnectionMode::direct("/ip4/127.0.0.1/tcp/0"), vzk_runtime::UserCredentials(pair),
                           std::set<std::string>{});
  ASSERT_TRUE(listening) << listening.error().to_string();
  EXPECT_EQ(listening->first.party_id(), plain->first.party_id());
  const auto& public_key = pair.public_key().as_bytes();
  EXPECT_EQ(listening->first.user_id(),
            user_keypair::UserId::from_public_key(std::span(public_key.data(), public_key.size())));
  EXPECT_NE(listening->first.user_id().text(), "");
  // Transport, dealer manager, result manager and router, for each client.
  EXPECT_EQ(l.ends.actors.size(), 8u);
}

// One row of the table below. Each row spoils a single argument and leaves the others valid or
// empty, so the expected text can come only from that argument.
struct BadConstruction {
  std::string name;
  PrivateKey key;
  std::vector<std::string> bootnodes;
  ConnectionMode mode;
  std::optional<std::set<std::string>> whitelist;
  std::string text;  // part of the error's text
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const BadConstruction& c, std::ostream* os) { *os << c.name; }
class ClientConstructionFails : public ::testing::TestWithParam<BadConstruction> {};

// Runs each row through the same build call as the good cases. A failed construction must leave
// `ends` empty, which shows that no actor was registered before the bad argument was found.
TEST_P(ClientConstructionFails, WithAClearErrorAndNoActorLeft) {
  const auto& t = GetParam();
  Loopback l;
  auto built = l.build(t.key, t.bootnodes, t.mode, {}, t.whitelist);
  ASSERT_FALSE(built);
  // Takes the text of the whole error chain, so the expected part may come from an underlying
  // cause as well as from the outermost error.
  const std::string text = built.error().to_string_chain();
  EXPECT_NE(text.find(t.text), std::string::npos) << text;
  EXPECT_TRUE(l.ends.actors.empty());
}

const PrivateKey kGoodKey = PrivateKey::seed("client-construction");
// Well formed, so that an address ending in it parses, but random for each run and held by no node
// here.
const std::string kBootPeer = libp2p::PeerId::random().to_base58();

// "0OIl" consists of the four letters and digits that the base58 alphabet leaves out.
// BootnodeWithoutPeer is a valid address that lacks only its /p2p/ part. The last argument makes
// each row's name the test's suffix, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientConstructionFails,
    ::testing::Values(
        BadConstruction{"MissingKeyFile", PrivateKey::file("no/such/node.key"), {}, ConnectionMode::dialer(),
                        std::nullopt, "No such file"},
        BadConstruction{"KeyNotBase58", PrivateKey::base58("0OIl"), {}, ConnectionMode::dialer(), std::nullopt,
                        "Invalid base58"},
        BadConstruction{"ListenAddress", kGoodKey, {}, ConnectionMode::direct("nonsense"), std::nullopt, "nonsense"},
        BadConstruction{"Bootnode", kGoodKey, {"nonsense"}, ConnectionMode::dialer(), std::nullopt, "multiaddr"},
        BadConstruction{"BootnodeWithoutPeer", kGoodKey, {"/ip4/127.0.0.1/tcp/4001"}, ConnectionMode::dialer(),
                        std::nullopt, "peer"},
        BadConstruction{"WhitelistEntry", kGoodKey, {}, ConnectionMode::dialer(), std::set<std::string>{"nonsense"},
                        "invalid multihash"}),
    [](const auto& info) { return info.param.name; });

// Construction succeeds although the bootnode's port is closed; the failure shows only when an
// operation needs the cluster. Both a bare lookup and a store are tried on the same client.
TEST(ClientConstruction, AnUnreachableClusterFailsTheLookupAndTheOperation) {
  Loopback l;
  const std::string bootnode = "/ip4/127.0.0.1/tcp/" + std::to_string(closed_port()) + "/p2p/" + kBootPeer;
  auto built = l.build(PrivateKey::seed("client-lookup"), {bootnode}, ConnectionMode::dialer(),
                       vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate()));
  ASSERT_TRUE(built) << built.error().to_string();
  const auto& client = built->first;
  boost::uuids::uuid cluster{};
  // One byte is set so that the id is not the nil UUID; no node is there to know it in either
  // case.
  cluster.data[0] = 0xc1;

  auto found = l.drive(client.cluster_information(cluster));
  // Two layers: the outer optional is empty if `drive` reached its limit, the inner result holds
  // the client's own error.
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->has_value());
  const std::string lookup = found->error().to_string();
  EXPECT_EQ(lookup, "cluster lookup failed: cluster not found");

  client::sm::Values values;
  values.emplace("secret", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{7})));
  auto stored = l.drive(client.store_values(cluster, values, std::nullopt, {}));
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->has_value());
  // The same lookup failure, now as the store request's own.
  EXPECT_EQ(stored->error().to_string(), "dealer initialization failed: " + lookup);
}

}  // namespace client_construction_test
