/*
 * Runs a table of lies against a fresh simulated cluster each time. The sample outputs are shared
 * out honestly, one node's map is altered, and then all the nodes announce. The test waits for
 * each node's report before it looks at the client's events and the report texts.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "result_fixture.h"

// One compute node lying about its outputs: the result actor never hands outputs to the caller and
// tells every compute node that the computation failed on the result side.
namespace result_lies_test {

using namespace result_test;

// `liar` is an index into the parties, and `lie` edits that node's map in place while the other
// maps stay honest.
struct LieCase {
  const char* name;
  std::size_t liar;
  std::function<void(vzk_sm::EncodedValues&)> lie;
  const char* text;  // the end of what the nodes are told
};

// Adds one modulo the prime, so the result is always a valid number yet a different one; the
// largest value, prime minus one, wraps to 0.
math::EncodedModularNumber plus_one(const math::EncodedModularNumber& n) {
  using P = math::U64SafePrime;
  return math::Codec<P>::encode(math::Codec<P>::decode(n).value() + math::ModularNumber<P>::one());
}

TEST(ResultLies, OneLyingNodeGivesNoOutputsAndEveryNodeHearsOfTheFailure) {
  using K = ludra_value::LudraTypeKind;
  using V = ludra_value::EncodedValue;
  const std::vector<LieCase> cases = {
      {"an injected output", 1, [](vzk_sm::EncodedValues& o) { o.emplace("injected", o.at("count")); },
       "party values not found"},
      {"a withheld output", 0, [](vzk_sm::EncodedValues& o) { o.erase("count"); }, "party values not found"},
      {"another public output", 2,
       [](vzk_sm::EncodedValues& o) { o.at("count") = V::new_integer(plus_one(*o.at("count").get_if<K::Integer>())); },
       "provided encrypted Integer do not match"},
      {"an altered secret share", 0,
       [](vzk_sm::EncodedValues& o) {
         // At degree 1 two shares fix a line, so with three nodes the altered share no longer lies
         // on the line through the other two.
         o.at("sum") = V::new_shamir_share_integer(plus_one(*o.at("sum").get_if<K::ShamirShareInteger>()));
       },
       "SecretInteger could not be recovered from shares"},
      {"a relabelled secret share", 2,
       [](vzk_sm::EncodedValues& o) {
         // The number is unchanged; only its type is false.
         o.at("sum") = V::new_shamir_share_boolean(*o.at("sum").get_if<K::ShamirShareInteger>());
       },
       " could not be recovered from shares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cluster per case lets the same compute id be used again.
    ResultSide side;
    const Uuid id = compute_uuid(40);
    auto forms = testing::node_sim::share_outputs(math::EncodedModulo::U64SafePrime, 1, side.parties, sample_outputs());
    ASSERT_TRUE(forms.has_value());
    c.lie(forms->at(side.parties[c.liar]));
    side.started.push_back(id);
    for (const auto& node : side.nodes) {
      side.deliver_all(node->announce_result({id, client_party(), side.dealer, forms->at(node->party())}), node->party());
    }
    ASSERT_TRUE(eventually([&] {
      for (const auto& node : side.nodes) {
        if (node->result_reports(id).empty()) return false;
      }
      return true;
    })) << "a node was not told";
    // After this no actor can add another event or report, so the checks below see the final
    // state.
    side.wait_runs_over();
    ASSERT_FALSE(side.registry.lookup(id).has_value());
    for (const auto& event : side.drain_events()) {
      // Having no finished event also passes; only one that carries outputs fails.
      if (const auto* finished = std::get_if<ComputeStreamEvent::Finished>(&event.value)) {
        EXPECT_FALSE(finished->outcome.has_value()) << "outputs reached the caller";
      }
    }
    for (const auto& node : side.nodes) {
      const auto reports = node->result_reports(id);
      ASSERT_EQ(reports.size(), 1u) << node->party().to_base58();
      EXPECT_TRUE(reports[0].starts_with("result unexpected error: ")) << reports[0];
      EXPECT_TRUE(reports[0].ends_with(c.text)) << reports[0];
    }
  }
}

}  // namespace result_lies_test
