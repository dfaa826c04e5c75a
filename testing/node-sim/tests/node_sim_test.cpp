/*
 * Drives simulated nodes in process, by handing them client messages through on_message and
 * checking both the messages they answer with and what they note about themselves. The round-trip
 * test goes the whole way: a signed schedule, shares from the nodes into a dealer machine, the
 * dealt values back to the nodes, and a rebuild from what they kept. The other tests stop that
 * path at a chosen step, with a bad signature, stamp, size, sender or repeat, or with a scripted
 * answer. An action must be scheduled on a node before values for it are taken, and the tests that
 * send messages pin the wall clock to kNow, since schedules carry a timestamp.
 */
#include "testing/node_sim/node_sim.h"

#include <gtest/gtest.h>

#include "kit_fixture.h"
#include "vzk_sm/value_dealer_state.h"

namespace node_sim_test {
namespace node_sim_test {

using testing::node_sim::Refusal;
using testing::node_sim::Stage;
namespace conversion = ::testing::support::conversion;

// Ties an operation to its wire messages, its case in the dealer message and its way of
// scheduling, so that the helpers and the typed test are written once. The general template has no
// body, so an operation without a specialization fails to compile.
template <class Op>
struct Family;
template <>
struct Family<vzk_sm::sm::StoreValueOperation> {
  using ComputeMessage = vzk_runtime::StoreValueComputeMessage;
  using DealerMessage = vzk_runtime::StoreValueDealerMessage;
  static constexpr auto kDealerCase = DealerManagerMessage::StoreValue;
  static TransportMessage schedule(const vzk_runtime::UserCredentials& c, const Uuid& id, const Values& v) {
    return schedule_store(c, id, v);
  }
};
template <>
struct Family<vzk_sm::sm::UpdateValueOperation> {
  using ComputeMessage = vzk_runtime::UpdateValueComputeMessage;
  using DealerMessage = vzk_runtime::UpdateValueDealerMessage;
  static constexpr auto kDealerCase = DealerManagerMessage::UpdateValue;
  static TransportMessage schedule(const vzk_runtime::UserCredentials& c, const Uuid& id, const Values& v) {
    return schedule_update(c, id, v);
  }
};

// The family's dealer message of an answer to the client for the action; fails the test otherwise.
template <class Op>
const typename Family<Op>::DealerMessage* answer_to_client(const Outgoing& out, std::size_t i, const Uuid& id) {
  // EXPECT_GT records the failure but does not leave the function, so the size is tested again
  // before out[i] is read.
  EXPECT_GT(out.size(), i);
  if (out.size() <= i) return nullptr;
  EXPECT_EQ(out[i].first, kClient);
  const auto* dealer = out[i].second.template get_if<TransportMessage::Dealer>();
  if (!dealer) return nullptr;
  const auto* action = dealer->template get_if<Family<Op>::kDealerCase>();
  if (!action) return nullptr;
  EXPECT_EQ(action->action_id, id);
  // The pointer leads into `out`, so it may be used only while that Outgoing is alive.
  return &action->message;
}

// Signs the contents with `creds` and wraps them as the state-machine case of the family's compute
// message. The credentials and the id are free arguments so that a test can sign as another user
// or name another action.
template <class Op>
TransportMessage set_values_message(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                    typename Op::ComputeMessage contents) {
  using M = typename Family<Op>::ComputeMessage;
  auto signed_values = AuthenticationMessage<typename Op::ComputeMessage>::create(creds, std::move(contents));
  EXPECT_TRUE(signed_values);
  return TransportMessage(ComputeManagerMessage::action(id, M::template make<M::StateMachine>(std::move(*signed_values))));
}

// An empty fixture: typed tests need a class template to hang on, and all state is local to the
// test body.
template <class Case>
class NodeRoundTrip : public ::testing::Test {};

// A typed test takes one type parameter, so the operation and the prime are packed into one. Two
// operations by two primes give the four runs listed in Cases.
template <class Op, class P>
struct Case {
  using Operation = Op;
  using Prime = P;
};
using Cases = ::testing::Types<Case<vzk_sm::sm::StoreValueOperation, math::U64SafePrime>,
                               Case<vzk_sm::sm::StoreValueOperation, math::U256SafePrime>,
                               Case<vzk_sm::sm::UpdateValueOperation, math::U64SafePrime>,
                               Case<vzk_sm::sm::UpdateValueOperation, math::U256SafePrime>>;
struct CaseNames {
  // The index is ignored; the name is built from the operation and the prime, so a failing run can
  // be told from the test's name alone.
  template <class T>
  static std::string GetName(int) {
    const bool store = std::is_same_v<typename T::Operation, vzk_sm::sm::StoreValueOperation>;
    return std::string(store ? "Store" : "Update") + std::string(math::to_string(T::Prime::tag));
  }
};
TYPED_TEST_SUITE(NodeRoundTrip, Cases, CaseNames);

// The nodes' blinding-factor shares, fed to a dealer machine, give each node values that it keeps
// and that rebuild to the clear values dealt.
TYPED_TEST(NodeRoundTrip, SharesDealtValuesAndRebuiltValuesAgree) {
  using Op = typename TypeParam::Operation;
  using P = typename TypeParam::Prime;
  const math::EncodedModulo prime = P::tag;
  // Replaces the wall clock for this scope, so that stamping and checking a schedule see the same
  // instant however slowly the test runs.
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  const auto nodes = make_nodes(prime);
  const Values values = sample_values();
  const Uuid id = uuid(0x42);

  auto sharer = std::make_shared<const shamir::ShamirSecretSharer<P>>(conversion::make_sharer<P>(3, 1));
  // One dealer machine takes the answers of all the nodes, so it is made before the loop and
  // gathers their shares from step to step.
  vzk_sm::sm::DefaultValueDealerStateMachine<Op, P> dealer(vzk_sm::sm::ValueDealerState<Op, P>(values, sharer));
  // Built once and sent to each node unchanged: they all answer for the same action id and the
  // same signed request.
  const auto schedule = Family<Op>::schedule(creds, id, values);
  // Holds the output of the latest step only. After the loop that is the step made with the last
  // node's shares, the one that has to be final.
  std::optional<typename vzk_sm::sm::ValueDealerStateMachineDyn<Op>::Output> last;
  for (const auto& node : nodes) {
    const auto out = node->on_message(kClient, schedule);
    ASSERT_EQ(out.size(), 1u);
    const auto* answer = answer_to_client<Op>(out, 0, id);
    ASSERT_NE(answer, nullptr);
    const auto* sm = answer->template get_if<Family<Op>::DealerMessage::StateMachine>();
    ASSERT_NE(sm, nullptr) << "a schedule is answered with blinding-factor shares";
    const auto& shares = sm->blinding_factors();
    // The number of blinding factors wanted for each name: one for "non zero", three for "array"
    // and none for the rest. Names with none must still be present, with an empty list.
    const std::unordered_map<std::string, std::size_t> expected_counts{
        {"secret", 0}, {"non zero", 1}, {"blob", 0}, {"public", 0}, {"array", 3}};
    // With equal sizes and each expected name looked up below, the two sets of names must be the
    // same; an extra name in the answer fails here.
    ASSERT_EQ(shares.size(), expected_counts.size());
    for (const auto& [name, count] : expected_counts) EXPECT_EQ(shares.at(name).size(), count) << name;
    // The shares are handed over together with the party of the node that gave them, as the
    // message itself is passed on unchanged.
    auto step = dealer.handle_message({node->party(), *sm});
    ASSERT_TRUE(step) << step.error().to_string();
    last.emplace(std::move(*step));
  }
  // If the machine still waited for shares, as_final would give null, and the loop below has
  // nothing to go through without it.
  ASSERT_TRUE(last && last->as_final());

  std::vector<std::pair<PartyId, vzk_sm::EncodedValues>> forms;
  // The final output is one message for each recipient. Each goes to the node it names, not to the
  // nodes in order, so the test does not rely on how the dealer orders them.
  for (const auto& recipient_message : *last->as_final()) {
    const PartyId party = recipient_message.recipient().as_single()->party;
    auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->party() == party; });
    ASSERT_NE(node, nodes.end());
    const auto out = (*node)->on_message(kClient, set_values_message<Op>(creds, id, recipient_message.contents()));
    const auto* answer = answer_to_client<Op>(out, 0, id);
    ASSERT_NE(answer, nullptr);
    // Dealt values are answered with an outcome, where the schedule before was answered with a
    // state-machine message; the outcome carries the action's id on success.
    const auto* result = answer->template get_if<Family<Op>::DealerMessage::ActionResult>();
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->result.has_value()) << result->result.error().to_string();
    EXPECT_EQ(*result->result, id);
    auto kept = (*node)->set_values(id);
    ASSERT_TRUE(kept);
    // The node must keep exactly what the dealer sent it. The comparison comes before `kept` is
    // moved into `forms`.
    EXPECT_EQ(*kept, recipient_message.contents().values());
    forms.emplace_back(party, std::move(*kept));
  }

  // Works on the values read back from the nodes, not on the dealer's output, so the result also
  // covers what the nodes stored. The 1 is the same as the sharer's second argument above.
  auto rebuilt = testing::node_sim::rebuild_values(prime, 1, forms);
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  // Checked before the lookups so that a surplus rebuilt value fails as well as an absent one.
  ASSERT_EQ(rebuilt->size(), values.size());
  for (const auto& [name, value] : values) EXPECT_EQ(rebuilt->at(name), value) << name;
  for (const auto& node : nodes) EXPECT_TRUE(node->refusals().empty());
}

