/*
 * Lowers MIR operations, one per call, into bytecode records. Each from_mir overload resolves
 * operand ids to addresses through the context, builds the matching record with its source
 * reference and result type, and wraps it in a LoweredOperation. The context is taken as const, so
 * an operand must already have an address when its user is lowered. Every kind but New gives one
 * record; New gives a header and one record per part. A failed lookup ends the lowering with an
 * error.
 */
#include <utility>

#include <fmt/format.h>

#include "jit_compiler/mir2bytecode.h"

namespace jit_compiler {

namespace cb = compiler_backend;
using bytecode::OperationKind;
using ludra_value::LudraType;

namespace {

// An operand lookup that failed, reported under the kind being built.
MIR2BytecodeError not_created(std::string_view kind, const MIR2BytecodeError& cause) {
  return MIR2BytecodeError::bytecode_element_not_created(std::string(kind), cause.to_string());
}

// Wraps a failed lookup so that the message names the kind under construction as well as the
// cause, which survives as text only.
MIR2BytecodeResult<BytecodeAddress> operand(const MIR2BytecodeContext& context, std::string_view kind,
                                            cb::OperationId id) {
  auto address = context.operation_address(id);
  if (!address) return platform::fail(not_created(kind, address.error()));
  return *address;
}

LoweredOperation one(bytecode::Operation op) {
  std::vector<bytecode::Operation> ops;
  ops.push_back(std::move(op));
  return LoweredOperation::operations(std::move(ops));
}

// Being constexpr lets the result serve as a template argument in the binary from_mir below. A
// kind without a case would reach std::unreachable during constant evaluation there, which stops
// the build instead of failing at run time.
constexpr OperationKind bytecode_kind(cb::BinaryKind kind) {
  switch (kind) {
    case cb::BinaryKind::Addition: return OperationKind::Addition;
    case cb::BinaryKind::Subtraction: return OperationKind::Subtraction;
    case cb::BinaryKind::Multiplication: return OperationKind::Multiplication;
    case cb::BinaryKind::Modulo: return OperationKind::Modulo;
    case cb::BinaryKind::Power: return OperationKind::Power;
    case cb::BinaryKind::LeftShift: return OperationKind::LeftShift;
    case cb::BinaryKind::RightShift: return OperationKind::RightShift;
    case cb::BinaryKind::TruncPr: return OperationKind::TruncPr;
    case cb::BinaryKind::Division: return OperationKind::Division;
    case cb::BinaryKind::Equals: return OperationKind::Equals;
    case cb::BinaryKind::LessThan: return OperationKind::LessThan;
    case cb::BinaryKind::PublicOutputEquality: return OperationKind::PublicOutputEquality;
    case cb::BinaryKind::InnerProduct: return OperationKind::InnerProduct;
    default: break;
  }
  std::unreachable();  // only the kinds instantiated below reach here
}

}  // namespace

// Asks for a literal address, not an operation address, and passes the error on without the kind
// name that operand() adds.
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::LiteralReference& op) {
  auto source = context.literal_address(op);
  if (!source) return platform::fail(std::move(source.error()));
  return one(bytecode::LiteralRef{SourceRefIndex::from(op.source_ref_index), op.ty, *source, {}});
}

MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext&, const cb::Random& op) {
  return one(bytecode::Random{SourceRefIndex::from(op.source_ref_index), op.ty, {}});
}

