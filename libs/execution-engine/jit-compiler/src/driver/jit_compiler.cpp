/*
 * Runs the compiler's stages in order: the contract is derived from the MIR, the MIR becomes
 * bytecode, and the bytecode becomes protocols. The first stage to fail ends the run, and its
 * error is wrapped in a `JitCompilerError`, which picks its texts by the position of the wrapped
 * error in a variant. A compiled program can then report how much memory its protocols span and
 * what it needs at run time.
 */
#include "jit_compiler/jit_compiler.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "jit_compiler/address_count.h"

namespace jit_compiler {

namespace {
// Both tables are indexed by `payload_.index()`, so their entries must follow the order of the
// variant's alternatives, and a new alternative needs an entry in each.
constexpr std::string_view kCompilerErrorCaseNames[] = {"ProgramContractBuild", "MIRPreprocessorFailed",
                                                        "BytecodeTransformationFailed", "Bytecode2Protocol"};
constexpr std::string_view kPrefixes[] = {"program contract building failed", "mir preprocessor failed",
                                          "bytecode compilation failed", "protocol compilation failed"};
}  // namespace

std::string JitCompilerError::cause() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // `ProgramContractError` is printed by free functions, the other errors by their own
        // methods.
        if constexpr (std::is_same_v<T, compiler_backend::ProgramContractError>) {
          return compiler_backend::to_string(e);
        } else {
          return e.to_string();
        }
      },
      payload_);
}

std::string JitCompilerError::to_string() const {
  return fmt::format("{}: {}", kPrefixes[payload_.index()], cause());
}

std::string JitCompilerError::debug_string() const {
  const std::string inner = std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, compiler_backend::ProgramContractError>) {
          return compiler_backend::debug_string(e);
        } else {
          return e.debug_string();
        }
      },
      payload_);
  return fmt::format("{}({})", kCompilerErrorCaseNames[payload_.index()], inner);
}

// Relies on `protocols` being ordered by address: the last entry's address plus the slots of its
// result gives the end. A last protocol at index 7 with a result of 3 slots gives 10.
std::uint64_t ProtocolsModel::memory_size() const {
  if (protocols.empty()) return 0;
  const auto& [address, protocol] = *protocols.rbegin();
  return address.index() + result_element_address_count(protocol.ty());
}

platform::Result<ProgramRequirements> Program::requirements() const {
  std::uint64_t alphas = 0;
  for (const auto& input : contract.inputs) {
    auto needed = alpha_requirements(input.type);
    if (!needed) return platform::fail(std::move(needed.error()));
    // Compares with the room left, because the sum itself could wrap. With `alphas` 5 below the
    // maximum, a need of 6 is refused.
    if (*needed > std::numeric_limits<std::uint64_t>::max() - alphas)
      return platform::fail(platform::Error("overflow when calculating alpha requirements for program"));
    alphas += *needed;
  }
  std::vector<ProgramRequirements> each;
  each.reserve(body.protocols.size());
  // Each protocol's needs become one entry, and `combine_all` adds them up and can fail. The alpha
  // count depends on the contract's inputs instead, so it is joined on at the end.
  for (const auto& [address, protocol] : body.protocols) {
    std::vector<ProgramRequirements::Pair> pairs;
    for (const auto& [kind, count] : protocol.runtime_requirements()) pairs.emplace_back(kind, count);
    each.push_back(ProgramRequirements::from_pairs(pairs));
  }
  auto sum = combine_all(each);
  if (!sum) return platform::fail(std::move(sum.error()));
  return std::move(*sum).with_alpha_elements(alphas);
}

// Keeps the bytecode beside the program for callers that need both; `compile` runs the same path
// and drops it.
platform::Result<std::pair<Program, ProgramBytecode>, JitCompilerError> JitCompiler::compile_with_bytecode(
    compiler_backend::ProgramMIR mir) {
  auto contract = compiler_backend::ProgramContract::from_program_mir(mir);
  if (!contract) return platform::fail(JitCompilerError(std::move(contract.error())));
  auto bytecode = MIR2Bytecode::transform(mir);
  if (!bytecode) return platform::fail(JitCompilerError(std::move(bytecode.error())));
  auto body = Bytecode2Protocol::transform(*bytecode);
  if (!body) return platform::fail(JitCompilerError(std::move(body.error())));
  return std::pair{Program{std::move(*contract), std::move(*body)}, std::move(*bytecode)};
}

platform::Result<Program, JitCompilerError> JitCompiler::compile(compiler_backend::ProgramMIR mir) {
  auto compiled = compile_with_bytecode(std::move(mir));
  if (!compiled) return platform::fail(std::move(compiled.error()));
  return std::move(compiled->first);
}

}  // namespace jit_compiler
