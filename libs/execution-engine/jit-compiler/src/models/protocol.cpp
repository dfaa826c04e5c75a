/*
 * Supplies the run-time side of the protocol variant: the list of kind names, the preprocessing
 * needs of a kind, address handling and the one-line text form. Protocol methods visit the record
 * they hold and forward to free functions, while tag, shape and requirement come from the kind
 * table. Tables are indexed by enum value, so the kind table, the enum and the variant's
 * alternatives must share one order, and the static_assert stops the build when the variant and
 * the enum drift apart.
 */
#include "jit_compiler/protocol.h"

#include <fmt/format.h>

namespace jit_compiler::protocols {

namespace {

constexpr auto kNames = [] {
  std::array<std::string_view, kProtocolKinds.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kProtocolKinds[i].variant;
  return names;
}();

// One (kind, 1) pair per requirement kind, in wire order.
constexpr auto kSinglePairs = [] {
  std::array<std::pair<RuntimeRequirementType, std::size_t>, kRuntimeRequirementTypeCount> pairs{};
  for (std::uint32_t i = 0; i < kRuntimeRequirementTypeCount; ++i) pairs[i] = {static_cast<RuntimeRequirementType>(i), 1};
  return pairs;
}();

// Every variant's static position matches its kind.
template <std::size_t... I>
constexpr bool kinds_in_order(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Protocol::Variant>::kKind == static_cast<ProtocolKind>(I)) && ...);
}
static_assert(kinds_in_order(std::make_index_sequence<kProtocolKinds.size()>{}));

}  // namespace

RequirementList requirements_of(ProtocolKind kind) {
  const auto& requirement = kind_info(kind).requirement;
  if (!requirement) return {};
  // Points at this kind's own entry in the static table with a length of 1, so no pair is built
  // per call.
  return RequirementList(&kSinglePairs[static_cast<std::size_t>(*requirement)], 1);
}

template <ProtocolRecord R>
std::string to_string(const R& r) {
  constexpr const auto& info = kind_info(R::kKind);
  std::string text =
      fmt::format("{} - rty({}) = {}", jit_compiler::to_string(r.address), r.ty.to_string(), info.tag);
  // The shape is known at compile time, so the untaken branches are discarded and may name fields
  // this record does not have.
  if constexpr (info.shape == ProtocolShape::TwoOperand) {
    text += fmt::format(" {} {}", jit_compiler::to_string(r.left), jit_compiler::to_string(r.right));
  } else if constexpr (info.shape == ProtocolShape::OneOperand) {
    text += " " + jit_compiler::to_string(r.operand);
  } else if constexpr (info.shape == ProtocolShape::IfElse) {
    text += fmt::format(" {} {} {}", jit_compiler::to_string(r.condition), jit_compiler::to_string(r.arg_0),
                        jit_compiler::to_string(r.arg_1));
  } else if constexpr (info.shape == ProtocolShape::Tuple) {
    text += fmt::format(" ({}, {})", jit_compiler::to_string(r.left), jit_compiler::to_string(r.right));
  } else if constexpr (info.shape == ProtocolShape::Array) {
    // Two elements print as ["iaddr(0)", "iaddr(1)"], none as [].
    text += " [";
    for (std::size_t i = 0; i < r.elements.size(); ++i) {
      if (i != 0) text += ", ";
      text += fmt::format("\"{}\"", jit_compiler::to_string(r.elements[i]));
    }
    text += "]";
  }
  return text;
}

// The template body lives in this source file, so each record in the kind list is instantiated
// here for other translation units to link against.
#define TAVRIX_PROTOCOL_TEXT(VARIANT, RECORD, SHAPE, TAG, ONLINE, REQUIREMENT) \
  template std::string to_string<RECORD>(const RECORD&);
TAVRIX_PROTOCOL_KINDS(TAVRIX_PROTOCOL_TEXT)
#undef TAVRIX_PROTOCOL_TEXT

std::span<const std::string_view> Protocol::list() { return kNames; }

const ProtocolBase& Protocol::base() const {
  return std::visit([](const auto& r) -> const ProtocolBase& { return r; }, record_);
}

std::vector<ProtocolAddress> Protocol::dependencies() const {
  return std::visit([](const auto& r) { return protocols::dependencies(r); }, record_);
}

// Changes the address in place and moves the whole protocol out, so the caller must give up the
// object it calls this on.
Protocol Protocol::with_address(ProtocolAddress a) && {
  std::visit([a](auto& r) { r.address = a; }, record_);
  return std::move(*this);
}

std::string Protocol::to_string() const {
  return std::visit([](const auto& r) { return protocols::to_string(r); }, record_);
}

}  // namespace jit_compiler::protocols