// Emits a New record followed by one Get per element, in element order: a tuple gives New, Get,
// Get, and an array of 3 gives four records. A failure at a later element discards the records
// already collected.
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::New& op) {
  // One part per element: any other count gives a value of another shape than the type says.
  const auto array = op.ty.as_array();
  // A type that is neither array nor tuple counts as 0 parts: it passes only with no elements and
  // lowers to a lone New. A tuple given 3 elements fails with "3 elements for a value of 2 parts".
  const std::uint64_t parts = array ? array->size : op.ty.as_tuple() ? 2 : 0;
  if (op.elements.size() != parts) {
    return platform::fail(MIR2BytecodeError::bytecode_element_not_created(
        "New", fmt::format("{} elements for a value of {} parts", op.elements.size(), parts)));
  }
  const auto source_ref = SourceRefIndex::from(op.source_ref_index);
  std::vector<bytecode::Operation> ops;
  ops.emplace_back(bytecode::New{source_ref, op.ty, {}});
  const auto tuple = op.ty.as_tuple();
  for (std::size_t i = 0; i < op.elements.size(); ++i) {
    auto element = context.operation_address(op.elements[i]);
    if (!element) return platform::fail(std::move(element.error()));
    auto type = context.bytecode().memory_element_type(*element);
    if (!type) return platform::fail(MIR2BytecodeError(type.error()));
    // Accessors find a part by the declared type's layout: each part must have the declared shape.
    const LudraType& declared = array ? array->inner_type : i == 0 ? tuple->left_type : tuple->right_type;
    if (*type != declared) {
      return platform::fail(MIR2BytecodeError::bytecode_element_not_created(
          "New", fmt::format("element {} is {} where the value's type says {}", i, type->to_string(),
                             declared.to_string())));
    }
    // The type is moved out only now, because the comparison and its error text above still need
    // it intact.
    ops.emplace_back(bytecode::Get{source_ref, std::move(*type), *element, {}});
  }
  return LoweredOperation::operations(std::move(ops));
}

MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::Not& op) {
  auto x = operand(context, "Not", op.this_);
  if (!x) return platform::fail(std::move(x.error()));
  return one(bytecode::Not{SourceRefIndex::from(op.source_ref_index), op.ty, *x, {}});
}

MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::Reveal& op) {
  auto x = operand(context, "Reveal", op.this_);
  if (!x) return platform::fail(std::move(x.error()));
  return one(bytecode::Reveal{SourceRefIndex::from(op.source_ref_index), op.ty, *x, {}});
}

MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::IfElse& op) {
  auto condition = operand(context, "IfElse", op.this_);
  if (!condition) return platform::fail(std::move(condition.error()));
  auto arg_0 = operand(context, "IfElse", op.arg_0);
  if (!arg_0) return platform::fail(std::move(arg_0.error()));
  auto arg_1 = operand(context, "IfElse", op.arg_1);
  if (!arg_1) return platform::fail(std::move(arg_1.error()));
  return one(bytecode::IfElse{SourceRefIndex::from(op.source_ref_index), op.ty, *condition, *arg_0, *arg_1, {}});
}

// One body serves each two-operand kind: K fixes both the record type, through bytecode_kind, and
// the name used in errors, through kInfo. Left is resolved before right, so when both lookups fail
// the error is about left.
template <cb::BinaryKind K>
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const cb::BinaryRecord<K>& op) {
  constexpr std::string_view kind = cb::BinaryRecord<K>::kInfo.type_name;
  auto left = operand(context, kind, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = operand(context, kind, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  return one(bytecode::TwoOperands<bytecode_kind(K)>{SourceRefIndex::from(op.source_ref_index), op.ty, *left, *right, {}});
}

// The template body lives in this source file, so other translation units can link only to kinds
// instantiated here. A new binary kind needs a line in this list and a case in bytecode_kind.
#define TAVRIX_FROM_MIR(KIND)                                          \
  template MIR2BytecodeResult<LoweredOperation> from_mir<cb::BinaryKind::KIND>( \
      const MIR2BytecodeContext&, const cb::BinaryRecord<cb::BinaryKind::KIND>&);
TAVRIX_FROM_MIR(Addition)
TAVRIX_FROM_MIR(Subtraction)
TAVRIX_FROM_MIR(Multiplication)
TAVRIX_FROM_MIR(Modulo)
TAVRIX_FROM_MIR(Power)
TAVRIX_FROM_MIR(LeftShift)
TAVRIX_FROM_MIR(RightShift)
TAVRIX_FROM_MIR(TruncPr)
TAVRIX_FROM_MIR(Division)
TAVRIX_FROM_MIR(Equals)
TAVRIX_FROM_MIR(LessThan)
TAVRIX_FROM_MIR(PublicOutputEquality)
TAVRIX_FROM_MIR(InnerProduct)
#undef TAVRIX_FROM_MIR

}  // namespace jit_compiler
