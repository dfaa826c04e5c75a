/*
 * Runs values through a whole cycle, from clear to shares and back, for the store and update
 * operations over three prime sizes. A dealer machine collects every node's blinding-factor shares
 * and then emits one message per party; those messages are passed through the wire encoding,
 * regrouped by value name and fed to a new retrieve machine for each name. The clear value that
 * comes out must equal the one put in.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine_fixture.h"
#include "vzk_sm/retrieve_dealer_state.h"
#include "vzk_sm/value_dealer_state.h"

namespace vzk_sm::sm {
namespace value_dealer_round_trip_test {

using namespace vzk_sm::test;  // NOLINT: test fixture
using retrieve::dealer::DefaultRetrieveDealerStateMachine;
using retrieve::dealer::RetrieveDealerState;
using retrieve::dealer::RetrieveDealerStateMachineDyn;
using retrieve::dealer::RetrieveDealerStateMachineMessage;

struct Shape {
  std::size_t parties;
  std::uint64_t degree;
};
// In each shape there are more parties than the degree + 1 shares that fix a polynomial, for
// example 5 against 2 in the second.
constexpr Shape kShapes[] = {{3, 1}, {5, 1}, {5, 2}};

// Deals the values to every node through a dealer machine, then retrieves each value from the
// nodes' messages as they would come back.
template <class Op, class P>
void deal_and_retrieve(Shape shape, std::uint64_t seed, std::size_t extra_secrets = 0) {
  // A failed ASSERT below returns from this function only, so the remaining shapes still run; the
  // trace says which shape failed.
  SCOPED_TRACE(testing::Message() << shape.parties << " parties, degree " << shape.degree);
  const auto s = sharer<P>(shape.parties, shape.degree);
  Values values = sample_values<P>(seed);
  for (std::size_t i = 0; i < extra_secrets; ++i) {
    // The cast comes before the subtraction, so the first value is -300 and not a wrapped unsigned
    // number; the next is 7619. The values must be added before node_shares counts their leaves.
    values.emplace("extra " + std::to_string(i),
                   ClearValue::new_secret_integer(LudraInt(static_cast<std::int64_t>(i * 7919) - 300)));
  }
  conversion::Rng rng(seed);
  auto nodes = shuffled(node_shares<P>(*s, values, rng), seed);

  DefaultValueDealerStateMachine<Op, P> machine(ValueDealerState<Op, P>(values, s));
  ValueDealerStateMachineDyn<Op>& dyn = machine;
  // Each message but the last must give an empty output: the machine waits for all nodes, even
  // when degree + 1 have answered.
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    auto out = dyn.handle_message({nodes[i].first, Op::DealerMessage::set_blinding_factors(nodes[i].second)});
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->is_empty()) << "message " << i;
  }
  auto out = dyn.handle_message({nodes.back().first, Op::DealerMessage::set_blinding_factors(nodes.back().second)});
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_NE(out->as_final(), nullptr);
  // Refers into out, which must therefore outlive the loop below.
  const auto& list = *out->as_final();
  ASSERT_EQ(list.size(), shape.parties);

  const auto parties = s->parties();
  std::unordered_map<std::string, std::vector<PartyMessage<RetrieveDealerStateMachineMessage>>> per_name;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* single = list[i].recipient().as_single();
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->party, parties[i]) << "messages go out in ascending party order";
    // Odd parties' messages take configuration A, even ones C (what is signed).
    const auto& sent = list[i].contents();
    const auto received = i % 2 ? through_wire<encoding::ConfigA>(sent) : through_wire<encoding::ConfigC>(sent);
    // through_wire returns a default message on failure, so this comparison is also what catches
    // an encoding error.
    ASSERT_EQ(received, sent);
    ASSERT_EQ(received.values().size(), values.size());
    for (const auto& [name, part] : received.values()) {
      // Turns the data round, from one message per party holding all names to one list per name
      // holding each party's part.
      per_name[name].emplace_back(single->party, RetrieveDealerStateMachineMessage::ludra_values(part));
    }
  }

  for (const auto& [name, clear] : values) {
    DefaultRetrieveDealerStateMachine<P> retrieve(RetrieveDealerState<P>{s});
    RetrieveDealerStateMachineDyn& r = retrieve;
    // A different seed from the dealing step, so the two orders are drawn separately.
    auto messages = shuffled(per_name.at(name), seed + 1);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      auto step = r.handle_message(std::move(messages[i]));
      ASSERT_TRUE(step && step->is_empty()) << name;
    }
    auto last = r.handle_message(std::move(messages.back()));
    ASSERT_TRUE(last) << name << ": " << last.error().to_string();
    ASSERT_NE(last->as_final(), nullptr) << name;
    EXPECT_EQ(last->as_final()->value, clear) << name;
  }
}

template <class P>
class ValueDealerRoundTrip : public testing::Test {};
using Primes = testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
TYPED_TEST_SUITE(ValueDealerRoundTrip, Primes);

// The seeds are 14, 16 and 16, so the two five-party shapes share the same sample values.
TYPED_TEST(ValueDealerRoundTrip, StoredValuesComeBackWhole) {
  for (const auto& shape : kShapes) deal_and_retrieve<StoreValueOperation, TypeParam>(shape, 11 + shape.parties);
}

TYPED_TEST(ValueDealerRoundTrip, UpdatedValuesComeBackWhole) {
  for (const auto& shape : kShapes) deal_and_retrieve<UpdateValueOperation, TypeParam>(shape, 23 + shape.degree);
}

// Enough values that each party's message is encoded on a thread of its own.
TYPED_TEST(ValueDealerRoundTrip, ManyValuesEncodedAtOnceComeBackWhole) {
  // Five parties of degree 1, with 100 extra secrets on top of the nine sample values, so each
  // message carries 109 names.
  deal_and_retrieve<StoreValueOperation, TypeParam>(kShapes[1], 31, 100);
}

}  // namespace value_dealer_round_trip_test
}  // namespace vzk_sm::sm
