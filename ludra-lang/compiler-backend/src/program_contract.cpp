/*
 * Builds the contract of a program, which is its parties, inputs, outputs and literal values, and
 * answers questions about it. from_program_mir resolves party names to indexes into the parties
 * list, and later queries use those indexes to get back to the party. An index is checked against
 * the list before use, so a contract filled in some other way yields an error and not an
 * out-of-range read. Query results that hold pointers or views borrow from the contract and last
 * as long as its vectors stay unchanged.
 */
#include "compiler_backend/program_contract.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "compiler_backend/debug_text.h"

namespace compiler_backend {

namespace {

// Inputs of this party are program literals supplied by no declared party.
constexpr std::string_view kLiteralsParty = "literals";

// Groups records by the name of their party, keeping their order within a group. Parties that
// share a name share a group, and a party without records has no entry. Keys and pointers refer to
// the two arguments, which must outlive the result.
template <class Record>
platform::Result<std::unordered_map<std::string_view, std::vector<const Record*>>, ProgramContractError>
group_by_party_name(const std::vector<Party>& parties, const std::vector<Record>& records) {
  std::unordered_map<std::string_view, std::vector<const Record*>> groups;
  for (const auto& record : records) {
    if (record.party_index >= parties.size()) return platform::fail(ProgramContractError::party_out_of_bound());
    groups[parties[record.party_index].name].push_back(&record);
  }
  return groups;
}

// Lists each distinct party once, in order of first use. Records with party indexes 1, 0, 1 give
// parties 1 and 0.
template <class Record>
platform::Result<std::vector<const Party*>, ProgramContractError> collect_parties(const std::vector<Party>& parties,
                                                                                  const std::vector<Record>& records) {
  std::vector<const Party*> found;
  for (const auto& record : records) {
    if (record.party_index >= parties.size()) return platform::fail(ProgramContractError::party_out_of_bound());
    const Party& party = parties[record.party_index];
    // Compares whole parties, not indexes, so equal entries at different positions count as one.
    // The scan is linear in the parties found so far.
    if (std::none_of(found.begin(), found.end(), [&](const Party* p) { return *p == party; })) found.push_back(&party);
  }
  // Reached with nothing found when there are no records at all, which is reported as an error and
  // not as an empty list.
  if (found.empty()) return platform::fail(ProgramContractError::no_parties());
  return found;
}

}  // namespace

std::string to_string(const ProgramContractError& e) {
  switch (e.kind) {
    case ProgramContractError::Kind::PartyNotFound: return fmt::format("party {} not found", e.party);
    case ProgramContractError::Kind::PartyOutOfBound: return "party out of bound";
    case ProgramContractError::Kind::MultiPartiesProgram: return "multi-parties programs are not supported";
    case ProgramContractError::Kind::NoParties: return "program is not using any party";
    case ProgramContractError::Kind::LiteralValueParsingFailed:
      // The nested error is optional, so it is tested before it is read; without it the message
      // ends after the colon.
      return "failed parsing a literal value: " + (e.literal ? to_string(*e.literal) : std::string());
  }
  return "program is not using any party";
}

std::string debug_string(const ProgramContractError& e) {
  switch (e.kind) {
    case ProgramContractError::Kind::PartyNotFound: return fmt::format("PartyNotFound({})", quoted_debug_text(e.party));
    case ProgramContractError::Kind::PartyOutOfBound: return "PartyOutOfBound";
    case ProgramContractError::Kind::MultiPartiesProgram: return "MultiPartiesProgram";
    case ProgramContractError::Kind::NoParties: return "NoParties";
    case ProgramContractError::Kind::LiteralValueParsingFailed:
      return fmt::format("LiteralValueParsingFailed({})", e.literal ? debug_string(*e.literal) : std::string());
  }
  return "NoParties";
}

// Scans from the front and returns the first match, which suits a single lookup; the builders
// below use PartyIndex for repeated ones.
ProgramContract::Result<std::size_t> ProgramContract::try_party_index(const std::vector<Party>& parties,
                                                                      std::string_view name) {
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (parties[i].name == name) return i;
  }
  return platform::fail(ProgramContractError::party_not_found(std::string(name)));
}

namespace {

// Each party's index by name, made once per build so that a lookup is one probe; of two parties
// with one name the first is found, as `try_party_index` finds it.
class PartyIndex {
 public:
  explicit PartyIndex(const std::vector<Party>& parties) {
    // try_emplace leaves an existing entry alone, and that is what makes the first of two equal
    // names win.
    for (std::size_t i = 0; i < parties.size(); ++i) indexes_.try_emplace(parties[i].name, i);
  }
  [[nodiscard]] ProgramContract::Result<std::size_t> find(const std::string& name) const {
    auto it = indexes_.find(name);
    if (it == indexes_.end()) return platform::fail(ProgramContractError::party_not_found(name));
    return it->second;
  }

 private:
  // The keys are views of the names in the parties vector, so the index must not outlive that
  // vector or see it change.
  std::unordered_map<std::string_view, std::size_t> indexes_;
};

}  // namespace

