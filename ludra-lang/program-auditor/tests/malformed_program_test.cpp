// Program files that were quoted as successes with wrong figures, or that made the quote hang or
// exhaust memory. Each goes the whole quote road (read, validation, bytecode, protocols, audit) and
// must end in a clear refusal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program_auditor/program_auditor_request.h"

namespace program_auditor {
namespace malformed_program_test {

namespace cb = compiler_backend;
using ludra_value::LudraType;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kSecretBool = LudraType::new_secret_boolean();
const cb::SourceRefIndex kAt(0);

cb::OperationId op(std::int64_t v) { return cb::OperationId(v); }
LudraType array_of(const LudraType& inner, std::uint64_t size) { return *LudraType::new_array(inner, size); }

struct Mir {
  cb::ProgramMIR program;
  Mir() {
    program.parties.push_back(cb::Party{"p", kAt});
    program.source_refs.push_back(cb::SourceRef{"program.py", 1, 0, 1});
  }
  Mir& input(std::int64_t id, std::string name, LudraType type) {
    program.inputs.push_back(cb::Input{type, "p", name, "", kAt});
    return add(cb::InputReference{op(id), std::move(name), std::move(type), kAt});
  }
  Mir& add(cb::Operation operation) { return add_under(operation.id().value(), std::move(operation)); }
  Mir& add_under(std::int64_t key, cb::Operation operation) {
    program.operations.insert_or_assign(op(key), std::move(operation));
    return *this;
  }
  Mir& output(std::int64_t id, LudraType type) {
    program.outputs.push_back(cb::Output{"o", op(id), "p", std::move(type), kAt});
    return *this;
  }
};

// The refusal text and the cause of a compilation failure; both empty for a success.
std::pair<std::string, std::string> refusal(const Mir& mir) {
  auto request = ProgramAuditorRequest::from_raw_mir(mir.program.to_bytes());
  if (request) return {};
  return {to_string(request.error()), to_error(request.error()).root_cause()};
}

TEST(MalformedProgramTest, EveryCaseEndsInARefusal) {
  const LudraType pair = array_of(kSecret, 2);
  struct Case {
    const char* name;
    Mir mir;
    std::string refusal;  // the start of the quote's error
    std::string detail;   // found in the refusal or, for a compilation error, in its cause
  };
  std::vector<Case> cases;
  // The second input's reference holds id 5 under key 2: the planner used to wait for 2 for ever.
  cases.push_back({"record whose id differs from its key",
                   Mir().input(1, "a", kSecret).input(2, "b", kSecret).add_under(
                       2, cb::InputReference{op(5), "b", kSecret, kAt}).add(
                       cb::Addition{op(3), op(1), op(2), kSecret, kAt}).output(3, kSecret),
                   "unexpected: error during MIR validation: ", "malformed program: operation 5 is held under the key 2"});
  // 300 bytes declaring 16.7 million slots.
  cases.push_back({"array declared far beyond the file's size",
                   Mir().input(1, "a", array_of(kSecret, (std::uint64_t{1} << 24) - 2)).add(
                       cb::ArrayAccessor{op(2), 0, op(1), kSecret, kAt}).add(
                       cb::Addition{op(3), op(2), op(2), kSecret, kAt}).output(3, kSecret),
                   "program compilation error", "declares more than 65536 memory slots"});
  // (c ? a : b)[1]: the if-else computes the array whole, so nothing lies at its element 1.
  cases.push_back({"accessor into an if-else result",
                   Mir().input(1, "c", kSecretBool).input(2, "a", pair).input(3, "b", pair).add(
                       cb::IfElse{op(4), op(1), op(2), op(3), pair, kAt}).add(
                       cb::ArrayAccessor{op(5), 1, op(4), kSecret, kAt}).add(
                       cb::Addition{op(6), op(5), op(5), kSecret, kAt}).output(6, kSecret),
                   "program compilation error",
                   "construction of ArrayAccessor failed: its source is not laid out part by part"});
  cases.push_back({"reference typed unlike its input",
                   Mir().input(1, "a", kSecret).add_under(
                       2, cb::InputReference{op(2), "b", pair, kAt}).add(
                       cb::Addition{op(3), op(1), op(1), kSecret, kAt}).output(3, kSecret).input(4, "b", kSecret),
                   "unexpected: error during MIR validation: ",
                   "input b is declared as SecretInteger but read as Array [SecretInteger:2]"});
  cases.push_back({"new with fewer elements than its size",
                   Mir().input(1, "a", kSecret).input(2, "b", kSecret).add(
                       cb::New{op(3), array_of(kSecret, 5), {op(1), op(2)}, kAt}).add(
                       cb::ArrayAccessor{op(4), 4, op(3), kSecret, kAt}).add(
                       cb::Addition{op(5), op(4), op(1), kSecret, kAt}).output(5, kSecret),
                   "unexpected: error during MIR validation: ", "expected 5 elements, got 2"});
  cases.push_back({"output declared larger than its value",
                   Mir().input(1, "a", kSecret).input(2, "b", kSecret).add(
                       cb::Addition{op(3), op(1), op(2), kSecret, kAt}).add(
                       cb::New{op(4), pair, {op(3), op(1)}, kAt}).output(4, array_of(kSecret, 5)),
                   "unexpected: error during MIR validation: ", "expected `Array { inner_type: SecretInteger, size: 5 }`"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [text, cause] = refusal(c.mir);
    EXPECT_THAT(text, StartsWith(c.refusal));
    EXPECT_THAT(text + " | " + cause, HasSubstr(c.detail));
  }
}

// The planner alone, without validation in front of it, also refuses the misplaced record.
TEST(MalformedProgramTest, CompilerRefusesAMisplacedRecordWithoutValidation) {
  Mir mir;
  mir.input(1, "a", kSecret).input(2, "b", kSecret).add_under(2, cb::InputReference{op(5), "b", kSecret, kAt});
  mir.add(cb::Addition{op(3), op(1), op(2), kSecret, kAt}).output(3, kSecret);
  auto compiled = jit_compiler::JitCompiler::compile(mir.program);
  ASSERT_FALSE(compiled);
  EXPECT_THAT(compiled.error().to_string(), StartsWith("bytecode compilation failed: "));
}

// The well-formed neighbours of the cases above still compile: an accessor into a `New`, an array
// input read as declared, an output as large as its value.
TEST(MalformedProgramTest, WellFormedNeighboursCompile) {
  const LudraType pair = array_of(kSecret, 2);
  Mir accessor;
  accessor.input(1, "a", kSecret).input(2, "b", kSecret).add(cb::New{op(3), pair, {op(1), op(2)}, kAt});
  accessor.add(cb::ArrayAccessor{op(4), 1, op(3), kSecret, kAt}).add(cb::Addition{op(5), op(4), op(1), kSecret, kAt});
  accessor.output(5, kSecret);
  EXPECT_EQ(refusal(accessor).first, "");

  Mir array_input;
  array_input.input(1, "v", array_of(kSecret, 1000)).add(cb::ArrayAccessor{op(2), 999, op(1), kSecret, kAt});
  array_input.add(cb::Addition{op(3), op(2), op(2), kSecret, kAt}).output(3, kSecret);
  EXPECT_EQ(refusal(array_input).first, "");

  Mir whole;
  whole.input(1, "a", kSecret).input(2, "b", kSecret).add(cb::Addition{op(3), op(1), op(2), kSecret, kAt});
  whole.add(cb::New{op(4), pair, {op(3), op(1)}, kAt}).output(4, pair);
  EXPECT_EQ(refusal(whole).first, "");
}

}  // namespace malformed_program_test
}  // namespace program_auditor