// A signed schedule whose signed bytes are `bytes`, signed properly.
TransportMessage schedule_over_bytes(const vzk_runtime::UserCredentials& creds, Bytes bytes) {
  // Signed before the bytes are moved into the message. The signature holds for whatever the bytes
  // contain, so a refusal of such a schedule comes from the contents and not from the signature.
  auto keys = vzk_runtime::detail::sign_request(creds, bytes);
  EXPECT_TRUE(keys);
  return TransportMessage(ComputeManagerMessage::schedule(
      AuthenticationMessage<vzk_runtime::ScheduleStoreValue>{keys->first, keys->second, std::move(bytes)}));
}

// Serializes a sound schedule of the sample values with a stamp of the caller's choice. Only the
// time differs between two calls with the same id, which lets the tests probe the time check
// alone.
Bytes stamped_schedule_bytes(platform::WallClock::TimePoint at, const Uuid& id) {
  vzk_runtime::TimestampedMessage<vzk_runtime::ScheduleStoreValue> stamped{
      std::chrono::time_point_cast<std::chrono::nanoseconds>(at), {id, types_of(sample_values()), {}, {}}};
  return encoding::serialize<encoding::ConfigC>(stamped).value();
}

// One schedule to be refused. `reason` is what the node notes for itself, `error` is what the
// client is told; the first tells stale stamps from bad signatures in its own short words, the
// second is the full error text.
struct BadSchedule {
  const char* name;
  std::function<TransportMessage(const vzk_runtime::UserCredentials&, const Uuid&)> make;
  const char* reason;
  const char* error;
};

