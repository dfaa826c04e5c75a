// Reading and writing a program of 100,000 operations, beside reading the same number of bytes as a
// plain list of 64-bit integers with the same codec configuration.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "compiler_backend/program_file.h"

namespace {

using compiler_backend::OperationId;
using compiler_backend::SourceRefIndex;
using ludra_value::LudraType;

// Counts the input reference too: one reference plus 99,999 additions.
constexpr std::int64_t kOperations = 100000;

// Builds a single dependency chain in which operation i adds operation 0 to operation i - 1.
// Operation 0 is the input a, operation 1 is 2a, and the last, 99,999, is 100,000a. Each operand
// refers to a smaller id, so nothing points forward.
compiler_backend::ProgramMIR generated_program() {
  compiler_backend::ProgramMIR p;
  p.parties.push_back({"p", SourceRefIndex(0)});
  p.inputs.push_back({LudraType::new_secret_integer(), "p", "a", "", SourceRefIndex(0)});
  // Refers to the input by its name "a", so the two strings must stay equal.
  p.operations.emplace(OperationId(0), compiler_backend::InputReference{OperationId(0), "a",
                                                                         LudraType::new_secret_integer(),
                                                                         SourceRefIndex(0)});
  for (std::int64_t i = 1; i < kOperations; ++i) {
    p.operations.emplace(OperationId(i), compiler_backend::Addition{OperationId(i), OperationId(i - 1),
                                                                    OperationId(0), LudraType::new_secret_integer(),
                                                                    SourceRefIndex(0)});
  }
  p.outputs.push_back({"o", OperationId(kOperations - 1), "p", LudraType::new_secret_integer(), SourceRefIndex(0)});
  return p;
}

// Built on the first call and then shared by reference, so the benchmarks work on the same
// program.
const compiler_backend::ProgramMIR& program() {
  static const auto p = generated_program();
  return p;
}

// Serialized once. The read benchmark parses these bytes, and their length also sizes the plain
// integer reference.
const std::vector<std::uint8_t>& program_bytes() {
  static const auto bytes = program().to_bytes();
  return bytes;
}

void BM_ProgramWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = program().to_bytes();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program_bytes().size()));
}
BENCHMARK(BM_ProgramWrite)->Unit(benchmark::kMillisecond);

void BM_ProgramRead(benchmark::State& state) {
  // Fetched before the loop, so building and writing the program are not counted as reading time.
  const auto& bytes = program_bytes();
  for (auto _ : state) {
    auto p = compiler_backend::ProgramMIR::from_bytes(bytes);
    // A failed parse marks the run as an error instead of letting its time pass as a result.
    if (!p) state.SkipWithError("program did not read back");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProgramRead)->Unit(benchmark::kMillisecond);

// Reference: the same number of bytes read as a count and 64-bit integers.
void BM_ReferencePlainIntegersRead(benchmark::State& state) {
  // Sets aside 8 bytes for the count and fills the rest with 8-byte integers, rounding down:
  // 1,000,013 bytes would give 125,000 values.
  const std::size_t n = (program_bytes().size() - 8) / 8;
  std::vector<std::uint64_t> values(n);
  // Unsigned multiplication wraps modulo 2^64, so the values are repeatable and spread over the
  // whole width instead of being small.
  for (std::size_t i = 0; i < n; ++i) values[i] = i * 0x9E3779B97F4A7C15ULL;
  const auto bytes = *encoding::serialize<encoding::ConfigC>(values);
  for (auto _ : state) {
    auto back = encoding::deserialize<encoding::ConfigC, std::vector<std::uint64_t>>(bytes);
    if (!back) state.SkipWithError("integers did not read back");
    benchmark::DoNotOptimize(back);
  }
  // Uses the length of its own buffer, so the rate stays exact even when the division above
  // rounded down.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReferencePlainIntegersRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
