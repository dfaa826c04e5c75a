/*
 * Lets a test run store and update dealers against the nodes from start to answer. `spawn`
 * registers a dealer under an id and keeps its handle, `schedule` sends a signed request to each
 * node, and the answers come back through `RoutingAcceptor` to the dealer registered under that
 * id. `answer` then waits on the receiver that `spawn` returned. Spawn before scheduling, so that
 * the dealer is already registered when the nodes reply. The kept handles are what the destructor
 * later stops and waits for.
 */
#pragma once

// The client's dealer side against three simulated nodes: the dealers and their routing on a
// runtime with a virtual clock, and the transport fake over the nodes, which hands the nodes'
// answers (and the client's own copies) back through an acceptor that feeds the routing.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dealer_fixture.h"
#include "testing/node_sim/fake_transport_service.h"
#include "testing/node_sim/node_sim.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/manager/acceptor.h"

namespace client_test {

using testing::node_sim::FakeTransportService;
using testing::node_sim::NodeSim;
using testing::node_sim::NodeSimConfig;
using Inbound = PartyMessage<TransportMessage>;

// Takes the dealer family's messages into the routing, as the dealer manager's acceptor does.
class RoutingAcceptor final : public vzk_runtime::manager::Acceptor<Inbound> {
 public:
  using Error = vzk_runtime::manager::AcceptError<Inbound>;
  explicit RoutingAcceptor(std::shared_ptr<client::dealer::DealerRouting> routing) : routing_(std::move(routing)) {}

  platform::Awaitable<platform::Result<void, Error>> accept(Inbound message) override;

 private:
  std::shared_ptr<client::dealer::DealerRouting> routing_;
};

// Maps a dealer type to its compute message, the matching case of ComputeManagerMessage and its
// schedule builder. The primary template has no definition, so using a dealer without a
// specialization fails to compile.
template <class Dealer>
struct Operation;

template <>
struct Operation<StoreValueDealer> {
  using ComputeMessage = vzk_runtime::StoreValueComputeMessage;
  static constexpr auto kComputeCase = vzk_runtime::ComputeManagerMessage::StoreValue;
  static TransportMessage schedule(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                   const vzk_runtime::InputTypes& inputs);
};

template <>
struct Operation<UpdateValueDealer> {
  using ComputeMessage = vzk_runtime::UpdateValueComputeMessage;
  static constexpr auto kComputeCase = vzk_runtime::ComputeManagerMessage::UpdateValue;
  static TransportMessage schedule(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                   const vzk_runtime::InputTypes& inputs);
};

// `P` reaches the nodes as `P::tag` and the dealers through their state machine factory, so that
// both sides work over the same prime. Members are initialised in declaration order, and several
// are built from earlier ones: the runtime and transport from the clock, the credentials from the
// key pair, the routing from both registries.
template <math::SafePrime P>
struct NodeCluster {
  using StoreRegistry = vzk_runtime::registry::ActionRegistry<StoreValueDealer>;
  using UpdateRegistry = vzk_runtime::registry::ActionRegistry<UpdateValueDealer>;

  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  vzk_runtime::UserCredentials credentials{key_pair};
  StoreRegistry store;
  UpdateRegistry update;
  std::shared_ptr<client::dealer::DealerRouting> routing =
      std::make_shared<client::dealer::DealerRouting>("DealerManager<test>", store.clone(), update.clone());
  std::shared_ptr<FakeTransportService> transport = std::make_shared<FakeTransportService>(client_party(), clock);
  std::vector<std::shared_ptr<NodeSim>> nodes;
  std::vector<actask::TaskHandler<StoreValueDealer>> stores;
  std::vector<actask::TaskHandler<UpdateValueDealer>> updates;

  NodeCluster() {
    for (const auto& party : parties) {
      // The party list, the prime and the 1 must agree with what `spawn` gives the dealer's
      // factory.
      auto node = NodeSim::create(NodeSimConfig{party, parties, P::tag, 1, 0x5eed});
      // The streamed text is evaluated only when the expectation fails, so `error()` is not called
      // on a node that was created.
      EXPECT_TRUE(node) << node.error().to_string();
      nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
      transport->add_node(nodes.back());
    }
    transport->set_client_acceptors({std::make_shared<RoutingAcceptor>(routing)});
  }

  // Stops every dealer spawned here and waits until each one's run is over.
  ~NodeCluster() {
    // Releasing comes before the wait: nothing advances the virtual clock here, and a delivery
    // still held back could keep a dealer's background send, and with it the run, from ending.
    for (const auto& party : parties) transport->release(party);
    for (auto& h : stores) (void)h.stop();
    for (auto& h : updates) (void)h.stop();
    wait_runs_over();
  }

  // Waits until every dealer spawned here has ended its run, background sends included.
  void wait_runs_over() {
    // Each wait uses a clone of the status handler, so the handles stay usable and a test may call
    // this before the destructor does so again.
    for (auto& h : stores) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
    for (auto& h : updates) run_within(rt, actask::wait_task_end(h.status_handler.clone()));
  }

