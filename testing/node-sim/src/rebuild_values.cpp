/*
 * Turns the encoded forms held by several parties back into clear values, name by name.
 * rebuild_values builds one sharer from the listed parties, then calls rebuild_one for each name
 * in the first party's form, so a name found only in a later form is not rebuilt. rebuild_one
 * feeds the forms to a state machine until it reports a final state. The first error ends the
 * whole call and no partial map is returned.
 */
#include <algorithm>

#include "blinding_factor_shares.h"
#include "testing/node_sim/node_sim.h"
#include "vzk_sm/retrieve_dealer_state.h"

namespace testing::node_sim {
namespace {

using vzk_sm::sm::retrieve::dealer::DefaultRetrieveDealerStateMachine;
using vzk_sm::sm::retrieve::dealer::RetrieveDealerState;
using vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage;

template <math::SafePrime P>
platform::Result<ludra_value::ClearValue> rebuild_one(const detail::SharerHandle<P>& sharer, const std::string& name,
                                                      const std::vector<std::pair<PartyId, vzk_sm::EncodedValues>>& forms) {
  // Built anew for each name, so forms of different values never meet in one machine.
  DefaultRetrieveDealerStateMachine<P> machine(RetrieveDealerState<P>{sharer});
  for (const auto& [party, values] : forms) {
    auto it = values.find(name);
    // A party reached before the final state must hold the name; the gap is not skipped, even if
    // later forms could fill it.
    if (it == values.end()) return platform::fail(platform::Error(fmt::format("{} lacks the value {}", to_string(party), name)));
    auto step = machine.handle_message({party, RetrieveDealerStateMachineMessage::ludra_values(it->second)});
    if (!step) return platform::fail(platform::Error(fmt::format("rebuilding {}: {}", name, step.error().to_string())));
    // Returns at the first final state, so the remaining forms are neither looked up nor checked.
    if (const auto* done = step->as_final()) return done->value;
  }
  return platform::fail(platform::Error(fmt::format("rebuilding {}: too few forms", name)));
}

}  // namespace

platform::Result<std::map<std::string, ludra_value::ClearValue>> rebuild_values(
    math::EncodedModulo prime, std::uint64_t degree,
    const std::vector<std::pair<PartyId, vzk_sm::EncodedValues>>& forms) {
  if (forms.empty()) return platform::fail(platform::Error("no forms"));
  std::vector<PartyId> parties;
  for (const auto& [party, values] : forms) parties.push_back(party);
  auto sharer = detail::make_sharer(prime, parties.front(), degree, parties);
  if (!sharer) return platform::fail(std::move(sharer.error()));
  std::map<std::string, ludra_value::ClearValue> out;
  for (const auto& [name, value] : forms.front().second) {
    // The sharer is a variant, and the visit selects the rebuild_one instantiation for its prime.
    auto clear = std::visit([&](const auto& s) { return rebuild_one(s, name, forms); }, *sharer);
    if (!clear) return platform::fail(std::move(clear.error()));
    out.emplace(name, std::move(*clear));
  }
  return out;
}

}  // namespace testing::node_sim