const BadSchedule kBadSchedules[] = {
    {"flipped signature byte",
     [](const vzk_runtime::UserCredentials& creds, const Uuid& id) {
       auto m = schedule_store(creds, id, sample_values());
       // The message is built soundly and then altered in place. The accessor gives a const
       // pointer, but `m` is a local that is not const, so writing through the cast is allowed.
       auto& signed_request = const_cast<AuthenticationMessage<vzk_runtime::ScheduleStoreValue>&>(
           *m.compute()->get_if<ComputeManagerMessage::ScheduleStoreValue>());
       // Flipping one bit with XOR changes the byte whatever it was, so the token can never equal
       // the one that was signed.
       signed_request.authentication_token[5] ^= 0x01;
       return m;
     },
     "bad signature", "dealer authentication error: failed authentication using public key"},
    {"signed under another context",
     [](const vzk_runtime::UserCredentials&, const Uuid& id) {
       // Takes the key pair of the usual credentials and changes only the context string, so it is
       // the context that makes the signature fail.
       auto other = vzk_runtime::UserCredentials::create(credentials().key_pair(), std::string(64, 'x'));
       return schedule_store(*other, id, sample_values());
     },
     "bad signature", "dealer authentication error: failed authentication using public key"},
    {"stamped 31 s ago",
     [](const vzk_runtime::UserCredentials& creds, const Uuid& id) { return schedule_over_bytes(creds, stamped_schedule_bytes(kNow - 31s, id)); },
     "stale timestamp", "dealer authentication error: message timestamp outside tolerance bounds"},
    {"stamped 60 s ahead",
     [](const vzk_runtime::UserCredentials& creds, const Uuid& id) { return schedule_over_bytes(creds, stamped_schedule_bytes(kNow + 60s, id)); },
     "stale timestamp", "dealer authentication error: message timestamp outside tolerance bounds"},
    {"signed bytes with a trailing byte",
     [](const vzk_runtime::UserCredentials& creds, const Uuid& id) {
       auto bytes = stamped_schedule_bytes(kNow, id);
       // Added before signing: the signature covers the extra zero byte and holds, and the refusal
       // comes from decoding, which must use up all the bytes.
       bytes.push_back(0);
       return schedule_over_bytes(creds, std::move(bytes));
     },
     "trailing bytes", "dealer authentication error: unable to deserialize message"},
};

