/*
 * Builds a dealer manager over simulated nodes, offers ready-made requests for it, and turns its
 * asynchronous answers into plain return values. Construction runs from the nodes and the cluster
 * lookup to the manager and last to the acceptor that feeds it. Destruction first lets the actors
 * finish, then cuts the feed and ends the manager. Requests share one key pair, so the credentials
 * and the user id in the permissions belong together.
 */
#include "manager_fixture.h"

namespace manager_test {

// `api` takes `transport` and `discovery`, which must therefore stay declared before it in the
// struct.
ManagerSide::ManagerSide(std::size_t capacity, client::OperationTimeouts timeouts)
    : api(transport, client_party(), discovery, nullptr, timeouts) {
  for (const auto& party : parties) {
    auto node = NodeSim::create(NodeSimConfig{party, parties, math::EncodedModulo::U64SafePrime, 1, 0x5eed});
    EXPECT_TRUE(node) << node.error().to_string();
    nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
    transport->add_node(nodes.back());
  }
  // Registers the cluster the request builders use by default; a request for another id names a
  // cluster this lookup was not given.
  discovery->add(FakeClusterDiscovery::cluster(kCluster, parties));
  // create_spawn is given no runtime, so this thread enters `rt` first and stays in it until the
  // constructor ends.
  auto guard = rt.enter();
  manager.emplace(actask::rt::create_spawn<DealerManager>(
      capacity, [&](const actask::TaskHandler<DealerManager>& h) { return DealerManager(h.clone(), api); }));
  // Comes last because the acceptor needs the sender that only exists once the manager is spawned.
  transport->set_client_acceptors({DealerManager::into_acceptor(manager->sender.clone())});
}

// The order matters: held messages are released first, for an actor waiting on one could not end
// and the wait for the runs would use up its bound.
ManagerSide::~ManagerSide() {
  for (const auto& party : parties) transport->release(party);
  transport->release(client_party());
  wait_runs_over();
  // Drops the acceptor, and with it the clone of the manager's sender, before the manager is
  // stopped.
  transport->set_client_acceptors({});
  (void)manager->stop();
  // Lets the run finish before `reset` destroys the handles to it.
  run_within(rt, actask::wait_task_end(manager->status_handler.clone()));
  manager.reset();
}

void ManagerSide::wait_runs_over() {
  // The tracker is passed as a parameter so that the coroutine's frame holds it, rather than a
  // capture tied to the lambda object.
  run_within(rt, [](platform::TaskTracker r) -> platform::Awaitable<void> { co_await r.wait_idle(); }(
                     api.actor_runs()));
}

user_keypair::UserId ManagerSide::user_id() const {
  const auto& key = key_pair.public_key().as_bytes();
  return user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
}

// The permissions are made for the same user whose keys are in the credentials.
ScheduleStoreValue ManagerSide::store_request(client::sm::Values values, Uuid cluster) const {
  ScheduleStoreValue r;
  r.cluster_id = cluster;
  r.values = std::move(values);
  r.user_credentials = creds;
  r.permissions = vzk_runtime::Permissions::default_for_user(user_id());
  r.party_id = client_party();
  return r;
}

// Names an existing `store_id` and, unlike a store request, sets no permissions.
ScheduleUpdateValue ManagerSide::update_request(Uuid store_id, client::sm::Values values, Uuid cluster) const {
  ScheduleUpdateValue r;
  r.cluster_id = cluster;
  r.store_id = store_id;
  r.values = std::move(values);
  r.user_credentials = creds;
  r.party_id = client_party();
  return r;
}

// Keeps the order of arrival and skips messages of other kinds. One that cannot be decoded fails
// the test but does not end the loop.
std::vector<vzk_runtime::ComputeManagerMessage> ManagerSide::compute_received(const PartyId& party) const {
  std::vector<vzk_runtime::ComputeManagerMessage> out;
  for (const auto& bytes : transport->received(party)) {
    auto message = decode_transport(bytes);
    EXPECT_TRUE(message);
    if (message && message->compute()) out.push_back(*message->compute());
  }
  return out;
}

// Sending consumes the sender, so a clone is used and the manager can be asked again. An empty
// result means no answer within the bound.
template <class Request>
Answer<Request> ManagerSide::ask(Request request) {
  auto sender = manager->sender.clone();
  return run_within(rt, std::move(sender).send_and_receive(std::move(request)));
}

namespace messages = client::dealer::messages;
// The body of `ask` is visible only in this file, so a request type without a line here compiles
// in a test but fails to link.
template Answer<messages::ScheduleStoreValue> ManagerSide::ask(messages::ScheduleStoreValue);
template Answer<messages::ScheduleUpdateValue> ManagerSide::ask(messages::ScheduleUpdateValue);
template Answer<messages::ScheduleRetrieveValue> ManagerSide::ask(messages::ScheduleRetrieveValue);
template Answer<messages::ScheduleDeleteValues> ManagerSide::ask(messages::ScheduleDeleteValues);
template Answer<messages::ScheduleStoreProgram> ManagerSide::ask(messages::ScheduleStoreProgram);
template Answer<messages::ScheduleCompute> ManagerSide::ask(messages::ScheduleCompute);
template Answer<messages::ScheduleStoreEncryptedBlob> ManagerSide::ask(messages::ScheduleStoreEncryptedBlob);
template Answer<messages::ScheduleRetrievePermissions> ManagerSide::ask(messages::ScheduleRetrievePermissions);
template Answer<messages::ScheduleUpdatePermissions> ManagerSide::ask(messages::ScheduleUpdatePermissions);
template Answer<messages::ScheduleQueryPoolStatus> ManagerSide::ask(messages::ScheduleQueryPoolStatus);
template Answer<messages::ScheduleProveSecretExists> ManagerSide::ask(messages::ScheduleProveSecretExists);
template Answer<messages::ScheduleQuoteRequest> ManagerSide::ask(messages::ScheduleQuoteRequest);

}  // namespace manager_test
