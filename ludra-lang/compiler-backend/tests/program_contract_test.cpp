/*
 * Derives contracts from hand-built programs and checks how names become indexes: each input and
 * output refers to its party by position in the party list, and each input carries the number of
 * references that read it. Queries on the finished contract then group or filter by party and
 * type. Building and querying fail separately, so a contract that builds can still return an error
 * from a query.
 */
#include <gtest/gtest.h>

#include "compiler_backend/program_contract.h"
#include "test_programs.h"

namespace compiler_backend {
namespace program_contract_test {

using namespace test;

// Takes the name before the party, the reverse of the order in Input, where both are strings and a
// swap would compile. The default type is secret, which decides whether input_secrets_iter returns
// the input.
Input input(std::string name, std::string party, LudraType type = LudraType::new_secret_integer()) {
  return Input{std::move(type), std::move(party), std::move(name), "", at(0)};
}
// Operation 1 and the public integer type are fixed, so tests vary just the name and the party.
Output output(std::string name, std::string party) {
  return Output{std::move(name), op(1), std::move(party), LudraType::new_integer(), at(0)};
}

ProgramMIR two_parties() {
  ProgramMIR p;
  // The order matters: expected party indexes take Alice as 0 and Bob as 1.
  p.parties = {Party{"Alice", at(0)}, Party{"Bob", at(1)}};
  return p;
}

TEST(ProgramContractTest, ResolvesPartiesAndCountsReadings) {
  ProgramMIR p = two_parties();
  // The first input belongs to the second party, so an index taken from the input's own position
  // would be wrong.
  p.inputs = {input("a", "Bob"), input("b", "Alice", LudraType::new_integer()), input("lit", "literals")};
  p.outputs = {output("o", "Alice")};
  // The underscore is accepted as a digit separator, so this text parses to 10.
  p.literals = {Literal{"ten", "1_0", LudraType::new_integer()}};
  add(p.operations, input_ref(1, "a", LudraType::new_secret_integer()));
  add(p.operations, input_ref(2, "a", LudraType::new_secret_integer()));
  LudraFunction f;
  // No operation calls this function, yet its reading of a is counted.
  add(f.operations, input_ref(1, "a", LudraType::new_secret_integer()));
  p.functions.push_back(f);

  auto contract = p.contract();
  ASSERT_TRUE(contract) << to_string(contract.error());
  EXPECT_EQ(contract->parties, p.parties);
  ASSERT_EQ(contract->inputs.size(), 3U);
  // Bob is at index 1, and the 3 readings are two in the main body plus one in the function. Input
  // b, which nothing reads, still gets an entry with 0 readings.
  EXPECT_EQ(contract->inputs[0], (ProgramContract::Input{"a", LudraType::new_secret_integer(), 1, 3}));
  EXPECT_EQ(contract->inputs[1], (ProgramContract::Input{"b", LudraType::new_integer(), 0, 0}));
  EXPECT_EQ(contract->inputs[2].party_index, 0U);  // "literals" takes 0 without a lookup
  EXPECT_EQ(contract->outputs, (std::vector<ProgramContract::Output>{{"o", LudraType::new_integer(), 0}}));
  ASSERT_EQ(contract->literals.size(), 1U);
  EXPECT_EQ(contract->literals[0].value, ludra_value::LiteralValue::new_integer(ludra_value::LudraInt(10)));

  // Input b has a public type and is left out; the other two keep their program order.
  const auto secrets = contract->input_secrets_iter();
  ASSERT_EQ(secrets.size(), 2U);
  EXPECT_EQ(secrets[0]->name, "a");
  EXPECT_EQ(secrets[1]->name, "lit");

  auto by_party = contract->inputs_by_party_name();
  ASSERT_TRUE(by_party);
  ASSERT_EQ(by_party->at("Alice").size(), 2U);  // b, then the literal input filed under the first party
  EXPECT_EQ(by_party->at("Alice")[0]->name, "b");
  EXPECT_EQ(by_party->at("Alice")[1]->name, "lit");
  EXPECT_EQ(by_party->at("Bob")[0]->name, "a");
  EXPECT_EQ(contract->input_types().at("a"), LudraType::new_secret_integer());
  EXPECT_EQ(contract->output_types().at("o"), LudraType::new_integer());
}

TEST(ProgramContractTest, DuplicatePartyNamesResolveToTheFirst) {
  ProgramMIR p;
  // A repeated name is not an error when the contract is built, and the second party cannot be
  // reached by name.
  p.parties = {Party{"A", at(0)}, Party{"A", at(1)}};
  p.inputs = {input("x", "A")};
  auto contract = p.contract();
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->inputs[0].party_index, 0U);
}

TEST(ProgramContractTest, BuildFailures) {
  struct Case {
    const char* label;
    ProgramMIR program;
    const char* error;
  };
  ProgramMIR unknown_input = two_parties();
  unknown_input.inputs = {input("x", "Carol")};
  ProgramMIR unknown_output = two_parties();
  unknown_output.outputs = {output("o", "Carol")};
  // The name literals is special for inputs only. As an output party it is looked up like any
  // other name and not found.
  ProgramMIR literals_output = two_parties();
  literals_output.outputs = {output("o", "literals")};
  ProgramMIR bad_literal = two_parties();
  bad_literal.literals = {Literal{"l", "12a", LudraType::new_integer()}};
  ProgramMIR secret_literal = two_parties();
  // The text would parse as an integer, so the refusal comes from the secret type.
  secret_literal.literals = {Literal{"l", "5", LudraType::new_secret_integer()}};
  // Combines three failures: an unknown input party, an unknown output party and the bad literal
  // copied from above. The error names Carol and not Dave, which shows that inputs are resolved
  // first.
  ProgramMIR inputs_first = bad_literal;
  inputs_first.inputs = {input("x", "Carol")};
  inputs_first.outputs = {output("o", "Dave")};

  const Case cases[] = {
      {"input party", unknown_input, "party Carol not found"},
      {"output party", unknown_output, "party Carol not found"},
      {"literals output", literals_output, "party literals not found"},
      {"literal text", bad_literal, "failed parsing a literal value: failed to parse 12a as a integer literal value"},
      {"literal type", secret_literal,
       "failed parsing a literal value: not implemented: literal of type SecretInteger is unimplemented"},
      {"inputs before outputs and literals", inputs_first, "party Carol not found"},
  };
  for (const auto& c : cases) {
    auto contract = c.program.contract();
    ASSERT_FALSE(contract) << c.label;
    EXPECT_EQ(to_string(contract.error()), c.error) << c.label;
  }
  // These errors are created directly: the debug form adds the variant name and quotes, and no
  // case above yields the multi-parties error.
  EXPECT_EQ(debug_string(ProgramContractError::party_not_found("Carol")), R"(PartyNotFound("Carol"))");
  EXPECT_EQ(to_string(ProgramContractError::multi_parties_program()), "multi-parties programs are not supported");
}

TEST(ProgramContractTest, PartyQueries) {
  ProgramMIR p = two_parties();
  p.inputs = {input("a", "Bob"), input("b", "Bob"), input("c", "Bob")};
  auto contract = p.contract();
  ASSERT_TRUE(contract);
  auto parties = contract->input_parties();
  ASSERT_TRUE(parties);
  // Three inputs of one party give a single entry, and Alice, who supplies nothing, is absent.
  ASSERT_EQ(parties->size(), 1U);
  EXPECT_EQ((*parties)[0]->name, "Bob");

  // With no outputs the query returns an error, not an empty list.
  auto none = contract->output_parties();
  ASSERT_FALSE(none);
  EXPECT_EQ(to_string(none.error()), "program is not using any party");

  // Without parties, a "literals" input builds but cannot be filed under a party.
  ProgramMIR no_parties;
  no_parties.inputs = {input("lit", "literals")};
  auto orphan = no_parties.contract();
  ASSERT_TRUE(orphan);
  // The input was stored with index 0, which lies outside the empty party list, so both queries
  // fail when they look it up.
  EXPECT_EQ(to_string(orphan->inputs_by_party_name().error()), "party out of bound");
  EXPECT_EQ(to_string(orphan->input_parties().error()), "party out of bound");
}

}  // namespace program_contract_test
}  // namespace compiler_backend
