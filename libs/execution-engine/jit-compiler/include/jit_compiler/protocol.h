/*
 * Builds the types for the protocol steps from one table, TAVRIX_PROTOCOL_KINDS, which is expanded
 * into the kind enum, the constexpr info array and the record aliases, so that a kind's number,
 * facts and record type come from the same row. Each record is a plain struct derived from
 * ProtocolBase, with operand fields set by its shape. Protocol wraps one record in a variant and
 * finds its kind from the variant index, which then selects the row in kProtocolKinds. The free
 * functions answer the same questions at compile time for a known record type, the members at run
 * time for a Protocol.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jit_compiler/program_records.h"
#include "jit_compiler/program_requirements.h"
#include "jit_compiler/protocol_address.h"
#include "jit_compiler/variant_conversion_error.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

// The protocols: the multi-party steps the nodes run. Several records share their names with bytecode
// records, hence the own namespace.
namespace jit_compiler::protocols {

using ludra_value::LudraType;

// Every protocol kind, in the variant order of `Protocol`: variant name, record type, shape, text tag,
// execution line, preprocessing element one run consumes.
#define TAVRIX_PROTOCOL_KINDS(X)                                                                              \
  X(Addition, Addition, TwoOperand, "\"ADD\"", false, std::nullopt)                                           \
  X(Subtraction, Subtraction, TwoOperand, "\"SUB\"", false, std::nullopt)                                     \
  X(MultiplicationPublic, MultiplicationPublic, TwoOperand, "\"MULC\"", false, std::nullopt)                  \
  X(MultiplicationParticlePublic, MultiplicationParticlePublic, TwoOperand, "\"MULPARP\"", false, std::nullopt) \
  X(MultiplicationParticles, MultiplicationParticles, TwoOperand, "\"MULPAR\"", false, std::nullopt)          \
  X(MultiplicationShares, MultiplicationShares, TwoOperand, "\"MULS\"", true, std::nullopt)                   \
  X(MultiplicationSharePublic, MultiplicationSharePublic, TwoOperand, "\"MULSP\"", false, std::nullopt)       \
  X(TruncPr, TruncPr, TwoOperand, "\"TruncPr\"", true, RuntimeRequirementType::TruncPr)                       \
  X(Not, Not, OneOperand, "\"NOT\"", false, std::nullopt)                                                     \
  X(IfElse, IfElse, IfElse, "\"IFELSE\"", true, std::nullopt)                                                 \
  X(IfElsePublicCond, IfElsePublicCond, IfElse, "\"IFELSEPC\"", false, std::nullopt)                          \
  X(IfElsePublicBranches, IfElsePublicBranches, IfElse, "\"IFELSEPB\"", false, std::nullopt)                  \
  X(ShareToParticle, ShareToParticle, OneOperand, "S2P", true, RuntimeRequirementType::ShareToParticle)       \
  X(ParticleToShare, ParticleToShare, OneOperand, "P2S", true, RuntimeRequirementType::Lambda)                \
  X(Random, Random, NoOperand, "RANDOM", true, std::nullopt)                                                  \
  X(DivisionIntegerPublic, DivisionIntegerPublic, TwoOperand, "\"DIVC\"", false, std::nullopt)                \
  X(DivisionIntegerSecretDividendPublicDivisor, DivisionIntegerSecretDividendPublicDivisor, TwoOperand,        \
    "\"DIVM\"", true, RuntimeRequirementType::Modulo)                                                         \
  X(DivisionIntegerSecretDivisor, DivisionIntegerSecretDivisor, TwoOperand, "\"DIVS\"", true,                 \
    RuntimeRequirementType::DivisionIntegerSecret)                                                            \
  X(EqualsSecret, EqualsSecret, TwoOperand, "\"EQS\"", true, RuntimeRequirementType::EqualsIntegerSecret)     \
  X(EqualsPublic, EqualsPublic, TwoOperand, "\"EQP\"", false, std::nullopt)                                   \
  X(LeftShiftPublic, LeftShiftPublic, TwoOperand, "\"SHFTC\"", false, std::nullopt)                           \
  X(LeftShiftShares, LeftShiftShares, TwoOperand, "\"SHFTS\"", false, std::nullopt)                           \
  X(LeftShiftParticles, LeftShiftParticles, TwoOperand, "\"SHFTP\"", false, std::nullopt)                     \
  X(LessThanPublic, LessThanPublic, TwoOperand, "\"LTC\"", false, std::nullopt)                               \
  X(LessThanShares, LessThanShares, TwoOperand, "\"LTS\"", true, RuntimeRequirementType::Compare)             \
  X(ModuloIntegerPublic, ModuloIntegerPublic, TwoOperand, "\"MODC\"", false, std::nullopt)                    \
  X(ModuloIntegerSecretDividendPublicDivisor, ModuloIntegerSecretDividendPublicDivisor, TwoOperand, "\"MODM\"", \
    true, RuntimeRequirementType::Modulo)                                                                     \
  X(ModuloIntegerSecretDivisor, ModuloIntegerSecretDivisor, TwoOperand, "\"MODS\"", true,                     \
    RuntimeRequirementType::DivisionIntegerSecret)                                                            \
  X(PowerPublicBasePublicExponent, PowerPublicBasePublicExponent, TwoOperand, "\"POWC\"", false, std::nullopt) \
  X(PowerParticleBasePublicExponent, PowerParticleBasePublicExponent, TwoOperand, "\"POWP\"", false,          \
    std::nullopt)                                                                                             \
  X(RightShiftPublic, RightShiftPublic, TwoOperand, "\"RSHFTC\"", false, std::nullopt)                        \
  X(RightShiftShares, RightShiftShares, TwoOperand, "\"RSHFTS\"", true, RuntimeRequirementType::Trunc)        \
  X(PublicOutputEquality, PublicOutputEquality, TwoOperand, "\"EQC\"", true,                                  \
    RuntimeRequirementType::PublicOutputEquality)                                                             \
  X(Reveal, Reveal, OneOperand, "\"REV\"", true, std::nullopt)                                                \
  X(NewArray, NewArrayProtocol, Array, "NEWA", false, std::nullopt)                                           \
  X(NewTuple, NewTupleProtocol, Tuple, "NEWT", false, std::nullopt)                                           \
  X(InnerProductShares, InnerProductShares, TwoOperand, "\"INNPS\"", true, std::nullopt)                      \
  X(InnerProductSharePublic, InnerProductSharePublic, TwoOperand, "\"INNPM\"", false, std::nullopt)           \
  X(InnerProductPublic, InnerProductPublic, TwoOperand, "\"INNPC\"", false, std::nullopt)

// The number of a kind is its position in the table, counted from 0: Addition is 0, TruncPr is 7,
// InnerProductPublic is 38. It serves both as array index and as variant index, so moving a row
// changes all later numbers.
enum class ProtocolKind : std::uint8_t {
#define TAVRIX_PROTOCOL_ENUM(VARIANT, RECORD, SHAPE, TAG, ONLINE, REQUIREMENT) VARIANT,
  TAVRIX_PROTOCOL_KINDS(TAVRIX_PROTOCOL_ENUM)
#undef TAVRIX_PROTOCOL_ENUM
};

// Which operand fields a record has. Each name, with "Protocol" appended, must be the name of a
// record template below, because the alias macro pastes the two together. Tuple has the same two
// fields as TwoOperand but stays a shape of its own.
enum class ProtocolShape : std::uint8_t { TwoOperand, OneOperand, IfElse, NoOperand, Tuple, Array };

// The fixed facts about one kind, the same for each of its records. The strings are views of
// literals, so they stay valid for the whole run of the program and can be handed out without a
// copy.
struct ProtocolKindInfo {
  // Differs from the record's name for two kinds: NewArray has the record NewArrayProtocol, and
  // NewTuple has NewTupleProtocol.
  std::string_view variant;  // as `Protocol::list` and the conversion errors name it
  std::string_view name;     // the record's name, under which audits count protocols
  ProtocolShape shape;
  std::string_view tag;  // as the text form shows it, quotes included
  bool online;           // needs message exchanges among the nodes
  // Empty when a run consumes no preprocessing element. This is independent of online in one
  // direction only: MultiplicationShares exchanges messages but consumes nothing, while each kind
  // that has a requirement is also online. Kinds can share an element, as secret division and
  // secret modulo both take DivisionIntegerSecret.
  std::optional<RuntimeRequirementType> requirement;
};

// Indexed by ProtocolKind, hence the same row order as the enum. The size is written out: a
// further row fails to compile until 39 is raised, and the assertion in Protocol then asks for the
// matching variant entry. A removed row needs the number lowered, or an empty entry would remain
// at the end.
inline constexpr std::array<ProtocolKindInfo, 39> kProtocolKinds = {{
#define TAVRIX_PROTOCOL_INFO(VARIANT, RECORD, SHAPE, TAG, ONLINE, REQUIREMENT) \
  {#VARIANT, #RECORD, ProtocolShape::SHAPE, TAG, ONLINE, REQUIREMENT},
    TAVRIX_PROTOCOL_KINDS(TAVRIX_PROTOCOL_INFO)
#undef TAVRIX_PROTOCOL_INFO
}};

// Plain array indexing without a range check, so the kind must be one of the enumerators. Being
// constexpr, it can serve the static assertions and the if constexpr branches below; the reference
// it returns points into the static table.
constexpr const ProtocolKindInfo& kind_info(ProtocolKind kind) { return kProtocolKinds[static_cast<std::size_t>(kind)]; }

using RequirementList = std::span<const std::pair<RuntimeRequirementType, std::size_t>>;
// Static: the empty list, or the kind's one element with count 1.
RequirementList requirements_of(ProtocolKind kind);

// Fields common to every record: where the result lies, its type, the source it stems from.
struct ProtocolBase {
  // Stays at the default, heap index 0, until with_address sets it. Whoever builds a record can
  // leave it alone, as the address is known only once the protocol is added to a model.
  ProtocolAddress address;
  LudraType ty;
  SourceRefIndex source_ref_index;
};

// K makes each kind a distinct type even where the fields are equal, which lets the variant and
// get_if tell an Addition from a Subtraction. The assertion stops a kind from being combined with
// a template of another shape; through the aliases it holds by construction, as kind and shape
// come from one row.
template <ProtocolKind K>
struct TwoOperandProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::TwoOperand);
  static constexpr ProtocolKind kKind = K;
  ProtocolAddress left;
  ProtocolAddress right;
};

template <ProtocolKind K>
struct OneOperandProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::OneOperand);
  static constexpr ProtocolKind kKind = K;
  ProtocolAddress operand;
};

template <ProtocolKind K>
struct IfElseProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::IfElse);
  static constexpr ProtocolKind kKind = K;
  ProtocolAddress condition;
  ProtocolAddress arg_0;
  ProtocolAddress arg_1;
};

template <ProtocolKind K>
struct NoOperandProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::NoOperand);
  static constexpr ProtocolKind kKind = K;
};

// Built like TwoOperandProtocol, with left and right as the addresses of the two members, so
// dependencies handles both shapes in one branch.
template <ProtocolKind K>
struct TupleProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::Tuple);
  static constexpr ProtocolKind kKind = K;
  ProtocolAddress left;
  ProtocolAddress right;
};

template <ProtocolKind K>
struct ArrayProtocol : ProtocolBase {
  static_assert(kind_info(K).shape == ProtocolShape::Array);
  static constexpr ProtocolKind kKind = K;
  // The only record field of varying length: an array of three elements carries three addresses
  // here, and dependencies returns a copy of them.
  std::vector<ProtocolAddress> elements;  // in index order
};

// The row of Addition becomes "using Addition = TwoOperandProtocol<ProtocolKind::Addition>", that
// of NewArray "using NewArrayProtocol = ArrayProtocol<ProtocolKind::NewArray>". The templates have
// to be declared before this point.
#define TAVRIX_PROTOCOL_ALIAS(VARIANT, RECORD, SHAPE, TAG, ONLINE, REQUIREMENT) \
  using RECORD = SHAPE##Protocol<ProtocolKind::VARIANT>;
TAVRIX_PROTOCOL_KINDS(TAVRIX_PROTOCOL_ALIAS)
#undef TAVRIX_PROTOCOL_ALIAS

template <class R>
concept ProtocolRecord = std::derived_from<R, ProtocolBase> && requires { R::kKind; };

// The argument serves only to deduce R; the answer comes from the type's kKind, and no field is
// read. The same holds for execution_line and runtime_requirements.
template <ProtocolRecord R>
constexpr std::string_view name(const R&) {
  return kind_info(R::kKind).name;
}
template <ProtocolRecord R>
constexpr bool execution_line(const R&) {
  return kind_info(R::kKind).online;
}
template <ProtocolRecord R>
RequirementList runtime_requirements(const R&) {
  return requirements_of(R::kKind);
}
template <ProtocolRecord R>
const LudraType& ty(const R& r) {
  return r.ty;
}
template <ProtocolRecord R>
const SourceRefIndex& source_ref_index(const R& r) {
  return r.source_ref_index;
}
template <ProtocolRecord R>
ProtocolAddress address(const R& r) {
  return r.address;
}
// Takes the record by value: a caller passing an lvalue keeps its own record unchanged, one
// passing with std::move saves the copy of the type and of an array's elements.
template <ProtocolRecord R>
R with_address(R r, ProtocolAddress a) {
  r.address = a;
  return r;
}
// The operand addresses in field order.
template <ProtocolRecord R>
std::vector<ProtocolAddress> dependencies(const R& r) {
  // The branches must be if constexpr: a record has only the fields of its shape, so r.left would
  // not compile for a Reveal. Repeated operands are kept, so an Addition of addr(4) with itself
  // yields addr(4) twice. A kind without operands, such as Random, yields an empty list.
  constexpr auto shape = kind_info(R::kKind).shape;
  if constexpr (shape == ProtocolShape::TwoOperand || shape == ProtocolShape::Tuple) {
    return {r.left, r.right};
  } else if constexpr (shape == ProtocolShape::OneOperand) {
    return {r.operand};
  } else if constexpr (shape == ProtocolShape::IfElse) {
    return {r.condition, r.arg_0, r.arg_1};
  } else if constexpr (shape == ProtocolShape::Array) {
    return r.elements;
  } else {
    return {};
  }
}

// "addr(3) - rty(ShamirShareInteger) = \"ADD\" iaddr(0) iaddr(1)".
template <ProtocolRecord R>
std::string to_string(const R& r);

// One protocol: exactly one record, in the variant order of `ProtocolKind`.
class Protocol {
 public:
  using Variant = std::variant<
      Addition, Subtraction, MultiplicationPublic, MultiplicationParticlePublic, MultiplicationParticles,
      MultiplicationShares, MultiplicationSharePublic, TruncPr, Not, IfElse, IfElsePublicCond, IfElsePublicBranches,
      ShareToParticle, ParticleToShare, Random, DivisionIntegerPublic, DivisionIntegerSecretDividendPublicDivisor,
      DivisionIntegerSecretDivisor, EqualsSecret, EqualsPublic, LeftShiftPublic, LeftShiftShares, LeftShiftParticles,
      LessThanPublic, LessThanShares, ModuloIntegerPublic, ModuloIntegerSecretDividendPublicDivisor,
      ModuloIntegerSecretDivisor, PowerPublicBasePublicExponent, PowerParticleBasePublicExponent, RightShiftPublic,
      RightShiftShares, PublicOutputEquality, Reveal, NewArrayProtocol, NewTupleProtocol, InnerProductShares,
      InnerProductSharePublic, InnerProductPublic>;
  // Compares the count only. The order of the alternatives has to be kept by hand in step with the
  // table, because kind() turns the variant index straight into a ProtocolKind: with two entries
  // swapped, each would report the other's name, tag and requirement.
  static_assert(std::variant_size_v<Variant> == kProtocolKinds.size());

  // Implicit, so a function returning a Protocol can return a bare record. The concept limits it
  // to types that derive from ProtocolBase and carry a kKind, which also keeps it from competing
  // with the copy and move constructors.
  template <ProtocolRecord R>
  Protocol(R record) : record_(std::move(record)) {}  // NOLINT: every record converts

  // The 39 variant names in order.
  static std::span<const std::string_view> list();

  // Relies on the shared order of table and variant: a held Subtraction has index 1, which is
  // ProtocolKind::Subtraction. The four queries that follow build on this number.
  [[nodiscard]] ProtocolKind kind() const { return static_cast<ProtocolKind>(record_.index()); }
  [[nodiscard]] std::string_view variant_name() const { return kind_info(kind()).variant; }
  [[nodiscard]] std::string_view name() const { return kind_info(kind()).name; }
  [[nodiscard]] bool execution_line() const { return kind_info(kind()).online; }
  [[nodiscard]] RequirementList runtime_requirements() const { return requirements_of(kind()); }
  // Returns a reference into the held record. It must not be used after the protocol has been
  // moved from, so read or copy the type before calling with_address or into.
  [[nodiscard]] const LudraType& ty() const { return base().ty; }
  [[nodiscard]] const SourceRefIndex& source_ref_index() const { return base().source_ref_index; }
  [[nodiscard]] std::vector<ProtocolAddress> dependencies() const;
  // Callable on an rvalue only, so a named protocol has to be passed through std::move and counts
  // as used up afterwards.
  [[nodiscard]] Protocol with_address(ProtocolAddress a) &&;
  [[nodiscard]] std::string to_string() const;

  // Null when another record is held. The pointer refers to storage inside this protocol and
  // becomes invalid when the protocol is destroyed or given another record.
  template <ProtocolRecord R>
  [[nodiscard]] const R* get_if() const {
    return std::get_if<R>(&record_);
  }

  // Takes the protocol over; the carried record, or "Tried to convert variant X to Y".
  template <ProtocolRecord R>
  [[nodiscard]] platform::Result<R, VariantConversionError> into() && {
    // On a match the record is moved out and the protocol keeps only a moved-from one. On a
    // mismatch nothing is moved, and the error names first the carried, then the requested
    // variant. Both views point at the static table, so the error can outlive the protocol.
    if (auto* r = std::get_if<R>(&record_)) return std::move(*r);
    return platform::fail(VariantConversionError{variant_name(), kind_info(R::kKind).variant});
  }

 private:
  // Gives access to the common fields without knowing which record is held; ty() and
  // source_ref_index() go through it.
  [[nodiscard]] const ProtocolBase& base() const;

  Variant record_;
};

inline std::string to_string(const Protocol& p) { return p.to_string(); }

}  // namespace jit_compiler::protocols
