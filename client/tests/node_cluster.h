#pragma once

// The client's dealer side over three simulated nodes: the nodes' answers and the client's own
// reports reach the actors through the routing, every message goes through the codec, time is
// virtual and the wall clock fixed, so that signatures and the nodes' timestamp checks agree.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/managers/dealer/dealer_routing.h"
#include "client/sm/default_state_machine_factory.h"
#include "actask/task_end.h"
#include "dealer_fixture.h"
#include "node_cluster_fixture.h"
#include "platform/wall_clock.h"
#include "testing/node_sim/fake_transport_service.h"
#include "testing/node_sim/node_sim.h"
#include "user_keypair/user_id.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/permissions.h"

namespace client_test {

using testing::node_sim::Mode;

// Registries of every row this cluster routes.
struct Registries {
  vzk_runtime::registry::ActionRegistry<StoreValueDealer> store;
  vzk_runtime::registry::ActionRegistry<UpdateValueDealer> update;
  vzk_runtime::registry::ActionRegistry<client::dealer::RetrieveDealer> retrieve;
  vzk_runtime::registry::ActionRegistry<client::dealer::RetrievePermissionsDealer> retrieve_permissions;
  vzk_runtime::registry::ActionRegistry<client::dealer::UpdatePermissionsDealer> update_permissions;
  vzk_runtime::registry::ActionRegistry<client::dealer::DeleteValuesDealer> delete_values;
  vzk_runtime::registry::ActionRegistry<client::dealer::StoreProgramDealer> store_program;
  vzk_runtime::registry::ActionRegistry<client::dealer::StoreEncryptedBlobDealer> store_encrypted_blob;
  vzk_runtime::registry::ActionRegistry<client::dealer::ComputeDealer> compute;
};

template <math::SafePrime P = math::U64SafePrime>
struct DealerCluster {
  // 2024-08-28T12:30:45Z
  platform::ScopedWallClock wall{std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint{std::chrono::seconds(1724848245)})};
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  std::shared_ptr<FakeTransportService> transport = std::make_shared<FakeTransportService>(client_party(), clock);
  Registries registries;
  std::shared_ptr<client::dealer::DealerRouting> routing = make_routing(registries);
  std::vector<std::shared_ptr<NodeSim>> nodes;
  user_keypair::PublicPrivateKey key_pair = user_keypair::PublicPrivateKey::generate();
  vzk_runtime::UserCredentials creds{key_pair};
  client::sm::DefaultStateMachineFactory<P> factory;
  // Each spawned actor's stop request and the status that tells when its run is over.
  std::vector<std::function<void()>> stops;
  std::vector<actask::TaskStatusHandler> ends;

  DealerCluster() {
    for (const auto& party : parties) {
      auto node = NodeSim::create({party, parties, P::tag, 1, 0x5eed});
      EXPECT_TRUE(node);
      nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
      transport->add_node(nodes.back());
    }
    transport->set_client_acceptors({std::make_shared<RoutingAcceptor>(routing)});
    EXPECT_TRUE(factory.initialize(client_party(), 1, parties).has_value());
  }

  // Stops every actor spawned here and waits until each one's run is over, so that nothing is
  // left waiting on the clock or a queue when the runtime goes.
  ~DealerCluster() {
    for (const auto& party : parties) transport->release(party);
    transport->release(client_party());
    for (auto& stop : stops) stop();
    for (auto& end : ends) run_within(rt, actask::wait_task_end(end.clone()));
  }

  static std::shared_ptr<client::dealer::DealerRouting> make_routing(Registries& r) {
    auto routing =
        std::make_shared<client::dealer::DealerRouting>("DealerManager<test>", r.store.clone(), r.update.clone());
    routing->attach(r.retrieve.clone())
        .attach(r.retrieve_permissions.clone())
        .attach(r.update_permissions.clone())
        .attach(r.delete_values.clone())
        .attach(r.store_program.clone())
        .attach(r.store_encrypted_blob.clone())
        .attach(r.compute.clone());
    return routing;
  }

