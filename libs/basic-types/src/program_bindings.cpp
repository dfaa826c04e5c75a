/*
 * Fills and queries the two name maps of a program's bindings. Input names hold one party and are
 * overwritten, output names hold a growing list, and the two maps never consult each other.
 * Queries by name return copies, with nullopt for an unknown name.
 */
#include "basic_types/program_bindings.h"

namespace basic_types {

void ProgramBindings::add_input_party(std::string name, PartyId party) {
  input_bindings_.insert_or_assign(std::move(name), std::move(party));
}

void ProgramBindings::add_output_party(std::string name, PartyId party) {
  // The first use of a name creates its empty list, which the party then joins.
  output_bindings_[std::move(name)].push_back(std::move(party));
}

std::optional<PartyId> ProgramBindings::input_party(std::string_view name) const {
  // NameHash and std::equal_to<> are transparent, so the lookup needs no temporary std::string.
  auto it = input_bindings_.find(name);
  if (it == input_bindings_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<PartyId>> ProgramBindings::output_parties_by_name(std::string_view name) const {
  auto it = output_bindings_.find(name);
  if (it == output_bindings_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string_view> ProgramBindings::input_bindings() const {
  std::vector<std::string_view> names;
  names.reserve(input_bindings_.size());
  // The views point at the map's own keys, so they must not outlive this object or the entry they
  // name.
  for (const auto& [name, _] : input_bindings_) names.emplace_back(name);
  return names;
}

std::vector<std::string_view> ProgramBindings::output_bindings() const {
  std::vector<std::string_view> names;
  names.reserve(output_bindings_.size());
  for (const auto& [name, _] : output_bindings_) names.emplace_back(name);
  return names;
}

std::vector<PartyId> ProgramBindings::input_parties() const {
  std::vector<PartyId> parties;
  parties.reserve(input_bindings_.size());
  for (const auto& [_, party] : input_bindings_) parties.push_back(party);
  return parties;
}

std::vector<PartyId> ProgramBindings::output_parties() const {
  std::vector<PartyId> parties;
  // Lists are joined whole, so each keeps its inner order even though the order of the names is
  // unspecified.
  for (const auto& [_, list] : output_bindings_) parties.insert(parties.end(), list.begin(), list.end());
  return parties;
}

}  // namespace basic_types