  template <class Dealer>
  using Outcome = platform::Result<Uuid, typename DealerTraits<Dealer>::Error>;

  template <class Dealer>
  auto& registry() {
    // The branches return references to different types, so the choice has to be made at compile
    // time. A type other than StoreValueDealer gets the update registry.
    if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
      return store;
    } else {
      return update;
    }
  }

  // Spawns the dealer under `id`, as the dealer manager does when the caller asks.
  template <class Dealer>
  platform::oneshot::Receiver<Outcome<Dealer>> spawn(Uuid id, client::sm::Values values) {
    auto [tx, rx] = platform::oneshot::channel<Outcome<Dealer>>();
    auto factory = std::make_unique<client::sm::DefaultStateMachineFactory<P>>();
    EXPECT_TRUE(factory->initialize(client_party(), 1, parties).has_value());
    std::optional<actask::TaskHandler<Dealer>> kept;
    // Good for one call only, since it moves `tx` into the reply and, for a store, the factory
    // into the dealer. It also saves a clone of the handle, which is how the fixture can stop the
    // dealer later.
    auto builder = [&](const actask::TaskHandler<Dealer>& h) {
      kept.emplace(h.clone());
      auto config = Dealer::Config::make(h.clone(), transport, client_party(), parties);
      actask::Reply<Outcome<Dealer>> reply(std::move(tx), "schedule", actask::CallerLocation::current());
      // The store dealer takes ownership of the factory, while the update dealer is handed the
      // object and this function keeps owning it.
      if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
        return Dealer(id, std::move(config), std::move(reply), values, std::move(factory), credentials);
      } else {
        return Dealer(id, std::move(config), std::move(reply), values, *factory, credentials);
      }
    };
    auto guard = rt.enter();
    auto spawned = run_within(rt, registry<Dealer>().spawn_registered_action(id, builder));
    EXPECT_TRUE(spawned && spawned->has_value());
    if (kept) {
      if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
        stores.push_back(std::move(*kept));
      } else {
        updates.push_back(std::move(*kept));
      }
    }
    // `rx` is a structured binding, which a return statement does not move implicitly, so the move
    // has to be written out.
    return std::move(rx);
  }

  // The signed schedule of the operation to every node; their answers go to the dealer.
  template <class Dealer>
  void schedule(const Uuid& id, const client::sm::Values& values) {
    vzk_runtime::InputTypes inputs;
    // The request carries the name and type of each input, not its value.
    for (const auto& [name, value] : values) inputs.emplace(name, value.to_type());
    std::vector<FakeTransportService::Delivery> deliveries;
    // The request is built and signed anew for each party rather than shared between the
    // deliveries.
    for (const auto& party : parties) deliveries.emplace_back(party, Operation<Dealer>::schedule(credentials, id, inputs));
    auto sent = run_within(rt, transport->send_many(std::move(deliveries)));
    // A failed ASSERT leaves only this function, so the calling test carries on unless it checks
    // for the failure itself.
    ASSERT_TRUE(sent && sent->has_value());
  }

  // Empty when `run_within` gives no result or when the channel yields no value. A dealer's
  // failure is not empty: it comes back as a `T` holding an error.
  template <class T>
  std::optional<T> answer(platform::oneshot::Receiver<T> rx) {
    // The receiver is a parameter, not a capture, because parameters are moved into the
    // coroutine's frame while captures stay in the lambda object.
    auto waiting = [](platform::oneshot::Receiver<T> r) -> platform::Awaitable<std::optional<T>> {
      co_return co_await r.recv();
    };
    auto got = run_within(rt, waiting(std::move(rx)));
    if (!got) return std::nullopt;
    return std::move(*got);
  }

  // The messages of the operation's compute family that `party` received for `id`, decoded.
  template <class Dealer>
  std::vector<typename Operation<Dealer>::ComputeMessage> compute_messages(const PartyId& party, const Uuid& id) const {
    std::vector<typename Operation<Dealer>::ComputeMessage> out;
    // An undecodable message fails the test but does not stop the scan. Messages of another kind
    // or action are skipped silently, among them the schedule itself, which is a compute-manager
    // message of a different case.
    for (const auto& bytes : transport->received(party)) {
      auto message = decode_transport(bytes);
      EXPECT_TRUE(message);
      if (!message) continue;
      const auto* compute = message->compute();
      if (!compute) continue;
      const auto* action = compute->template get_if<Operation<Dealer>::kComputeCase>();
      if (action && action->action_id == id) out.push_back(action->message);
    }
    return out;
  }

  // Looks only in the registry of the given dealer type, so an id registered for an update is not
  // found when asked for as a store.
  template <class Dealer>
  [[nodiscard]] bool registered(const Uuid& id) const {
    if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
      return store.lookup(id).has_value();
    } else {
      return update.lookup(id).has_value();
    }
  }
};

}  // namespace client_test
