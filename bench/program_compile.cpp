// The quote road of a program file (read, validation, bytecode, protocols, requirements, audit) for
// programs of 10^3, 10^4 and 10^5 operations, and of as many literals, each read once. Time and peak
// memory per operation should stay flat across the sizes (within 2x): the cost follows the file.
// The reference is reading the same file alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler_backend/program_file.h"
#include "program_auditor/program_auditor_request.h"
#include "testing/allocation_counter.h"

namespace {

namespace cb = compiler_backend;
using ludra_value::LudraType;

const cb::SourceRefIndex kAt(0);

cb::ProgramMIR skeleton() {
  cb::ProgramMIR p;
  p.parties.push_back({"p", kAt});
  p.source_refs.push_back({"program.py", 1, 0, 1});
  p.inputs.push_back({LudraType::new_secret_integer(), "p", "a", "", kAt});
  p.operations.emplace(cb::OperationId(0),
                       cb::InputReference{cb::OperationId(0), "a", LudraType::new_secret_integer(), kAt});
  return p;
}

// a + a + ... : a chain of `n` secret additions.
std::vector<std::uint8_t> operations_program(std::int64_t n) {
  auto p = skeleton();
  for (std::int64_t i = 1; i <= n; ++i) {
    p.operations.emplace(cb::OperationId(i), cb::Addition{cb::OperationId(i), cb::OperationId(i - 1), cb::OperationId(0),
                                                          LudraType::new_secret_integer(), kAt});
  }
  p.outputs.push_back({"o", cb::OperationId(n), "p", LudraType::new_secret_integer(), kAt});
  return p.to_bytes();
}

// a * l1 * l2 * ... : `n` public literals, each read once.
std::vector<std::uint8_t> literals_program(std::int64_t n) {
  auto p = skeleton();
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::string name = "l" + std::to_string(i);
    p.literals.push_back({name, std::to_string(i), LudraType::new_integer()});
    p.operations.emplace(cb::OperationId(2 * i - 1),
                         cb::LiteralReference{cb::OperationId(2 * i - 1), name, LudraType::new_integer(), kAt});
    const cb::OperationId previous(i == 1 ? 0 : 2 * i - 2);
    p.operations.emplace(cb::OperationId(2 * i), cb::Multiplication{cb::OperationId(2 * i), previous,
                                                                    cb::OperationId(2 * i - 1),
                                                                    LudraType::new_secret_integer(), kAt});
  }
  p.outputs.push_back({"o", cb::OperationId(2 * n), "p", LudraType::new_secret_integer(), kAt});
  return p.to_bytes();
}

void quote(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  testing::support::reset_peak_live_bytes();
  const std::size_t before = testing::support::live_bytes();
  for (auto _ : state) {
    auto request = program_auditor::ProgramAuditorRequest::from_raw_mir(bytes);
    if (!request) state.SkipWithError(program_auditor::to_string(request.error()).c_str());
    benchmark::DoNotOptimize(request);
  }
  const double n = static_cast<double>(state.range(0));
  state.counters["per_op"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_op"] =
      static_cast<double>(testing::support::peak_live_bytes() - before) / n;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_QuoteOperations(benchmark::State& state) { quote(state, operations_program(state.range(0))); }
BENCHMARK(BM_QuoteOperations)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_QuoteLiterals(benchmark::State& state) { quote(state, literals_program(state.range(0))); }
BENCHMARK(BM_QuoteLiterals)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

// Reference: reading the same file, the floor of any road that starts from its bytes.
void BM_ReferenceReadOperations(benchmark::State& state) {
  const auto bytes = operations_program(state.range(0));
  for (auto _ : state) {
    auto p = cb::ProgramMIR::from_bytes(bytes);
    if (!p) state.SkipWithError("program did not read back");
    benchmark::DoNotOptimize(p);
  }
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReferenceReadOperations)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