  [[nodiscard]] user_keypair::UserId user_id() const {
    const auto& key = key_pair.public_key().as_bytes();
    return user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
  }

  // Spawns the actor that `make(config, reply)` builds under `id`; gives the caller's end of its reply.
  template <class Actor, class Answer, class Make>
  platform::oneshot::Receiver<Answer> spawn(vzk_runtime::registry::ActionRegistry<Actor>& registry, Uuid id,
                                            Make make) {
    auto [tx, rx] = platform::oneshot::channel<Answer>();
    std::optional<actask::TaskHandler<Actor>> kept;
    auto builder = [&](const actask::TaskHandler<Actor>& h) {
      kept.emplace(h.clone());
      auto config = Actor::Config::make(h.clone(), transport, client_party(), parties);
      actask::Reply<Answer> reply(std::move(tx), "schedule", actask::CallerLocation::current());
      return make(std::move(config), std::move(reply));
    };
    auto guard = rt.enter();
    auto spawned = run_within(rt, registry.spawn_registered_action(id, builder));
    EXPECT_TRUE(spawned && spawned->has_value());
    if (kept) {
      ends.push_back(kept->status_handler.clone());
      stops.push_back([h = std::make_shared<actask::TaskHandler<Actor>>(std::move(*kept))] { (void)h->stop(); });
    }
    return std::move(rx);
  }

  // The signed schedule, sent to every node as the request object would.
  template <class Schedule>
  void schedule(Schedule request) {
    auto signed_request = vzk_runtime::AuthenticationMessage<Schedule>::create(creds, std::move(request));
    ASSERT_TRUE(signed_request);
    TransportMessage message(vzk_runtime::ComputeManagerMessage::schedule(std::move(*signed_request)));
    std::vector<FakeTransportService::Delivery> deliveries;
    for (const auto& party : parties) deliveries.emplace_back(party, message);
    auto sent = run_within(rt, transport->send_many(std::move(deliveries)));
    ASSERT_TRUE(sent && sent->has_value());
  }

  // Stores `values` with the user's default permissions through the store dealer; the store id.
  Uuid store(Uuid id, const client::sm::Values& values) {
    using Answer = platform::Result<Uuid, vzk_runtime::StoreValueError>;
    auto made = std::make_unique<client::sm::DefaultStateMachineFactory<P>>();
    EXPECT_TRUE(made->initialize(client_party(), 1, parties).has_value());
    auto reply = spawn<StoreValueDealer, Answer>(registries.store, id, [&](auto config, auto r) {
      return StoreValueDealer(id, std::move(config), std::move(r), values, std::move(made), creds);
    });
    vzk_runtime::InputTypes types;
    for (const auto& [name, value] : values) types.emplace(name, value.to_type());
    schedule(vzk_runtime::ScheduleStoreValue{id, types, vzk_runtime::Permissions::default_for_user(user_id()), {}});
    auto answer = this->answer(std::move(reply));
    EXPECT_TRUE(answer && answer->has_value());
    return id;
  }

  // Steps virtual time from one pending deadline to the next until `at` has elapsed, each step
  // once `sleepers` timers wait again; false if that never happens.
  bool advance_to(std::chrono::seconds at, std::size_t sleepers) {
    while (clock->elapsed() < at) {
      if (!clock->wait_for_sleepers(sleepers) || !clock->advance_to_next()) return false;
    }
    return clock->elapsed() == at;
  }

  template <class T>
  std::optional<T> answer(platform::oneshot::Receiver<T> rx) {
    auto waiting = [](platform::oneshot::Receiver<T> r) -> platform::Awaitable<std::optional<T>> {
      co_return co_await r.recv();
    };
    auto got = run_within(rt, waiting(std::move(rx)));
    if (!got) return std::nullopt;
    return std::move(*got);
  }
};

}  // namespace client_test
