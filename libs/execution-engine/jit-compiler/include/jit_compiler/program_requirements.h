#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/serialize.h"
#include "ludra_value/ludra_type.h"
#include "platform/error.h"
#include "platform/result.h"

namespace jit_compiler {

// Kinds of runtime preprocessing element a program consumes. The enumerator value is the wire index.
enum class RuntimeRequirementType : std::uint8_t {
  Compare,
  DivisionIntegerSecret,
  EqualsIntegerSecret,
  Lambda,
  Modulo,
  ShareToParticle,
  PublicOutputEquality,
  TruncPr,
  Trunc,
};

inline constexpr std::uint32_t kRuntimeRequirementTypeCount = 9;

// The case name ("TruncPr").
std::string_view debug_string(RuntimeRequirementType type);

template <encoding::WireWriter W>
void encode(W& w, RuntimeRequirementType type) {
  w.put_variant(static_cast<std::uint32_t>(type));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, RuntimeRequirementType& out) {
  auto index = r.variant(kRuntimeRequirementTypeCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<RuntimeRequirementType>(*index);
  return {};
}

// The preprocessing needs of a program or of one protocol.
class ProgramRequirements {
 public:
  using Map = std::unordered_map<RuntimeRequirementType, std::uint64_t>;
  using Pair = std::pair<RuntimeRequirementType, std::uint64_t>;

  ProgramRequirements() = default;
  ProgramRequirements(std::uint64_t alpha_elements, Map runtime_elements)
      : alpha_elements_(alpha_elements), runtime_elements_(std::move(runtime_elements)) {}

  // Applies `with_elements` pair by pair: a later pair for a kind replaces the earlier count.
  static ProgramRequirements from_pairs(std::span<const Pair> pairs);
  static ProgramRequirements from_pairs(std::initializer_list<Pair> pairs) {
    return from_pairs(std::span<const Pair>(pairs.begin(), pairs.size()));
  }

  // Builders: set (not add) a count.
  ProgramRequirements with_elements(RuntimeRequirementType kind, std::uint64_t count) &&;
  ProgramRequirements with_elements(RuntimeRequirementType kind, std::uint64_t count) const&;
  ProgramRequirements with_alpha_elements(std::uint64_t count) &&;
  ProgramRequirements with_alpha_elements(std::uint64_t count) const&;
  ProgramRequirements with_compare_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::Compare, n); }
  ProgramRequirements with_division_integer_secret_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::DivisionIntegerSecret, n); }
  ProgramRequirements with_equals_integer_secret_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::EqualsIntegerSecret, n); }
  ProgramRequirements with_lambda_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::Lambda, n); }
  ProgramRequirements with_modulo_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::Modulo, n); }
  ProgramRequirements with_share_to_particle_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::ShareToParticle, n); }
  ProgramRequirements with_public_output_equality_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::PublicOutputEquality, n); }
  ProgramRequirements with_truncpr_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::TruncPr, n); }
  ProgramRequirements with_trunc_elements(std::uint64_t n) && { return std::move(*this).with_elements(RuntimeRequirementType::Trunc, n); }

  // 0 when the kind has no entry.
  [[nodiscard]] std::uint64_t get(RuntimeRequirementType kind) const;
  [[nodiscard]] std::uint64_t alpha_elements() const { return alpha_elements_; }
  [[nodiscard]] const Map& runtime_elements() const { return runtime_elements_; }
  // The (kind, count) entries; `alpha_elements` is not among them.
  Map into_runtime_elements() && { return std::move(runtime_elements_); }
  [[nodiscard]] Map::const_iterator begin() const { return runtime_elements_.begin(); }
  [[nodiscard]] Map::const_iterator end() const { return runtime_elements_.end(); }

  // "ProgramRequirements { alpha_elements: 2, runtime_elements: {TruncPr: 1} }", kinds in wire order.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const ProgramRequirements&, const ProgramRequirements&) = default;

 private:
  std::uint64_t alpha_elements_ = 0;
  Map runtime_elements_;

  template <encoding::WireReader R>
  friend platform::Result<void, encoding::DecodeError> decode(R& r, ProgramRequirements& out) {
    if (auto ok = r.get(out.alpha_elements_); !ok) return ok;
    return r.get(out.runtime_elements_);
  }
};

template <encoding::WireWriter W>
void encode(W& w, const ProgramRequirements& req) {
  w.put_u64(req.alpha_elements());
  encode(w, req.runtime_elements());
}

// The sum of all records; fails with "{kind} elements overflow" or "program requirements overflow
// when calculating alpha elements" instead of wrapping.
platform::Result<ProgramRequirements> combine_all(std::span<const ProgramRequirements> requirements);

// Alpha elements one input value of the type consumes: one per secret non-zero scalar. Blobs and
// particles are refused; counts past 64 bits fail instead of wrapping.
platform::Result<std::uint64_t> alpha_requirements(const ludra_value::LudraType& type);

}  // namespace jit_compiler

template <class Config>
struct encoding::MinEncodedSize<Config, jit_compiler::RuntimeRequirementType>
    : std::integral_constant<std::size_t, Config::variable_length ? 1 : 4> {};
