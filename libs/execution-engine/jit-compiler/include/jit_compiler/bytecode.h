#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "jit_compiler/bytecode_address.h"
#include "jit_compiler/program_records.h"
#include "jit_compiler/variant_conversion_error.h"
#include "ludra_value/literal.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

// The bytecode: typed operations over the four address spaces, between the program model and the
// protocols. Several records share their names with protocol records, hence the own namespace.
namespace jit_compiler::bytecode {

using ludra_value::LudraType;

// The operation kinds, in the order of the `Operation` union's variants.
enum class OperationKind : std::uint8_t {
  Not,
  Addition,
  Subtraction,
  Multiplication,
  Cast,
  Load,
  Get,
  New,
  Modulo,
  Power,
  LeftShift,
  RightShift,
  Division,
  LessThan,
  Equals,
  PublicOutputEquality,
  Literal,
  ShareToParticle,
  IfElse,
  Reveal,
  Random,
  TruncPr,
  InnerProduct,
};

inline constexpr std::size_t kOperationKindCount = 23;

// Variant names; the `Literal` variant carries a `LiteralRef`.
inline constexpr std::array<std::string_view, kOperationKindCount> kOperationVariantNames = {
    "Not",      "Addition", "Subtraction", "Multiplication", "Cast",     "Load",       "Get",
    "New",      "Modulo",   "Power",       "LeftShift",      "RightShift", "Division", "LessThan",
    "Equals",   "PublicOutputEquality", "Literal", "ShareToParticle", "IfElse", "Reveal", "Random",
    "TruncPr",  "InnerProduct"};

// An operation whose record was lost to an exception has no kind in range.
constexpr std::string_view variant_name(OperationKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kOperationKindCount ? kOperationVariantNames[index] : std::string_view("Unknown");
}
// The record's own name, which the text forms show: `LiteralRef` for the `Literal` variant.
constexpr std::string_view record_name(OperationKind kind) {
  return kind == OperationKind::Literal ? std::string_view("LiteralRef") : variant_name(kind);
}

// left op right.
template <OperationKind K>
struct TwoOperands {
  static constexpr OperationKind kKind = K;
  SourceRefIndex source_ref_index;
  LudraType ty;
  BytecodeAddress left;
  BytecodeAddress right;
  BytecodeAddress address;
};

template <OperationKind K>
struct OneOperand {
  static constexpr OperationKind kKind = K;
  SourceRefIndex source_ref_index;
  LudraType ty;
  BytecodeAddress operand;
  BytecodeAddress address;
};

// Reads the value at `source`: an input slot, a heap value or a literal.
template <OperationKind K>
struct Reading {
  static constexpr OperationKind kKind = K;
  SourceRefIndex source_ref_index;
  LudraType ty;
  BytecodeAddress source;
  BytecodeAddress address;
};

template <OperationKind K>
struct NoOperand {
  static constexpr OperationKind kKind = K;
  SourceRefIndex source_ref_index;
  LudraType ty;
  BytecodeAddress address;
};

struct IfElse {
  static constexpr OperationKind kKind = OperationKind::IfElse;
  SourceRefIndex source_ref_index;
  LudraType ty;
  BytecodeAddress condition;
  BytecodeAddress arg_0;
  BytecodeAddress arg_1;
  BytecodeAddress address;
};

// `ty` is what the program declared; the element interface reports `to`.
struct Cast {
  static constexpr OperationKind kKind = OperationKind::Cast;
  SourceRefIndex source_ref_index;
  LudraType ty;
  LudraType to;
  BytecodeAddress target;
  BytecodeAddress address;
};

using Addition = TwoOperands<OperationKind::Addition>;
using Subtraction = TwoOperands<OperationKind::Subtraction>;
using Multiplication = TwoOperands<OperationKind::Multiplication>;
using Modulo = TwoOperands<OperationKind::Modulo>;
using Power = TwoOperands<OperationKind::Power>;
using LeftShift = TwoOperands<OperationKind::LeftShift>;
using RightShift = TwoOperands<OperationKind::RightShift>;
using Division = TwoOperands<OperationKind::Division>;
using LessThan = TwoOperands<OperationKind::LessThan>;
using Equals = TwoOperands<OperationKind::Equals>;
using PublicOutputEquality = TwoOperands<OperationKind::PublicOutputEquality>;
using TruncPr = TwoOperands<OperationKind::TruncPr>;
using InnerProduct = TwoOperands<OperationKind::InnerProduct>;
using Not = OneOperand<OperationKind::Not>;
using Reveal = OneOperand<OperationKind::Reveal>;
using ShareToParticle = OneOperand<OperationKind::ShareToParticle>;
using Load = Reading<OperationKind::Load>;
using Get = Reading<OperationKind::Get>;
using LiteralRef = Reading<OperationKind::Literal>;
using Random = NoOperand<OperationKind::Random>;
// Heads an array or tuple whose parts follow at the next heap addresses.
using New = NoOperand<OperationKind::New>;

template <class R>
concept OperationRecord = requires { R::kKind; };

template <OperationRecord R>
BytecodeAddress address(const R& r) {
  return r.address;
}
template <OperationRecord R>
R with_address(R r, BytecodeAddress a) {
  r.address = a;
  return r;
}
template <OperationRecord R>
const LudraType& ty(const R& r) {
  if constexpr (std::same_as<R, Cast>) {
    return r.to;
  } else {
    return r.ty;
  }
}
template <OperationRecord R>
const SourceRefIndex& source_ref_index(const R& r) {
  return r.source_ref_index;
}

// One-line text forms: "addr(4) rty(SecretInteger) = Addition addr(1) addr(3)".
template <OperationKind K>
std::string to_string(const TwoOperands<K>& r);
template <OperationKind K>
std::string to_string(const OneOperand<K>& r);
template <OperationKind K>
std::string to_string(const Reading<K>& r);
template <OperationKind K>
std::string to_string(const NoOperand<K>& r);
std::string to_string(const IfElse& r);
std::string to_string(const Cast& r);

// One bytecode operation: exactly one record, in the variant order of `OperationKind`.
class Operation {
 public:
  using Variant = std::variant<Not, Addition, Subtraction, Multiplication, Cast, Load, Get, New, Modulo, Power,
                               LeftShift, RightShift, Division, LessThan, Equals, PublicOutputEquality, LiteralRef,
                               ShareToParticle, IfElse, Reveal, Random, TruncPr, InnerProduct>;
  static_assert(std::variant_size_v<Variant> == kOperationKindCount);

