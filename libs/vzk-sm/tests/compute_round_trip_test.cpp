/*
 * Runs the compute dealer and result machines back to back for three primes and several sharer
 * shapes, and expects the rebuilt values to equal the dealt ones. The dealer's messages for the
 * nodes are fed to the result machine as if they were the nodes' outputs. Along the way payloads
 * are encoded and decoded in the configurations used for transport and signing, and messages
 * arrive in shuffled order.
 */
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "vzk_sm/compute_dealer_state.h"
#include "vzk_sm/compute_result_state.h"

namespace vzk_sm::sm::compute {
namespace compute_round_trip_test {

using namespace vzk_sm::test;  // NOLINT: test fixture
using dealer::ComputeDealerState;
using dealer::ComputeDealerStateMachineMessage;
using dealer::DefaultComputeDealerStateMachine;
using result::ComputeResultState;
using result::ComputeResultStateMachineMessage;
using result::DefaultComputeResultStateMachine;

// A sharer's size and polynomial degree; degree + 1 shares fix a polynomial, so {5, 2} has two
// shares beyond the three it needs.
struct Shape {
  std::size_t parties;
  std::uint64_t degree;
};
// In each shape there are more parties than degree + 1, so the surplus shares put the degree check
// to work.
constexpr Shape kShapes[] = {{3, 1}, {5, 1}, {5, 2}};

// Deals a computation's inputs through the dealer machine and rebuilds them through a result
// machine, as if the program handed its inputs straight back.
template <class P>
void deal_and_rebuild(Shape shape, std::uint64_t seed) {
  SCOPED_TRACE(testing::Message() << shape.parties << " parties, degree " << shape.degree);
  const auto s = sharer<P>(shape.parties, shape.degree);
  const Values values = sample_values<P>(seed);
  conversion::Rng rng(seed);
  // Arrival order differs from party order, so the check on ascending output order below cannot
  // pass by mere luck of the input order.
  auto nodes = shuffled(node_shares<P>(*s, values, rng), seed);

  DefaultComputeDealerStateMachine<P> machine(ComputeDealerState<P>(values, s));
  // Messages go through the base without the prime, which also exercises the virtual call.
  dealer::ComputeDealerStateMachineDyn& dyn = machine;
  // Stops one short: with 5 parties, messages 0 to 3 must give empty outputs, and the fifth, sent
  // after the loop, must finish.
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    auto sent = ComputeDealerStateMachineMessage::set_party_shares(nodes[i].second);
    auto out = dyn.handle_message({nodes[i].first, through_wire<encoding::ConfigA>(sent)});
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_TRUE(out->is_empty()) << "message " << i;
  }
  auto out = dyn.handle_message(
      {nodes.back().first, ComputeDealerStateMachineMessage::set_party_shares(nodes.back().second)});
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_NE(out->as_final(), nullptr);
  const auto& list = *out->as_final();
  ASSERT_EQ(list.size(), shape.parties);

  const auto parties = s->parties();
  std::vector<PartyMessage<ComputeResultStateMachineMessage>> outputs;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* single = list[i].recipient().as_single();
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->party, parties[i]) << "messages go out in ascending party order";
    const auto* map = list[i].contents().template get_if<compute::ComputeComputeStateMachineMessage::SetValues>();
    ASSERT_NE(map, nullptr);
    // The map is what gets signed, in the fixed-width configuration.
    const auto signed_map = through_wire<encoding::ConfigC>(*map);
    // Equality after the round trip shows that nothing is lost in this encoding; the decoded copy,
    // not the original, is what goes on to the result machine.
    ASSERT_EQ(signed_map, *map);
    outputs.emplace_back(single->party,
                         through_wire<encoding::ConfigA>(ComputeResultStateMachineMessage::set_party_outputs(signed_map)));
  }

  DefaultComputeResultStateMachine<P> result(ComputeResultState<P>{s});
  result::ComputeResultStateMachineDyn& r = result;
  // Another seed gives the result machine its own order of arrival, apart from the dealer's.
  outputs = shuffled(std::move(outputs), seed + 1);
  for (std::size_t i = 0; i + 1 < outputs.size(); ++i) {
    auto step = r.handle_message(std::move(outputs[i]));
    ASSERT_TRUE(step) << step.error().to_string();
    ASSERT_TRUE(step->is_empty());
  }
  auto last = r.handle_message(std::move(outputs.back()));
  ASSERT_TRUE(last) << last.error().to_string();
  ASSERT_NE(last->as_final(), nullptr);
  // Names, kinds and numbers must all match, since whole maps are compared.
  EXPECT_EQ(*last->as_final(), values);
}

template <class P>
class ComputeRoundTrip : public testing::Test {};
using Primes = testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
// The suite is built once per prime, which also links against the explicit instantiation for each.
TYPED_TEST_SUITE(ComputeRoundTrip, Primes);

TYPED_TEST(ComputeRoundTrip, InputsComeBackWhole) {
  // The seed follows the shape, giving 35, 37 and 38, so the runs use different seeds yet repeat
  // exactly.
  for (const auto& shape : kShapes) deal_and_rebuild<TypeParam>(shape, 31 + shape.parties + shape.degree);
}

}  // namespace compute_round_trip_test
}  // namespace vzk_sm::sm::compute
