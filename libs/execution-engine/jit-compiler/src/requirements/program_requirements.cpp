/*
 * Counts the preprocessing elements a program consumes, per requirement kind plus a separate alpha
 * count, and derives the alpha count of an input from its type. Sets are built from pairs or
 * through the with_ methods, and combine_all adds several of them into one. Sums and products over
 * these counts are checked, and an overflow is returned as an error instead of a wrapped number.
 */
#include "jit_compiler/program_requirements.h"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace jit_compiler {

namespace {
// Indexed by the numeric value of the enum, so the order must follow its declaration. A missing
// name would leave an empty entry at the end without failing the build.
constexpr std::array<std::string_view, kRuntimeRequirementTypeCount> kNames{
    "Compare",  "DivisionIntegerSecret", "EqualsIntegerSecret", "Lambda", "Modulo",
    "ShareToParticle", "PublicOutputEquality", "TruncPr", "Trunc"};
}  // namespace

std::string_view debug_string(RuntimeRequirementType type) { return kNames[static_cast<std::size_t>(type)]; }

ProgramRequirements ProgramRequirements::from_pairs(std::span<const Pair> pairs) {
  ProgramRequirements out;
  // A kind that occurs twice keeps its last count; counts are not added here, unlike in
  // combine_all.
  for (const auto& [kind, count] : pairs) out.runtime_elements_.insert_or_assign(kind, count);
  return out;
}

ProgramRequirements ProgramRequirements::with_elements(RuntimeRequirementType kind, std::uint64_t count) && {
  runtime_elements_.insert_or_assign(kind, count);
  return std::move(*this);
}
ProgramRequirements ProgramRequirements::with_elements(RuntimeRequirementType kind, std::uint64_t count) const& {
  // Copies first, then runs the rvalue overload on the temporary, so the original stays unchanged
  // and the update logic exists once.
  return ProgramRequirements(*this).with_elements(kind, count);
}
ProgramRequirements ProgramRequirements::with_alpha_elements(std::uint64_t count) && {
  alpha_elements_ = count;
  return std::move(*this);
}
ProgramRequirements ProgramRequirements::with_alpha_elements(std::uint64_t count) const& {
  return ProgramRequirements(*this).with_alpha_elements(count);
}

std::uint64_t ProgramRequirements::get(RuntimeRequirementType kind) const {
  auto it = runtime_elements_.find(kind);
  // An absent kind reads as 0, so callers need not tell it apart from one stored with a zero
  // count.
  return it == runtime_elements_.end() ? 0 : it->second;
}

std::string ProgramRequirements::debug_string() const {
  std::string entries;
  // Walks the enum rather than the map, which fixes the order of the printed entries whatever
  // order the map keeps. Absent kinds are skipped, while a stored zero is printed.
  for (std::uint32_t i = 0; i < kRuntimeRequirementTypeCount; ++i) {
    auto kind = static_cast<RuntimeRequirementType>(i);
    auto it = runtime_elements_.find(kind);
    if (it == runtime_elements_.end()) continue;
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("{}: {}", jit_compiler::debug_string(kind), it->second);
  }
  return fmt::format("ProgramRequirements {{ alpha_elements: {}, runtime_elements: {{{}}} }}", alpha_elements_,
                     entries);
}

platform::Result<ProgramRequirements> combine_all(std::span<const ProgramRequirements> requirements) {
  std::uint64_t alpha = 0;
  ProgramRequirements::Map total;
  for (const auto& req : requirements) {
    for (const auto& [kind, count] : req.runtime_elements()) {
      // The first sight of a kind inserts it with 0, so the addition below needs no special case.
      auto& here = total[kind];
      // The builtin stores the wrapped sum and returns true on overflow; the partial total is then
      // dropped with the error.
      if (__builtin_add_overflow(here, count, &here)) {
        return platform::fail(platform::Error::format("{} elements overflow", debug_string(kind)));
      }
    }
    if (__builtin_add_overflow(alpha, req.alpha_elements(), &alpha)) {
      return platform::fail(platform::Error("program requirements overflow when calculating alpha elements"));
    }
  }
  return ProgramRequirements(alpha, std::move(total));
}

platform::Result<std::uint64_t> alpha_requirements(const ludra_value::LudraType& type) {
  using K = ludra_value::LudraTypeKind;
  // An explicit stack replaces recursion, each entry carrying how many times its type occurs. For
  // an array of 3 tuples (SecretNonZeroInteger, SecretInteger) the tuple is pushed with 3, its
  // left part adds 3 and its right part adds nothing, giving 3.
  std::vector<std::pair<const ludra_value::LudraType*, std::uint64_t>> work{{&type, 1}};
  std::uint64_t total = 0;
  while (!work.empty()) {
    auto [t, multiplicity] = work.back();
    work.pop_back();
    switch (t->kind()) {
      case K::SecretNonZeroInteger:
      case K::SecretNonZeroUnsignedInteger:
        // Wrapping here would under-count what the nodes must prepare for the input.
        if (__builtin_add_overflow(total, multiplicity, &total)) {
          return platform::fail(platform::Error("program requirements overflow when calculating alpha elements"));
        }
        break;
      case K::SecretBlob:
        return platform::fail(platform::Error("blobs are not supported in compute programs"));
      case K::ShamirParticleInteger:
      case K::ShamirParticleUnsignedInteger:
        return platform::fail(platform::Error("shamir particles are not supported in compute programs"));
      case K::Array: {
        auto array = t->as_array();
        std::uint64_t product = 0;
        // Nested arrays multiply: 2 arrays of 5 give a multiplicity of 10. A size of 0 makes it 0,
        // yet the inner type is still visited, so a blob inside an empty array is refused too.
        if (__builtin_mul_overflow(multiplicity, array->size, &product)) {
          return platform::fail(platform::Error("overflow when calculating alpha elements for array"));
        }
        work.emplace_back(&array->inner_type, product);
        break;
      }
      case K::Tuple: {
        auto tuple = t->as_tuple();
        work.emplace_back(&tuple->right_type, multiplicity);
        // Pushed last so that it is popped first: the left part is examined before the right,
        // which decides the error reported when both are unsupported.
        work.emplace_back(&tuple->left_type, multiplicity);
        break;
      }
      default:
        break;
    }
  }
  return total;
}

}  // namespace jit_compiler
