// A node that tampers with shares: what it answers a retrieve with never rebuilds to a value in the
// client's own retrieve machine, and a faulty node answers dealt values as unreadable.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit_fixture.h"
#include "vzk_sm/retrieve_dealer_state.h"
#include "vzk_sm/value_dealer_state.h"

namespace node_sim_test {
namespace node_share_faults_test {

using testing::node_sim::ShareFault;
using P = math::U64SafePrime;
using Op = vzk_sm::sm::StoreValueOperation;
namespace conversion = ::testing::support::conversion;

std::shared_ptr<const shamir::ShamirSecretSharer<P>> sharer() {
  return std::make_shared<const shamir::ShamirSecretSharer<P>>(conversion::make_sharer<P>(3, 1));
}

// Stores the sample values on every node as the client's store machine deals them; the answer of
// each node to its values, as an error text or "" for success.
std::vector<std::string> store(const std::vector<std::shared_ptr<NodeSim>>& nodes, const Uuid& id) {
  const auto creds = credentials();
  vzk_sm::sm::DefaultValueDealerStateMachine<Op, P> dealer(vzk_sm::sm::ValueDealerState<Op, P>(sample_values(), sharer()));
  std::optional<typename vzk_sm::sm::ValueDealerStateMachineDyn<Op>::Output> last;
  // The storing user may read the values back.
  const auto& key = creds.key_pair()->public_key().as_bytes();
  const auto user = user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
  auto signed_schedule = AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
      creds, {id, types_of(sample_values()), vzk_runtime::Permissions::default_for_user(user), {}});
  EXPECT_TRUE(signed_schedule);
  const TransportMessage schedule(ComputeManagerMessage::schedule(std::move(*signed_schedule)));
  for (const auto& node : nodes) {
    const auto out = node->on_message(kClient, schedule);
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return {};
    const auto* sm = store_answer(out[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>();
    EXPECT_NE(sm, nullptr);
    if (!sm) return {};
    auto step = dealer.handle_message({node->party(), *sm});
    EXPECT_TRUE(step);
    if (!step) return {};
    last.emplace(std::move(*step));
  }
  std::vector<std::string> answers;
  for (const auto& recipient_message : *last->as_final()) {
    const PartyId party = recipient_message.recipient().as_single()->party;
    auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->party() == party; });
    using M = vzk_runtime::StoreValueComputeMessage;
    auto signed_values = AuthenticationMessage<Op::ComputeMessage>::create(
        creds, recipient_message.contents());
    EXPECT_TRUE(signed_values);
    const auto out = (*node)->on_message(
        kClient, TransportMessage(ComputeManagerMessage::action(id, M::make<M::StateMachine>(std::move(*signed_values)))));
    EXPECT_EQ(out.size(), 1u);
    const auto* result = out.empty() ? nullptr
                                     : store_answer(out[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
    answers.push_back(!result ? "no result" : result->result ? "" : result->result.error().to_string());
  }
  return answers;
}

// Every node's answer to a retrieve of `name`, fed to the client's retrieve machine: the value, or
// the machine's error.
platform::Result<ludra_value::ClearValue, std::string> retrieve(const std::vector<std::shared_ptr<NodeSim>>& nodes,
                                                                 const Uuid& store_id, const std::string& name) {
  vzk_sm::sm::retrieve::dealer::DefaultRetrieveDealerStateMachine<P> machine{
      vzk_sm::sm::retrieve::dealer::RetrieveDealerState<P>(sharer())};
  const Uuid id = uuid(0x77);
  auto signed_request = AuthenticationMessage<vzk_runtime::ScheduleRetrieveValue>::create(
      credentials(), {id, store_id, name, {}});
  EXPECT_TRUE(signed_request);
  const TransportMessage schedule(ComputeManagerMessage::schedule(std::move(*signed_request)));
  for (const auto& node : nodes) {
    const auto out = node->on_message(kClient, schedule);
    const auto* dealer = out.empty() ? nullptr : out[0].second.get_if<TransportMessage::Dealer>();
    const auto* action = dealer ? dealer->get_if<DealerManagerMessage::RetrieveValue>() : nullptr;
    const auto* shares = action ? action->message.get_if<vzk_runtime::RetrieveValueDealerMessage::StateMachine>() : nullptr;
    if (!shares) return platform::fail(std::string("no shares from a node"));
    auto step = machine.handle_message({node->party(), *shares});
    if (!step) return platform::fail(step.error().to_string());
    if (const auto* final = step->as_final()) return final->value;
  }
  return platform::fail(std::string("the machine did not finish"));
}

struct RetrieveCase {
  const char* name;
  ShareFault fault;
  const char* value;
  // Part of the machine's error; empty when the value comes back.
  const char* error;
};

TEST(NodeShareFaults, ARetrieveFromOneFaultyNodeNeverRebuildsAValue) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const RetrieveCase cases[] = {
      {"no fault, secret", ShareFault::None, "secret", ""},
      {"no fault, blob", ShareFault::None, "blob", ""},
      {"wrong shares, secret", ShareFault::Wrong, "secret", "SecretInteger could not be recovered from shares"},
      {"wrong shares, blob", ShareFault::Wrong, "blob", "blob could not be recovered from shares"},
      {"corrupt shares, secret", ShareFault::Corrupt, "secret", "invalid value length"},
      {"corrupt shares, blob", ShareFault::Corrupt, "blob", "invalid value length"},
      {"relabelled shares, secret", ShareFault::Relabel, "secret", "could not be recovered from shares"},
      {"relabelled particle", ShareFault::Relabel, "non zero", "invalid type: "},
      {"relabelled particles, array", ShareFault::Relabel, "array", "provided encrypted "},
      {"altered factor share", ShareFault::AlterFactorShare, "non zero",
       "SecretNonZeroInteger could not be recovered from shares"},
      {"altered factor shares, array", ShareFault::AlterFactorShare, "array",
       "SecretNonZeroInteger could not be recovered from shares"},
      // The output lies leave a retrieve alone.
      {"altered output shares, secret", ShareFault::AlterOutputShare, "secret", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nodes = make_nodes(math::EncodedModulo::U64SafePrime);
    const Uuid store_id = uuid(0x31);
    ASSERT_EQ(store(nodes, store_id), (std::vector<std::string>{"", "", ""}));
    // The fault sets in after the store, on the middle node.
    nodes[1]->fault_shares(c.fault);
    auto value = retrieve(nodes, store_id, c.value);
    if (*c.error == '\0') {
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(*value, sample_values().at(c.value));
    } else {
      ASSERT_FALSE(value) << "a value came back";
      EXPECT_NE(value.error().find(c.error), std::string::npos) << value.error();
    }
  }
}

// One node's zeroing shares: with the others' they rebuild to a factor of zero, and the client's
// store machine refuses them before any value is dealt.
TEST(NodeShareFaults, ZeroingFactorSharesFromOneNodeAreRefused) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  using Q = P::SophiePrime;
  for (std::size_t liar : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(liar);
    const auto nodes = make_nodes(math::EncodedModulo::U64SafePrime);
    nodes[liar]->fault_shares(ShareFault::ZeroFactors);
    const Uuid id = uuid(0x33);
    const auto creds = credentials();
    auto signed_schedule = AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
        creds, {id, types_of(sample_values()), vzk_runtime::Permissions{}, {}});
    ASSERT_TRUE(signed_schedule);
    const TransportMessage schedule(ComputeManagerMessage::schedule(std::move(*signed_schedule)));
    vzk_sm::sm::DefaultValueDealerStateMachine<Op, P> dealer(vzk_sm::sm::ValueDealerState<Op, P>(sample_values(), sharer()));
    basic_types::PartyJar<math::RingTuple<Q>> factor(nodes.size());
    std::string last;
    for (const auto& node : nodes) {
      const auto out = node->on_message(kClient, schedule);
      ASSERT_EQ(out.size(), 1u);
      const auto* sm = store_answer(out[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>();
      ASSERT_NE(sm, nullptr);
      const auto& tuple = sm->blinding_factors().at("non zero").front();
      ASSERT_TRUE(factor.add_element(node->party(), math::RingTuple<Q>::try_from_encoded(tuple).value()));
      auto step = dealer.handle_message({node->party(), *sm});
      last = step ? (step->is_empty() ? "Empty" : "dealt") : step.error().to_string();
    }
    EXPECT_EQ(last, "failed to create encrypted values: blinding factor shares do not lie on one polynomial");
    // Unchecked, the shares would rebuild to zero: the mask would leave the value as it is.
    const auto alpha = vzk::Alpha<P>::from_shares(std::move(factor), *sharer()).value();
    const auto seven = math::ModularNumber<P>::from_u32(7);
    EXPECT_EQ(alpha.unmask(vzk::Particle<P>(seven)), seven);
  }
}

TEST(NodeShareFaults, ACorruptNodeAnswersDealtValuesAsUnreadable) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto nodes = make_nodes(math::EncodedModulo::U64SafePrime);
  nodes[2]->fault_shares(ShareFault::Corrupt);
  const Uuid id = uuid(0x32);
  // In the order of the answers' texts: the faulty node's refusal after the two successes.
  auto answers = store(nodes, id);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"", "", "dealer authentication error: unable to deserialize message"}));
  EXPECT_FALSE(nodes[2]->set_values(id));
  EXPECT_FALSE(nodes[2]->holds_values(id));
}

}  // namespace node_share_faults_test
}  // namespace node_sim_test
