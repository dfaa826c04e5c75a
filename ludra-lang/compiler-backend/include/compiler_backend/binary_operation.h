/*
 * Defines all two-operand operations through one record template, with a constant table supplying
 * what differs between kinds. The enumerator is both the template argument and the row number, so
 * enum and table must stay in step. Each alias is a distinct type, which lets a variant tell the
 * kinds apart, while the free function templates give them one shared interface.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler_backend/operation_id.h"
#include "ludra_value/ludra_type.h"

namespace compiler_backend {

// The two-operand record kinds: the sixteen arithmetic and comparison kinds, and Zip, which has the
// same five fields. They differ only in the facts of this table.
enum class BinaryKind : std::uint8_t {
  // Values start at 0 and run without gaps because they index `kBinaryKinds`; a new kind needs a
  // row at the same position.
  Zip,
  Addition,
  Subtraction,
  Multiplication,
  LessThan,
  LessOrEqualThan,
  GreaterThan,
  GreaterOrEqualThan,
  PublicOutputEquality,
  Equals,
  Modulo,
  Power,
  Division,
  LeftShift,
  RightShift,
  TruncPr,
  InnerProduct,
};

struct BinaryKindInfo {
  std::string_view type_name;    // record type name, as debug texts show it
  // Not the enumerator's value: Modulo is 10 in the enum but 17 here, as kinds with other shapes
  // take the numbers between.
  std::uint32_t variant_index;   // kind number of `Operation` in a program file
  // Can't be derived from `type_name`: Addition keeps its spelling, LessThan becomes "less-than".
  std::string_view name;         // the kind's `name` text
  bool public_output_only;       // the result is public whatever the operands are
};

// Rows follow the order of `BinaryKind`. A swapped pair would still compile and give both kinds
// each other's facts.
inline constexpr std::array<BinaryKindInfo, 17> kBinaryKinds = {{
    {"Zip", 3, "zip", false},
    {"Addition", 4, "Addition", false},
    {"Subtraction", 5, "Subtraction", false},
    {"Multiplication", 6, "Multiplication", false},
    {"LessThan", 7, "less-than", false},
    {"LessOrEqualThan", 8, "less-or-equal-than", false},
    {"GreaterThan", 9, "greater-than", false},
    {"GreaterOrEqualThan", 10, "greater-or-equal-than", false},
    {"PublicOutputEquality", 11, "public-output-equality", true},
    {"Equals", 12, "equals", false},
    {"Modulo", 17, "Modulo", false},
    {"Power", 18, "Power", false},
    {"Division", 19, "Division", false},
    {"LeftShift", 28, "left-shift", false},
    {"RightShift", 29, "right-shift", false},
    {"TruncPr", 30, "trunc-pr", false},
    {"InnerProduct", 31, "inner-product", false},
}};

// The index is not range-checked at run time; in a constant expression, as for `kInfo`, a kind
// beyond the table fails to compile.
constexpr const BinaryKindInfo& binary_kind_info(BinaryKind kind) {
  return kBinaryKinds[static_cast<std::size_t>(kind)];
}

// One two-operand operation: `left` and `right` name the operations whose results it takes.
template <BinaryKind K>
struct BinaryRecord {
  static constexpr BinaryKind kKind = K;
  static constexpr const BinaryKindInfo& kInfo = binary_kind_info(K);

  // The three identifiers share a type, so the compiler can't catch a wrong order in aggregate
  // initialization: own identifier, then left, then right.
  OperationId id;
  OperationId left;
  OperationId right;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;

  // Compares the identifier and source reference too, so the same computation recorded twice under
  // different identifiers is unequal.
  friend bool operator==(const BinaryRecord&, const BinaryRecord&) = default;
};

using Zip = BinaryRecord<BinaryKind::Zip>;
using Addition = BinaryRecord<BinaryKind::Addition>;
using Subtraction = BinaryRecord<BinaryKind::Subtraction>;
using Multiplication = BinaryRecord<BinaryKind::Multiplication>;
using LessThan = BinaryRecord<BinaryKind::LessThan>;
using LessOrEqualThan = BinaryRecord<BinaryKind::LessOrEqualThan>;
using GreaterThan = BinaryRecord<BinaryKind::GreaterThan>;
using GreaterOrEqualThan = BinaryRecord<BinaryKind::GreaterOrEqualThan>;
using PublicOutputEquality = BinaryRecord<BinaryKind::PublicOutputEquality>;
using Equals = BinaryRecord<BinaryKind::Equals>;
using Modulo = BinaryRecord<BinaryKind::Modulo>;
using Power = BinaryRecord<BinaryKind::Power>;
using Division = BinaryRecord<BinaryKind::Division>;
using LeftShift = BinaryRecord<BinaryKind::LeftShift>;
using RightShift = BinaryRecord<BinaryKind::RightShift>;
using TruncPr = BinaryRecord<BinaryKind::TruncPr>;
using InnerProduct = BinaryRecord<BinaryKind::InnerProduct>;

// Element interfaces.
template <BinaryKind K>
OperationId id(const BinaryRecord<K>& r) { return r.id; }
// Changes this record only. Operands elsewhere that hold the old identifier keep it until they are
// renamed separately.
template <BinaryKind K>
void set_id(BinaryRecord<K>& r, OperationId new_id) { r.id = new_id; }
// The view points at a string literal, so it outlives the record.
template <BinaryKind K>
std::string_view name(const BinaryRecord<K>&) { return BinaryRecord<K>::kInfo.name; }
// Refers into the record, so it must not be kept beyond the record's life.
template <BinaryKind K>
const ludra_value::LudraType& ty(const BinaryRecord<K>& r) { return r.ty; }
template <BinaryKind K>
SourceRefIndex source_ref_index(const BinaryRecord<K>& r) { return r.source_ref_index; }
template <BinaryKind K>
OperationId left(const BinaryRecord<K>& r) { return r.left; }
template <BinaryKind K>
OperationId right(const BinaryRecord<K>& r) { return r.right; }
// Answered from the kind alone; of the table's rows, only PublicOutputEquality says true.
template <BinaryKind K>
bool public_output_only(const BinaryRecord<K>&) { return BinaryRecord<K>::kInfo.public_output_only; }
// Left comes first and duplicates stay: squaring operation 3 gives {3, 3}.
template <BinaryKind K>
std::vector<OperationId> operands(const BinaryRecord<K>& r) { return {r.left, r.right}; }

// "Addition { id: OperationId(7), left: OperationId(3), right: OperationId(5), ty: Integer,
// source_ref_index: SourceRefIndex(2) }"
std::string binary_record_debug_string(std::string_view type_name, OperationId id, OperationId left,
                                       OperationId right, const ludra_value::LudraType& ty,
                                       SourceRefIndex source_ref_index);

// Only the type name depends on the kind, so the formatting itself sits in one ordinary function
// shared by all kinds.
template <BinaryKind K>
std::string debug_string(const BinaryRecord<K>& r) {
  return binary_record_debug_string(BinaryRecord<K>::kInfo.type_name, r.id, r.left, r.right, r.ty, r.source_ref_index);
}

}  // namespace compiler_backend
