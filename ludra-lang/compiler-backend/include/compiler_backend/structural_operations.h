#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler_backend/operation_id.h"
#include "ludra_value/ludra_type.h"

namespace compiler_backend {

// Which member of a pair a TupleAccessor takes.
enum class TupleIndex : std::uint32_t { Left = 0, Right = 1 };

std::string_view debug_string(TupleIndex index);

// Folds the array produced by `inner` with the function `function_id`, starting from `initial`.
struct Reduce {
  OperationId id;
  OperationId function_id;
  OperationId inner;
  OperationId initial;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Reduce&, const Reduce&) = default;
};

// Applies the function `function_id` to every element of the array produced by `inner`.
struct Map {
  OperationId id;
  OperationId function_id;
  OperationId inner;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Map&, const Map&) = default;
};

// Turns an array of pairs into a pair of arrays.
struct Unzip {
  OperationId id;
  OperationId this_;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Unzip&, const Unzip&) = default;
};

// Converts the value produced by `target` to the type `to`; `ty` is the result type.
struct Cast {
  OperationId id;
  ludra_value::LudraType to;
  OperationId target;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Cast&, const Cast&) = default;
};

// The value of the program input named `refers_to`.
struct InputReference {
  OperationId id;
  std::string refers_to;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const InputReference&, const InputReference&) = default;
};

// The value of the program literal named `refers_to`.
struct LiteralReference {
  OperationId id;
  std::string refers_to;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const LiteralReference&, const LiteralReference&) = default;
};

// Inside the body of function `function_id`, its argument named `refers_to`.
struct LudraFunctionArgRef {
  OperationId id;
  OperationId function_id;
  std::string refers_to;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const LudraFunctionArgRef&, const LudraFunctionArgRef&) = default;
};

// Calls the function `function_id` with one operand per argument.
struct LudraFunctionCall {
  OperationId id;
  OperationId function_id;
  ludra_value::LudraType return_type;
  SourceRefIndex source_ref_index;
  std::vector<OperationId> args;
  friend bool operator==(const LudraFunctionCall&, const LudraFunctionCall&) = default;
};

// The element at position `index` of the array produced by `source`.
struct ArrayAccessor {
  OperationId id;
  std::uint64_t index = 0;
  OperationId source;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const ArrayAccessor&, const ArrayAccessor&) = default;
};

// One member of the pair produced by `source`.
struct TupleAccessor {
  OperationId id;
  TupleIndex index = TupleIndex::Left;
  OperationId source;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const TupleAccessor&, const TupleAccessor&) = default;
};

// Builds an array or a pair from the values produced by `elements`, in order.
struct New {
  OperationId id;
  ludra_value::LudraType ty;
  std::vector<OperationId> elements;
  SourceRefIndex source_ref_index;
  friend bool operator==(const New&, const New&) = default;
};

// A fresh random value of `ty`.
struct Random {
  OperationId id;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Random&, const Random&) = default;
};

// `this_` is the condition; `arg_0` and `arg_1` the two alternatives.
struct IfElse {
  OperationId id;
  OperationId this_;
  OperationId arg_0;
  OperationId arg_1;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const IfElse&, const IfElse&) = default;
};

// Makes the secret value produced by `this_` public.
struct Reveal {
  OperationId id;
  OperationId this_;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Reveal&, const Reveal&) = default;
};

// Logical negation of the value produced by `this_`.
struct Not {
  OperationId id;
  OperationId this_;
  ludra_value::LudraType ty;
  SourceRefIndex source_ref_index;
  friend bool operator==(const Not&, const Not&) = default;
};

// The fixed `name` text of each kind.
inline std::string_view name(const Reduce&) { return "reduce"; }
inline std::string_view name(const Map&) { return "map"; }
inline std::string_view name(const Unzip&) { return "unzip"; }
inline std::string_view name(const Cast&) { return "cast"; }
inline std::string_view name(const InputReference&) { return "input"; }
inline std::string_view name(const LiteralReference&) { return "literal"; }
inline std::string_view name(const LudraFunctionArgRef&) { return "ludra function argument reference"; }
inline std::string_view name(const LudraFunctionCall&) { return "ludra function call"; }
inline std::string_view name(const ArrayAccessor&) { return "array accessor"; }
inline std::string_view name(const TupleAccessor&) { return "tuple accessor"; }
inline std::string_view name(const New&) { return "new compound type"; }
inline std::string_view name(const Random&) { return "random"; }
inline std::string_view name(const IfElse&) { return "if-else"; }
inline std::string_view name(const Reveal&) { return "reveal"; }
inline std::string_view name(const Not&) { return "not"; }

template <class R>
concept StructuralRecord =
    std::same_as<R, Reduce> || std::same_as<R, Map> || std::same_as<R, Unzip> || std::same_as<R, Cast> ||
    std::same_as<R, InputReference> || std::same_as<R, LiteralReference> || std::same_as<R, LudraFunctionArgRef> ||
    std::same_as<R, LudraFunctionCall> || std::same_as<R, ArrayAccessor> || std::same_as<R, TupleAccessor> ||
    std::same_as<R, New> || std::same_as<R, Random> || std::same_as<R, IfElse> || std::same_as<R, Reveal> ||
    std::same_as<R, Not>;

template <StructuralRecord R>
OperationId id(const R& r) { return r.id; }
template <StructuralRecord R>
void set_id(R& r, OperationId new_id) { r.id = new_id; }
template <StructuralRecord R>
SourceRefIndex source_ref_index(const R& r) { return r.source_ref_index; }
// The result type; a call's `return_type`, a cast's `ty` (never `to`).
template <StructuralRecord R>
const ludra_value::LudraType& ty(const R& r) {
  if constexpr (std::same_as<R, LudraFunctionCall>) {
    return r.return_type;
  } else {
    return r.ty;
  }
}

// Unary operations: Unzip, Reveal and Not.
template <class R>
concept UnaryRecord = std::same_as<R, Unzip> || std::same_as<R, Reveal> || std::same_as<R, Not>;

template <UnaryRecord R>
OperationId operand(const R& r) { return r.this_; }
template <UnaryRecord R>
std::vector<OperationId> operands(const R& r) { return {r.this_}; }
inline std::vector<OperationId> operands(const IfElse& r) { return {r.this_, r.arg_0, r.arg_1}; }

std::string debug_string(const Reduce& r);
std::string debug_string(const Map& r);
std::string debug_string(const Unzip& r);
std::string debug_string(const Cast& r);
std::string debug_string(const InputReference& r);
std::string debug_string(const LiteralReference& r);
std::string debug_string(const LudraFunctionArgRef& r);
std::string debug_string(const LudraFunctionCall& r);
std::string debug_string(const ArrayAccessor& r);
std::string debug_string(const TupleAccessor& r);
std::string debug_string(const New& r);
std::string debug_string(const Random& r);
std::string debug_string(const IfElse& r);
std::string debug_string(const Reveal& r);
std::string debug_string(const Not& r);

}  // namespace compiler_backend
