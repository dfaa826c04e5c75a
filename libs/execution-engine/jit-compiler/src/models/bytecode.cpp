/*
 * Renders bytecode records as one line of text each and gives Operation uniform access to
 * whichever record it holds. Operation's methods visit the variant record_ and forward to the free
 * functions or to the record's address field. Records printed with an address share the prefix
 * built by head, then add their name and operands.
 */
#include "jit_compiler/bytecode.h"

#include <fmt/format.h>

namespace jit_compiler::bytecode {

namespace {
// Leaves the type's parenthesis open: callers close it with the ")" near the start of their own
// format string, so the two must change together.
std::string head(BytecodeAddress address, const LudraType& ty) {
  return fmt::format("{} rty({}", jit_compiler::to_string(address), ty.to_string());
}
}  // namespace

template <OperationKind K>
std::string to_string(const TwoOperands<K>& r) {
  return fmt::format("{}) = {} {} {}", head(r.address, r.ty), record_name(K), jit_compiler::to_string(r.left),
                     jit_compiler::to_string(r.right));
}
template <OperationKind K>
std::string to_string(const OneOperand<K>& r) {
  return fmt::format("{}) = {} {}", head(r.address, r.ty), record_name(K), jit_compiler::to_string(r.operand));
}
template <OperationKind K>
std::string to_string(const Reading<K>& r) {
  return fmt::format("{}) = {} {}", head(r.address, r.ty), record_name(K), jit_compiler::to_string(r.source));
}
template <OperationKind K>
std::string to_string(const NoOperand<K>& r) {
  return fmt::format("{}) = {}", head(r.address, r.ty), record_name(K));
}
// With T for the type's text, a record at heap index 5 reads "addr(5) rty(T) = IfElse addr(1)
// addr(2) addr(4)": the condition first, then arg_0 and arg_1.
std::string to_string(const IfElse& r) {
  return fmt::format("{}) = IfElse {} {} {}", head(r.address, r.ty), jit_compiler::to_string(r.condition),
                     jit_compiler::to_string(r.arg_0), jit_compiler::to_string(r.arg_1));
}
std::string to_string(const Cast& r) {
  return fmt::format("{}) = Cast {}, ty({})", head(r.address, r.ty), jit_compiler::to_string(r.target),
                     r.to.to_string());
}

#define TAVRIX_BYTECODE_TEXT(SHAPE, KIND) template std::string to_string(const SHAPE<OperationKind::KIND>&);
TAVRIX_BYTECODE_TEXT(TwoOperands, Addition)
TAVRIX_BYTECODE_TEXT(TwoOperands, Subtraction)
TAVRIX_BYTECODE_TEXT(TwoOperands, Multiplication)
TAVRIX_BYTECODE_TEXT(TwoOperands, Modulo)
TAVRIX_BYTECODE_TEXT(TwoOperands, Power)
TAVRIX_BYTECODE_TEXT(TwoOperands, LeftShift)
TAVRIX_BYTECODE_TEXT(TwoOperands, RightShift)
TAVRIX_BYTECODE_TEXT(TwoOperands, Division)
TAVRIX_BYTECODE_TEXT(TwoOperands, LessThan)
TAVRIX_BYTECODE_TEXT(TwoOperands, Equals)
TAVRIX_BYTECODE_TEXT(TwoOperands, PublicOutputEquality)
TAVRIX_BYTECODE_TEXT(TwoOperands, TruncPr)
TAVRIX_BYTECODE_TEXT(TwoOperands, InnerProduct)
TAVRIX_BYTECODE_TEXT(OneOperand, Not)
TAVRIX_BYTECODE_TEXT(OneOperand, Reveal)
TAVRIX_BYTECODE_TEXT(OneOperand, ShareToParticle)
TAVRIX_BYTECODE_TEXT(Reading, Load)
TAVRIX_BYTECODE_TEXT(Reading, Get)
TAVRIX_BYTECODE_TEXT(Reading, Literal)
TAVRIX_BYTECODE_TEXT(NoOperand, Random)
TAVRIX_BYTECODE_TEXT(NoOperand, New)
#undef TAVRIX_BYTECODE_TEXT

const LudraType& Operation::ty() const {
  // The explicit return type keeps this a reference into the record; without it the lambda would
  // return a copy and the method a dangling reference. The bytecode:: prefix is needed because the
  // member ty hides the free function.
  return std::visit([](const auto& r) -> const LudraType& { return bytecode::ty(r); }, record_);
}

BytecodeAddress Operation::address() const {
  return std::visit([](const auto& r) { return r.address; }, record_);
}

// Callable only on an rvalue: the address is written into the held record in place, then the whole
// operation is moved out to the caller.
Operation Operation::with_address(BytecodeAddress a) && {
  std::visit([a](auto& r) { r.address = a; }, record_);
  return std::move(*this);
}

std::string Operation::to_string() const {
  return std::visit([](const auto& r) { return bytecode::to_string(r); }, record_);
}

std::string to_string(const Input& e) {
  return fmt::format("{}) = Input({})", head(e.address, e.ty), e.name);
}

std::string to_string(const Output& e) {
  return fmt::format("{}) = Output({}) {}", head(e.address, e.ty), e.name, jit_compiler::to_string(e.source));
}

// This text carries no address, so head is not used and the type's parenthesis is closed here.
std::string to_string(const Literal& e) {
  return fmt::format("rty({}) = Literal({}) val({})", e.ty.to_string(), e.name, ludra_value::debug_string(e.value));
}

}  // namespace jit_compiler::bytecode