TEST(NodeSimRefuses, BadSchedulesWithTheAuthenticationErrorAndNoShares) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  for (const auto& bad : kBadSchedules) {
    SCOPED_TRACE(bad.name);
    // A fresh node for each case, so the single refusal counted below belongs to this case, and
    // the same action id can be used again.
    auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
    const Uuid id = uuid(0x51);
    const auto out = node->on_message(kClient, bad.make(creds, id));
    ASSERT_EQ(out.size(), 1u);
    const auto* answer = answer_to_client<vzk_sm::sm::StoreValueOperation>(out, 0, id);
    ASSERT_NE(answer, nullptr);
    const auto* result = answer->get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
    ASSERT_NE(result, nullptr) << "no shares for a refused schedule";
    ASSERT_FALSE(result->result.has_value());
    EXPECT_EQ(result->result.error().to_string(), bad.error);
    // The answer tells what the client learns; the node's own record must have exactly one entry,
    // with the reason and the id of this action.
    const auto refusals = node->refusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].reason, bad.reason);
    EXPECT_EQ(refusals[0].action_id, id);

    // The same node takes a sound schedule of the same action afterwards: nothing was kept.
    const auto good = node->on_message(kClient, schedule_store(creds, id, sample_values()));
    ASSERT_EQ(good.size(), 1u);
    // A state-machine answer means that shares were given. Had the refused schedule left the
    // action behind, the same id could not be taken as new.
    EXPECT_NE(store_answer(good[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>(),
              nullptr);
  }
}