ProgramContract::Result<std::vector<ProgramContract::Input>> ProgramContract::build_inputs(
    const ProgramMIR& program, const std::vector<Party>& parties) {
  // Counted once for the whole program, so that the loop needs just a lookup by name for each
  // input.
  const auto readings = program.count_inputs_readings();
  const PartyIndex index_of(parties);
  std::vector<Input> inputs;
  inputs.reserve(program.inputs.size());
  for (const auto& input : program.inputs) {
    std::size_t party_index = 0;
    // Inputs of the literals party skip the lookup and keep index 0, because looking up an
    // undeclared name would fail the build.
    if (input.party != kLiteralsParty) {
      auto index = index_of.find(input.party);
      if (!index) return platform::fail(std::move(index.error()));
      party_index = *index;
    }
    // An input without an entry is recorded with zero readings and stays in the contract.
    const auto count = readings.find(input.name);
    inputs.push_back(Input{input.name, input.type, party_index, count == readings.end() ? 0 : count->second});
  }
  return inputs;
}

// Each output must name a declared party. The first unknown name ends the build, and the outputs
// built so far are discarded.
ProgramContract::Result<std::vector<ProgramContract::Output>> ProgramContract::build_outputs(
    const std::vector<compiler_backend::Output>& outputs, const std::vector<Party>& parties) {
  const PartyIndex index_of(parties);
  std::vector<Output> built;
  built.reserve(outputs.size());
  for (const auto& output : outputs) {
    auto index = index_of.find(output.party);
    if (!index) return platform::fail(std::move(index.error()));
    built.push_back(Output{output.name, output.type, *index});
  }
  return built;
}

ProgramContract::Result<std::vector<ProgramContract::Literal>> ProgramContract::build_literals(
    const std::vector<compiler_backend::Literal>& literals) {
  std::vector<Literal> built;
  built.reserve(literals.size());
  for (const auto& literal : literals) {
    // The text is parsed according to the declared type, so a literal that does not fit its type
    // is caught while the contract is built.
    auto value = LiteralValueExt::from_str(literal.value, literal.type);
    if (!value) return platform::fail(ProgramContractError(std::move(value.error())));
    built.push_back(Literal{literal.name, std::move(*value)});
  }
  return built;
}

// Builds the parts in the order inputs, outputs, literals, and the first failure is the one
// reported. The contract is assembled after all three have succeeded, so a partial one is not
// returned. It takes a copy of the parties in their original order, which keeps the indexes
// resolved above valid.
ProgramContract::Result<ProgramContract> ProgramContract::from_program_mir(const ProgramMIR& program) {
  auto inputs = build_inputs(program, program.parties);
  if (!inputs) return platform::fail(std::move(inputs.error()));
  auto outputs = build_outputs(program.outputs, program.parties);
  if (!outputs) return platform::fail(std::move(outputs.error()));
  auto literals = build_literals(program.literals);
  if (!literals) return platform::fail(std::move(literals.error()));
  ProgramContract contract;
  contract.parties = program.parties;
  contract.inputs = std::move(*inputs);
  contract.outputs = std::move(*outputs);
  contract.literals = std::move(*literals);
  return contract;
}

// The pointers refer to elements of inputs, so adding or removing inputs invalidates them.
std::vector<const ProgramContract::Input*> ProgramContract::input_secrets_iter() const {
  std::vector<const Input*> secrets;
  for (const auto& input : inputs) {
    if (input.type.is_secret()) secrets.push_back(&input);
  }
  return secrets;
}

std::unordered_map<std::string, ludra_value::LudraType> ProgramContract::input_types() const {
  std::unordered_map<std::string, ludra_value::LudraType> types;
  // When two inputs share a name, the later one replaces the earlier type; output_types follows
  // the same rule.
  for (const auto& input : inputs) types.insert_or_assign(input.name, input.type);
  return types;
}

std::unordered_map<std::string, ludra_value::LudraType> ProgramContract::output_types() const {
  std::unordered_map<std::string, ludra_value::LudraType> types;
  for (const auto& output : outputs) types.insert_or_assign(output.name, output.type);
  return types;
}

ProgramContract::Result<std::unordered_map<std::string_view, std::vector<const ProgramContract::Input*>>>
ProgramContract::inputs_by_party_name() const {
  return group_by_party_name(parties, inputs);
}

ProgramContract::Result<std::unordered_map<std::string_view, std::vector<const ProgramContract::Output*>>>
ProgramContract::outputs_by_party_name() const {
  return group_by_party_name(parties, outputs);
}

// Fails when the contract has no inputs, so callers need not handle an empty list; output_parties
// does the same for outputs.
ProgramContract::Result<std::vector<const Party*>> ProgramContract::input_parties() const {
  return collect_parties(parties, inputs);
}

ProgramContract::Result<std::vector<const Party*>> ProgramContract::output_parties() const {
  return collect_parties(parties, outputs);
}

platform::Result<ProgramContract, ProgramContractError> ProgramMIR::contract() const {
  return ProgramContract::from_program_mir(*this);
}

}  // namespace compiler_backend