  template <OperationRecord R>
  Operation(R record) : record_(std::move(record)) {}  // NOLINT: every record converts

  [[nodiscard]] OperationKind kind() const { return static_cast<OperationKind>(record_.index()); }
  [[nodiscard]] std::string_view variant_name() const { return bytecode::variant_name(kind()); }
  [[nodiscard]] const LudraType& ty() const;
  [[nodiscard]] BytecodeAddress address() const;
  [[nodiscard]] Operation with_address(BytecodeAddress a) &&;
  [[nodiscard]] std::string to_string() const;

  template <OperationRecord R>
  [[nodiscard]] const R* get_if() const {
    return std::get_if<R>(&record_);
  }
  [[nodiscard]] const Variant& record() const { return record_; }

  // Takes the operation over; the carried record, or "Tried to convert variant X to Y".
  template <OperationRecord R>
  [[nodiscard]] platform::Result<R, VariantConversionError> into() && {
    if (auto* r = std::get_if<R>(&record_)) return std::move(*r);
    return platform::fail(VariantConversionError{variant_name(), bytecode::variant_name(R::kKind)});
  }

 private:
  Variant record_;
};

inline std::string to_string(const Operation& op) { return op.to_string(); }
inline const LudraType& ty(const Operation& op) { return op.ty(); }
inline BytecodeAddress address(const Operation& op) { return op.address(); }
inline Operation with_address(Operation op, BytecodeAddress a) { return std::move(op).with_address(a); }

// A program input placed in the input pool.
struct Input {
  std::string name;
  BytecodeAddress address{0, AddressType::Input};
  LudraType ty;
  std::size_t party = 0;
  SourceRefIndex source_ref_index;

  // Placed at iaddr(0) until the pool places it.
  static Input create(std::size_t party, std::string name, LudraType ty, SourceRefIndex source_ref_index) {
    return Input{std::move(name), BytecodeAddress(0, AddressType::Input), std::move(ty), party, source_ref_index};
  }
};

// A program output; `source` is the heap address of the value it delivers.
struct Output {
  std::string name;
  BytecodeAddress address{0, AddressType::Output};
  BytecodeAddress source;
  LudraType ty;
  std::size_t party = 0;
  SourceRefIndex source_ref_index;

  // Placed at oaddr(0) until the pool places it.
  static Output create(std::size_t party, std::string name, BytecodeAddress source, LudraType ty,
                       SourceRefIndex source_ref_index) {
    return Output{std::move(name), BytecodeAddress(0, AddressType::Output), source, std::move(ty), party,
                  source_ref_index};
  }
};

// A program literal with its parsed value; its address is its position in the literal list.
struct Literal {
  std::string name;
  ludra_value::LiteralValue value;
  LudraType ty;
};

inline BytecodeAddress address(const Input& e) { return e.address; }
inline BytecodeAddress address(const Output& e) { return e.address; }
inline Input with_address(Input e, BytecodeAddress a) {
  e.address = a;
  return e;
}
inline Output with_address(Output e, BytecodeAddress a) {
  e.address = a;
  return e;
}
inline const LudraType& ty(const Input& e) { return e.ty; }
inline const LudraType& ty(const Output& e) { return e.ty; }
inline const LudraType& ty(const Literal& e) { return e.ty; }
inline std::string_view name(const Input& e) { return e.name; }
inline std::string_view name(const Output& e) { return e.name; }
inline const SourceRefIndex& source_ref_index(const Input& e) { return e.source_ref_index; }
inline const SourceRefIndex& source_ref_index(const Output& e) { return e.source_ref_index; }

// "iaddr(0) rty(SecretInteger) = Input(a)".
std::string to_string(const Input& e);
// "oaddr(0) rty(SecretInteger) = Output(out) addr(4)".
std::string to_string(const Output& e);
// "rty(Integer) = Literal(ten) val(Integer(10))".
std::string to_string(const Literal& e);

}  // namespace jit_compiler::bytecode
