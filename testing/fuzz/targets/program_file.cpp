// A program file as a user hands it over: read, then validated, then its contract built, as the
// client does before it uses a program, and then the whole quote road (validation, bytecode,
// protocols, requirements, audit), which must end in a figure or a refusal, never a hang or a
// fault. A program that reads must write back to bytes that read to the same program, in the
// file's fixed-width form and in the compact one.

#include "compiler_backend/program_contract.h"
#include "compiler_backend/program_file.h"
#include "compiler_backend/program_mir.h"
#include "compiler_backend/validation_context.h"
#include "encoding/serialize.h"
#include "fuzz_support.h"
#include "program_auditor/program_auditor_request.h"

namespace tavrix_fuzz {
namespace {

using namespace compiler_backend;
using ludra_value::LudraType;

template <class R>
void add(OperationMap& ops, R record) {
  const OperationId key = compiler_backend::id(record);
  ops.insert_or_assign(key, Operation(std::move(record)));
}

// Party p, secret input a read by operation 1, operation 2 revealing it, output o of it for p.
ProgramMIR sample_program() {
  ProgramMIR p;
  p.parties.push_back(Party{"p", SourceRefIndex(0)});
  p.inputs.push_back(Input{LudraType::new_secret_integer(), "p", "a", "", SourceRefIndex(0)});
  p.outputs.push_back(Output{"o", OperationId(2), "p", LudraType::new_integer(), SourceRefIndex(0)});
  add(p.operations, InputReference{OperationId(1), "a", LudraType::new_secret_integer(), SourceRefIndex(0)});
  add(p.operations, Reveal{OperationId(2), OperationId(1), LudraType::new_integer(), SourceRefIndex(0)});
  return p;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  auto program = ProgramMIR::from_bytes(input);
  if (!program) return;
  const auto bytes = program->to_bytes();
  auto again = ProgramMIR::from_bytes(bytes);
  FUZZ_CHECK(again.has_value() && *again == *program);
  if (auto compact = encoding::serialize<encoding::ConfigA>(*program)) {
    auto back = encoding::deserialize<encoding::ConfigA, ProgramMIR>(*compact);
    FUZZ_CHECK(back.has_value() && *back == *program);
  }
  auto report = program->validate();
  if (!report) return;
  (void)ProgramContract::from_program_mir(*program);
  auto quoted = program_auditor::ProgramAuditorRequest::from_raw_mir(input);
  if (quoted) FUZZ_CHECK(quoted->memory_size > 0 && quoted->total_instructions > 0);
}

std::vector<Bytes> fuzz_seeds() {
  auto p = sample_program();
  std::vector<Bytes> seeds{p.to_bytes()};
  p.parties.push_back(Party{"q", SourceRefIndex(0)});
  p.outputs.push_back(Output{"o2", OperationId(1), "q", LudraType::new_secret_integer(), SourceRefIndex(0)});
  seeds.push_back(p.to_bytes());
  ProgramMIR q;
  const auto pair = *LudraType::new_array(LudraType::new_secret_integer(), 2);
  q.parties.push_back(Party{"p", SourceRefIndex(0)});
  q.source_refs.push_back(SourceRef{"f", 1, 0, 1});
  q.inputs.push_back(Input{pair, "p", "v", "", SourceRefIndex(0)});
  q.inputs.push_back(Input{LudraType::new_secret_boolean(), "p", "c", "", SourceRefIndex(0)});
  add(q.operations, InputReference{OperationId(1), "v", pair, SourceRefIndex(0)});
  add(q.operations, InputReference{OperationId(2), "c", LudraType::new_secret_boolean(), SourceRefIndex(0)});
  add(q.operations, ArrayAccessor{OperationId(3), 0, OperationId(1), LudraType::new_secret_integer(), SourceRefIndex(0)});
  add(q.operations, ArrayAccessor{OperationId(4), 1, OperationId(1), LudraType::new_secret_integer(), SourceRefIndex(0)});
  add(q.operations, New{OperationId(5), pair, {OperationId(4), OperationId(3)}, SourceRefIndex(0)});
  add(q.operations, IfElse{OperationId(6), OperationId(2), OperationId(1), OperationId(5), pair, SourceRefIndex(0)});
  add(q.operations, Multiplication{OperationId(7), OperationId(3), OperationId(4), LudraType::new_secret_integer(),
                                   SourceRefIndex(0)});
  q.outputs.push_back(Output{"o", OperationId(6), "p", pair, SourceRefIndex(0)});
  q.outputs.push_back(Output{"m", OperationId(7), "p", LudraType::new_secret_integer(), SourceRefIndex(0)});
  seeds.push_back(q.to_bytes());
  return seeds;
}

}  // namespace tavrix_fuzz
