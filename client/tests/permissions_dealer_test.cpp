/*
 * Runs the dealers that read permissions, replace them and delete values, mostly against nodes
 * that first stored real values. The helpers spawn a dealer, send the request signed with the
 * cluster's current credentials and wait for the answer, so swapping those credentials changes who
 * is asking. The tests of record agreement and of a missing record send no request: they spawn the
 * dealer alone and deliver hand-made messages to it, which gives them control over the order and
 * content of what arrives.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_cluster.h"
#include "testing/capturing_recorder.h"

namespace permissions_dealer_test {

using namespace client_test;
using namespace client::dealer;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using vzk_runtime::Permissions;
using vzk_runtime::RetrievePermissionsDealerMessage;
using vzk_runtime::RetrievePermissionsError;

client::sm::Values some_values() {
  client::sm::Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{5})));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{6})));
  return values;
}

// Each call generates a new key pair, so two calls give two different users.
vzk_runtime::UserCredentials another_user() {
  return vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate());
}

// Derives the id the same way as the cluster's `user_id()`, but for any credentials, so that it
// also works for users other than the cluster's own.
user_keypair::UserId user_of(const vzk_runtime::UserCredentials& creds) {
  const auto& key = creds.key_pair()->public_key().as_bytes();
  return user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
}

// Registers the dealer without sending a schedule. The nodes therefore stay silent, and a test can
// supply their messages itself.
template <class P>
platform::oneshot::Receiver<RetrievePermissionsDealer::Answer> spawn_read(DealerCluster<P>& c, Uuid id) {
  return c.template spawn<RetrievePermissionsDealer, RetrievePermissionsDealer::Answer>(
      c.registries.retrieve_permissions, id,
      [&](auto config, auto reply) { return RetrievePermissionsDealer(id, std::move(config), std::move(reply)); });
}

// `id` names this read and `store_id` the values whose record is read. The dealer is spawned first
// so that it is registered when the nodes answer. In the result, an empty optional means that no
// answer came, while a refusal is an answer holding an error.
template <class P>
std::optional<RetrievePermissionsDealer::Answer> read_permissions(DealerCluster<P>& c, Uuid id, Uuid store_id) {
  auto reply = spawn_read(c, id);
  c.schedule(vzk_runtime::ScheduleRetrievePermissions{id, store_id, {}});
  return c.answer(std::move(reply));
}

// The request carries a complete record, so anything the owner should keep has to be in
// `permissions` as well.
template <class P>
std::optional<UpdatePermissionsDealer::Answer> replace_permissions(DealerCluster<P>& c, Uuid id, Uuid store_id,
                                                                   Permissions permissions) {
  auto reply = c.template spawn<UpdatePermissionsDealer, UpdatePermissionsDealer::Answer>(
      c.registries.update_permissions, id,
      [&](auto config, auto r) { return UpdatePermissionsDealer(id, std::move(config), std::move(r)); });
  c.schedule(vzk_runtime::ScheduleUpdatePermissions{id, store_id, std::move(permissions), {}});
  return c.answer(std::move(reply));
}

template <class P>
std::optional<DeleteValuesDealer::Answer> delete_values(DealerCluster<P>& c, Uuid id, Uuid store_id) {
  auto reply = c.template spawn<DeleteValuesDealer, DeleteValuesDealer::Answer>(
      c.registries.delete_values, id,
      [&](auto config, auto r) { return DeleteValuesDealer(id, std::move(config), std::move(r)); });
  c.schedule(vzk_runtime::ScheduleDeleteValues{id, store_id});
  return c.answer(std::move(reply));
}

// The owner reads the record, replaces it, and reads the replacement back.
TEST(PermissionsDealers, TheOwnerReadsAndReplacesTheRecord) {
  DealerCluster<> c;
  const Uuid store_id = c.store(action_uuid(1), some_values());
  auto read = read_permissions(c, action_uuid(2), store_id);
  ASSERT_TRUE(read && read->has_value()) << (read ? read->error().to_string() : "no answer");
  // The first half of the answer is the id of the read action, not the store id.
  EXPECT_EQ(read->value().first, action_uuid(2));
  EXPECT_EQ(read->value().second.owner, c.user_id());
  EXPECT_TRUE(read->value().second.is_retrieve_allowed(c.user_id()));

  // The reader's keys can be dropped at once: only the id is needed, as the reader signs nothing
  // in this test.
  const auto reader = user_of(another_user());
  // Built up from the owner's defaults, because the new record takes the place of the old one and
  // the owner must still be able to read it back below.
  auto widened = Permissions::default_for_user(c.user_id()).add_retrieve_permissions({vzk_runtime::RetrievePermission{reader}});
  auto replaced = replace_permissions(c, action_uuid(3), store_id, widened);
  ASSERT_TRUE(replaced && replaced->has_value()) << (replaced ? replaced->error().to_string() : "no answer");
  EXPECT_EQ(replaced->value(), action_uuid(3));

  read = read_permissions(c, action_uuid(4), store_id);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_TRUE(read->value().second.is_retrieve_allowed(reader));
  // Polled, because the caller can have its answer slightly before the actor has left the
  // registry.
  EXPECT_TRUE(eventually([&] {
    return !c.registries.retrieve_permissions.lookup(action_uuid(4)).has_value() &&
           !c.registries.update_permissions.lookup(action_uuid(3)).has_value();
  }));
}

// Only the owner may read or change the permissions, or delete: the nodes refuse anyone else.
TEST(PermissionsDealers, NodesRefuseUsersTheRecordDoesNotAllow) {
  DealerCluster<> c;
  const Uuid store_id = c.store(action_uuid(1), some_values());
  // Later requests are signed by this user, while the stored record still belongs to the user of
  // `c.key_pair`, whom `c.user_id()` goes on naming.
  c.creds = another_user();
  auto read = read_permissions(c, action_uuid(2), store_id);
  ASSERT_TRUE(read && !read->has_value());
  EXPECT_EQ(read->error().to_string(), "user is not authorized");
  // The proposed record names the refused user as its owner. The nodes must judge the request by
  // the record they hold, since judged by the new one it would be allowed.
  auto replaced = replace_permissions(c, action_uuid(3), store_id, Permissions::default_for_user(user_of(c.creds)));
  ASSERT_TRUE(replaced && !replaced->has_value());
  EXPECT_EQ(replaced->error().to_string(), "User is not authorized to update permissions");
  auto deleted = delete_values(c, action_uuid(4), store_id);
  ASSERT_TRUE(deleted && !deleted->has_value());
  EXPECT_EQ(deleted->error().to_string(), "the user is not authorized to delete the secret");
  // A refused delete must leave the values in place on each node, not just report an error.
  for (const auto& node : c.nodes) EXPECT_TRUE(node->holds_values(store_id));
}

TEST(DeleteValuesDealer, DeletingSucceedsEmptyAndTheValuesAreGone) {
  DealerCluster<> c;
  const Uuid store_id = c.store(action_uuid(1), some_values());
  auto deleted = delete_values(c, action_uuid(2), store_id);
  ASSERT_TRUE(deleted && deleted->has_value()) << (deleted ? deleted->error().to_string() : "no answer");
  // Checked without polling, so the nodes must have dropped the values by the time the dealer
  // reports success.
  for (const auto& node : c.nodes) EXPECT_FALSE(node->holds_values(store_id));
  // A second delete finds nothing to delete.
  deleted = delete_values(c, action_uuid(3), store_id);
  ASSERT_TRUE(deleted && !deleted->has_value());
  EXPECT_EQ(deleted->error().to_string(), "repository delete failed: values not found");
}

// The caller is answered once every node's record has come and all agree (at once then: the
// client's own success is taken in the actor, not through a queue); a node whose record differs,
// from another node's or from its own earlier one, fails the read, whichever node comes first.
TEST(RetrievePermissionsDealer, EveryNodesRecordMustAgree) {
  // Neither user has stored anything. The records are made up here, and the dealer only compares
  // them with each other.
  const auto owner = user_of(another_user());
  const auto other = user_of(another_user());
  // One record to deliver: the index of the sending node in `c.parties`, and whether the record
  // names `other` instead of `owner`.
  struct Send {
    std::size_t party;
    bool other_owner;
  };
  struct Case {
    std::string name;
    std::vector<Send> sends;
    std::optional<std::string> error;  // none: the owner's record comes back
  };
  // In the repeated case, three sends have come from only two nodes, so the dealer must count
  // nodes rather than messages and wait for the fourth. In the last case node 0 contradicts
  // itself, which fails the read although nodes 1 and 2 have sent nothing.
  const std::vector<Case> cases{
      {"all agree", {{0, false}, {1, false}, {2, false}}, std::nullopt},
      {"a repeated equal copy changes nothing", {{1, false}, {1, false}, {0, false}, {2, false}}, std::nullopt},
      {"the last node differs", {{0, false}, {1, false}, {2, true}}, "sent different permission records"},
      {"the first node differs", {{0, true}, {1, false}, {2, false}}, "sent different permission records"},
      {"a node changes its record", {{0, false}, {0, true}}, "sent two different permission records"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& tc = cases[i];
    SCOPED_TRACE(tc.name);
    // A fresh cluster for each case keeps registrations and undelivered messages from carrying
    // over to the next.
    DealerCluster<> c;
    ASSERT_EQ(c.parties.size(), 3u);
    const Uuid id = action_uuid(static_cast<std::uint8_t>(50 + i));
    auto record = [&](const user_keypair::UserId& who) {
      return TransportMessage(vzk_runtime::DealerManagerMessage::action(
          id, RetrievePermissionsDealerMessage::make<RetrievePermissionsDealerMessage::StateMachine>(
                  Permissions::default_for_user(who))));
    };
    auto reply = spawn_read(c, id);
    for (std::size_t k = 0; k < tc.sends.size(); ++k) {
      const auto& send = tc.sends[k];
      run_within(c.rt, c.transport->deliver_to_client(c.parties[send.party], record(send.other_owner ? other : owner)));
      // A failure may answer as soon as the difference is seen; a success never before the last.
      if (!tc.error && k + 1 < tc.sends.size()) {
        // With three sends this is checked after the first two, and with four after the first
        // three.
        EXPECT_FALSE(reply.try_recv().has_value()) << "answered before every record had come, after send " << k;
      }
    }
    auto answer = c.answer(std::move(reply));
    ASSERT_TRUE(answer.has_value());
    if (tc.error) {
      ASSERT_FALSE(answer->has_value());
      // The prefix and the detail are checked separately, which leaves the text between them open.
      EXPECT_TRUE(answer->error().to_string().starts_with("dealer unexpected error: "));
      EXPECT_NE(answer->error().to_string().find(*tc.error), std::string::npos) << answer->error().to_string();
    } else {
      ASSERT_TRUE(answer->has_value()) << answer->error().to_string();
      EXPECT_EQ(answer->value().second.owner, owner);
    }
    // Holds for the failing cases too: a dealer that answers with an error must also give up its
    // registration.
    EXPECT_TRUE(eventually([&] { return !c.registries.retrieve_permissions.lookup(id).has_value(); }));
  }
}

TEST(RetrievePermissionsDealer, AnOwnSuccessWithoutARecordAnswersWithAnError) {
  DealerCluster<> c;
  const Uuid id = action_uuid(6);
  auto reply = spawn_read(c, id);
  // The message comes from the client's own party and reports success with just the action id. No
  // node has sent a record, so the dealer has nothing to return and must answer with an error
  // instead of waiting on.
  run_within(c.rt, c.transport->deliver_to_client(
                       client_party(), TransportMessage(vzk_runtime::DealerManagerMessage::action(
                                           id, RetrievePermissionsDealerMessage(vzk_runtime::ActionResult<Uuid, RetrievePermissionsError>(id))))));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: permissions not found");
}

}  // namespace permissions_dealer_test
