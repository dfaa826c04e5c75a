/*
 * Builds three small programs directly as MIR, without compiling any source. two_inputs lays down
 * what they share: the source text, parties, secret inputs and operations 1 and 2. Each builder
 * then adds its own operations from id 3 upwards and its outputs, and test_programs returns the
 * results keyed by program name. Operations refer to each other by id and to source lines by
 * index, so both numberings must stay in step with the text.
 */
#include "testing/node_sim/test_programs.h"

#include <utility>

namespace testing::node_sim {
namespace {

using namespace compiler_backend;
using ludra_value::LudraType;

OperationId op(std::int64_t id) { return OperationId(id); }
SourceRefIndex at(std::uint64_t index) { return SourceRefIndex(index); }

// Files a record under the id it carries, so the map key and the record cannot disagree. A reused
// id replaces the earlier operation without any error.
template <class R>
void add(ProgramMIR& p, R record) {
  // The id is copied out before the record is moved from on the next line.
  const OperationId key = record.id;
  p.operations.insert_or_assign(key, Operation(std::move(record)));
}

// Parties, the two secret inputs read by operations 1 and 2, and the source text of the program,
// one line per operation.
ProgramMIR two_inputs(const std::string& file, const std::string& source, std::uint32_t lines) {
  ProgramMIR p;
  p.source_files.emplace(file, source);
  for (std::uint32_t i = 0; i < lines; ++i) p.source_refs.push_back(SourceRef{file, i + 1, 0, 1});
  // The source text has no line that declares a party, so both parties point to its first line.
  p.parties.push_back(Party{"Dealer", at(0)});
  p.parties.push_back(Party{"Result", at(0)});
  const LudraType secret = LudraType::new_secret_integer();
  p.inputs.push_back(Input{secret, "Dealer", "a", "", at(0)});
  p.inputs.push_back(Input{secret, "Dealer", "b", "", at(1)});
  add(p, InputReference{op(1), "a", secret, at(0)});
  add(p, InputReference{op(2), "b", secret, at(1)});
  return p;
}

// Covers addition and subtraction of two secrets and the product of a public literal and a secret.
// With a = 5 and b = 2 the outputs are sum 7, difference 3 and triple 15.
ProgramMIR linear() {
  const std::string source =
      "a = SecretInteger(Input('a', Dealer))\n"
      "b = SecretInteger(Input('b', Dealer))\n"
      "three = Integer(3)\n"
      "sum = a + b\n"
      "difference = a - b\n"
      "triple = three * a\n";
  ProgramMIR p = two_inputs("linear.py", source, 6);
  const LudraType secret = LudraType::new_secret_integer();
  p.literals.push_back(Literal{"three", "3", LudraType::new_integer()});
  // Finds its literal by the name "three", which must match the entry pushed above.
  add(p, LiteralReference{op(3), "three", LudraType::new_integer(), at(2)});
  add(p, Addition{op(4), op(1), op(2), secret, at(3)});
  add(p, Subtraction{op(5), op(1), op(2), secret, at(4)});
  add(p, Multiplication{op(6), op(3), op(1), secret, at(5)});
  p.outputs.push_back(Output{"sum", op(4), "Result", secret, at(3)});
  p.outputs.push_back(Output{"difference", op(5), "Result", secret, at(4)});
  p.outputs.push_back(Output{"triple", op(6), "Result", secret, at(5)});
  return p;
}

// The one program here that multiplies two secrets; the product in linear() has a public factor.
ProgramMIR nonlinear() {
  const std::string source =
      "a = SecretInteger(Input('a', Dealer))\n"
      "b = SecretInteger(Input('b', Dealer))\n"
      "product = a * b\n";
  ProgramMIR p = two_inputs("nonlinear.py", source, 3);
  const LudraType secret = LudraType::new_secret_integer();
  add(p, Multiplication{op(3), op(1), op(2), secret, at(2)});
  p.outputs.push_back(Output{"product", op(3), "Result", secret, at(2)});
  return p;
}

// A secret and a public output side by side.
ProgramMIR mixed() {
  const std::string source =
      "a = SecretInteger(Input('a', Dealer))\n"
      "b = SecretInteger(Input('b', Dealer))\n"
      "three = Integer(3)\n"
      "sum = a + b\n";
  ProgramMIR p = two_inputs("mixed.py", source, 4);
  const LudraType secret = LudraType::new_secret_integer();
  p.literals.push_back(Literal{"three", "3", LudraType::new_integer()});
  add(p, LiteralReference{op(3), "three", LudraType::new_integer(), at(2)});
  add(p, Addition{op(4), op(1), op(2), secret, at(3)});
  p.outputs.push_back(Output{"sum", op(4), "Result", secret, at(3)});
  // Outputs the literal reference itself with the public integer type, so no computation stands
  // between the literal and this output.
  p.outputs.push_back(Output{"three", op(3), "Result", LudraType::new_integer(), at(2)});
  return p;
}

}  // namespace

std::map<std::string, ProgramMIR> test_programs() {
  std::map<std::string, ProgramMIR> programs;
  programs.emplace("linear.ludra.bin", linear());
  programs.emplace("nonlinear.ludra.bin", nonlinear());
  programs.emplace("mixed.ludra.bin", mixed());
  return programs;
}

}  // namespace testing::node_sim