TEST(NodeSimRefuses, TimestampsOnlyOutsideTheWindow) {
  // The window's edges: 30 s behind is in, 60 s ahead is out.
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  // Each edge is tried with the nearest whole second on its other side: -30 s passes and -31 s
  // does not, 59 s passes and 60 s does not. The lower edge belongs to the window, the upper one
  // does not.
  const std::pair<std::chrono::seconds, bool> kCases[] = {{-30s, true}, {-31s, false}, {59s, true}, {60s, false}};
  std::uint8_t b = 0x60;
  for (const auto& [offset, accepted] : kCases) {
    SCOPED_TRACE(offset.count());
    auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
    // Counting up before use gives the ids from 0x61 to 0x64, one for each case.
    const Uuid id = uuid(++b);
    const auto out = node->on_message(kClient, schedule_over_bytes(creds, stamped_schedule_bytes(kNow + offset, id)));
    ASSERT_EQ(out.size(), 1u);
    // Compares "shares were given" with the expected flag, so one check covers both the stamps
    // that pass and those that do not.
    EXPECT_EQ(store_answer(out[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>() !=
                  nullptr,
              accepted);
  }
}

// The sizes are only declared in the type; no such value exists. A node that began drawing factors
// for 2^40 elements would not finish, so the count has to be checked first.
TEST(NodeSimRefuses, DeclaredSizesBeyondTheBoundBeforeDrawingAnything) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  const auto nz = LudraType::new_secret_non_zero_integer();
  // The second case is 2^33 times 2^33, or 2^66, which wraps to 0 in 64 bits and would then look
  // like no factors at all. In the third, 524288 and 524289 are each moderate but add up to
  // 1048577, one more than 2^20, so the members must be summed before the bound is applied.
  const std::pair<const char*, LudraType> kCases[] = {
      {"one huge array", LudraType::new_array(nz, std::uint64_t{1} << 40).value()},
      {"nested arrays whose product overflows",
       LudraType::new_array(LudraType::new_array(nz, std::uint64_t{1} << 33).value(), std::uint64_t{1} << 33).value()},
      {"a tuple of two halves of the bound",
       LudraType::new_tuple(LudraType::new_array(nz, std::uint64_t{1} << 19).value(),
                            LudraType::new_array(nz, (std::uint64_t{1} << 19) + 1).value())
           .value()},
  };
  for (const auto& [name, type] : kCases) {
    SCOPED_TRACE(name);
    auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
    const Uuid id = uuid(0x71);
    // Signed directly from a type, without the helper that takes values, since values of these
    // sizes could not be built.
    auto signed_request = AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
        creds, {id, vzk_runtime::InputTypes{{"huge", type}}, {}, {}});
    ASSERT_TRUE(signed_request);
    const auto out = node->on_message(kClient, TransportMessage(ComputeManagerMessage::schedule(std::move(*signed_request))));
    ASSERT_EQ(out.size(), 1u);
    const auto* result = store_answer(out[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->result.error().to_string(), "schedule dealer failed: too many blinding factors");
    ASSERT_EQ(node->refusals().size(), 1u);
    EXPECT_EQ(node->refusals()[0].reason, "too many blinding factors");
  }
}

// Values a node must not keep: each case sets up a scheduled action, then sends values.
TEST(NodeSimRefuses, ValuesFromAnyoneButTheSchedulingUserOrTwice) {
  using Op = vzk_sm::sm::StoreValueOperation;
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  // Only the names are taken from `v`; each value is a default one. The checks tried here look at
  // sender, signer and names, and the last part of the test shows that such values are kept when
  // those are right.
  const auto values_for = [](const Values& v) {
    vzk_sm::EncodedValues encoded;
    for (const auto& [name, value] : v) encoded.emplace(name, ludra_value::EncodedValue{});
    return Op::ComputeMessage::set_values(std::move(encoded));
  };
  // `from` is the transport's sender and is separate from the signer chosen inside `make`.
  // `answered` tells whether the node replies at all or only notes the refusal.
  struct BadValues {
    const char* name;
    PartyId from;
    std::function<TransportMessage(const Uuid&)> make;
    const char* reason;
    bool answered;
  };
  const Values values{{"public", ClearValue::new_integer(LudraInt(std::int64_t{1}))}};
  // Each case changes one thing against a sound message: the action id, the sending party, the
  // signer or the value names. The first two get no answer; the last two come from the client for
  // a known action and are answered.
  const BadValues kCases[] = {
      {"not scheduled", kClient, [&](const Uuid&) { return set_values_message<Op>(creds, uuid(0x99), values_for(values)); },
       "action not scheduled", false},
      {"from another party", PartyId::from_u64(8),
       [&](const Uuid& id) { return set_values_message<Op>(creds, id, values_for(values)); }, "not from the dealer",
       false},
      {"signed by another user", kClient,
       [&](const Uuid& id) { return set_values_message<Op>(credentials("other"), id, values_for(values)); },
       "signed by another user", true},
      {"other names", kClient,
       [&](const Uuid& id) {
         return set_values_message<Op>(
             creds, id, values_for({{"other", ClearValue::new_integer(LudraInt(std::int64_t{1}))}}));
       },
       "values do not match the schedule", true},
  };
  for (const auto& bad : kCases) {
    SCOPED_TRACE(bad.name);
    auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
    const Uuid id = uuid(0x21);
    // Scheduled by kClient with `creds`, which fixes the party and the user that the values must
    // come from.
    ASSERT_EQ(node->on_message(kClient, schedule_store(creds, id, values)).size(), 1u);
    const auto out = node->on_message(bad.from, bad.make(id));
    EXPECT_EQ(out.size(), bad.answered ? 1u : 0u);
    // The schedule itself was accepted, so the only refusal is the one for the values.
    ASSERT_EQ(node->refusals().size(), 1u);
    EXPECT_EQ(node->refusals()[0].reason, bad.reason);
    EXPECT_FALSE(node->set_values(id).has_value());
  }

  // Sound values are kept once; a second set is refused and the first stays.
  auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
  const Uuid id = uuid(0x22);
  ASSERT_EQ(node->on_message(kClient, schedule_store(creds, id, values)).size(), 1u);
  const auto first = node->on_message(kClient, set_values_message<Op>(creds, id, values_for(values)));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(store_answer(first[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>()->result);
  // The same contents, sender and signer as the first set, so nothing but the repeat can be the
  // cause of the refusal.
  const auto second = node->on_message(kClient, set_values_message<Op>(creds, id, values_for(values)));
  ASSERT_EQ(second.size(), 1u);
  const auto* result = store_answer(second[0].second)->message.get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
  ASSERT_FALSE(result->result.has_value());
  EXPECT_EQ(result->result.error().to_string(), "compute unexpected error: values already set");
  // Refusing the second set must not clear the values already held.
  EXPECT_TRUE(node->set_values(id).has_value());
}

TEST(NodeSimScript, RefusalsAndRepeatedSharesAsTold) {
  using Op = vzk_sm::sm::StoreValueOperation;
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  const Values values = sample_values();

  auto refusing = make_nodes(math::EncodedModulo::U64SafePrime).front();
  // The scripted text comes back to the client as an unexpected compute error, in place of the
  // shares that this sound schedule would get.
  refusing->refuse_at(Stage::Schedule, "busy");
  auto out = refusing->on_message(kClient, schedule_store(creds, uuid(1), values));
  ASSERT_EQ(out.size(), 1u);
  auto* result = answer_to_client<Op>(out, 0, uuid(1))->get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->result.error().to_string(), "compute unexpected error: busy");

  auto repeating = make_nodes(math::EncodedModulo::U64SafePrime).front();
  repeating->repeat_blinding_factors(true);
  out = repeating->on_message(kClient, schedule_store(creds, uuid(2), values));
  // One schedule gives two answers, both for the same action.
  ASSERT_EQ(out.size(), 2u);
  const auto* a = answer_to_client<Op>(out, 0, uuid(2))->get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>();
  const auto* b = answer_to_client<Op>(out, 1, uuid(2))->get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>();
  ASSERT_TRUE(a && b);
  // The second answer repeats the first one's shares and does not draw new ones.
  EXPECT_EQ(a->blinding_factors(), b->blinding_factors());
}

TEST(NodeSimScript, ClientErrorOutcomesAreNotedUnanswered) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
  const Uuid id = uuid(3);
  ASSERT_EQ(node->on_message(kClient, schedule_store(creds, id, sample_values())).size(), 1u);
  // The outcome holds an error, as a client sends when it gives up on an action; the node is told
  // of it, not asked for anything.
  const vzk_runtime::ActionResult<Uuid, vzk_runtime::StoreValueError> timed_out(
      platform::fail(vzk_runtime::StoreValueError::TimedOut()));
  const TransportMessage report(ComputeManagerMessage::action(id, vzk_runtime::StoreValueComputeMessage(timed_out)));
  EXPECT_TRUE(node->on_message(kClient, report).empty());
  // The identical report from party 8 also gets no answer. The single entry expected below shows
  // that it was not noted either.
  EXPECT_TRUE(node->on_message(PartyId::from_u64(8), report).empty());
  EXPECT_EQ(node->client_errors(id), std::vector<std::string>{"timed out"}) << "only the dealer's report counts";
}

TEST(NodeSimCreate, RefusesPrimesAndPartiesItCannotShareWith) {
  // Each refused configuration differs from a good one in one way: here the prime, a semi-prime,
  // and in the next line the node's own party, which is not among kNodes.
  EXPECT_FALSE(NodeSim::create(NodeSimConfig{kNodes[0], kNodes, math::EncodedModulo::U64SemiPrime, 1, kSeed}));
  EXPECT_FALSE(NodeSim::create(NodeSimConfig{kClient, kNodes, math::EncodedModulo::U64SafePrime, 1, kSeed}));
  EXPECT_TRUE(NodeSim::create(NodeSimConfig{kNodes[2], kNodes, math::EncodedModulo::U128SafePrime, 1, kSeed}));
}

}  // namespace node_sim_test
}  // namespace node_sim_test
