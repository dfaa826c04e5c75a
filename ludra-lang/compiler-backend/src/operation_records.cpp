/*
 * Turns operation records into one-line debug text of the form Name { field: value, ... }. The
 * overloads share a pattern: short helpers named d convert identifiers, source indexes and types,
 * text references are quoted, and identifier lists go through ids_debug. The doubled braces in the
 * format strings are how fmt writes a literal brace. Operation::debug_string picks the overload
 * for the record it holds and wraps the result in the kind's name.
 */
#include <fmt/format.h>

#include "compiler_backend/binary_operation.h"
#include "compiler_backend/debug_text.h"
#include "compiler_backend/structural_operations.h"

namespace compiler_backend {

namespace {

// Writes the separator before each element but the first, so an empty list gives [] and two
// identifiers give [OperationId(1), OperationId(2)].
std::string ids_debug(const std::vector<OperationId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(ids[i]);
  }
  out += "]";
  return out;
}

// These overloads let the format calls below treat identifiers, indexes and types alike; a field
// of another type needs an overload here or its own conversion.
std::string d(OperationId id) { return debug_string(id); }
std::string d(SourceRefIndex index) { return debug_string(index); }
std::string d(const ludra_value::LudraType& t) { return t.debug_string(); }

}  // namespace

// Shared by the records with a left and a right operand. The caller passes the type name because
// the fields alone do not tell which operation it is.
std::string binary_record_debug_string(std::string_view type_name, OperationId id, OperationId left, OperationId right,
                                       const ludra_value::LudraType& ty, SourceRefIndex source_ref_index) {
  return fmt::format("{} {{ id: {}, left: {}, right: {}, ty: {}, source_ref_index: {} }}", type_name, d(id), d(left),
                     d(right), d(ty), d(source_ref_index));
}

// A value other than Left is reported as Right, so a further enumerator would need its own branch.
std::string_view debug_string(TupleIndex index) { return index == TupleIndex::Left ? "Left" : "Right"; }

std::string debug_string(const Reduce& r) {
  return fmt::format(
      "Reduce {{ id: {}, function_id: {}, inner: {}, initial: {}, ty: {}, source_ref_index: {} }}", d(r.id),
      d(r.function_id), d(r.inner), d(r.initial), d(r.ty), d(r.source_ref_index));
}

std::string debug_string(const Map& r) {
  return fmt::format("Map {{ id: {}, function_id: {}, inner: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     d(r.function_id), d(r.inner), d(r.ty), d(r.source_ref_index));
}

// The key is printed as this, without the member's trailing underscore, since this is a reserved
// word in C++; IfElse, Reveal and Not do the same.
std::string debug_string(const Unzip& r) {
  return fmt::format("Unzip {{ id: {}, this: {}, ty: {}, source_ref_index: {} }}", d(r.id), d(r.this_), d(r.ty),
                     d(r.source_ref_index));
}

std::string debug_string(const Cast& r) {
  return fmt::format("Cast {{ id: {}, to: {}, target: {}, ty: {}, source_ref_index: {} }}", d(r.id), d(r.to),
                     d(r.target), d(r.ty), d(r.source_ref_index));
}

// The referenced name is free text, so it is quoted to keep it apart from the field syntax around
// it.
std::string debug_string(const InputReference& r) {
  return fmt::format("InputReference {{ id: {}, refers_to: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     quoted_debug_text(r.refers_to), d(r.ty), d(r.source_ref_index));
}

std::string debug_string(const LiteralReference& r) {
  return fmt::format("LiteralReference {{ id: {}, refers_to: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     quoted_debug_text(r.refers_to), d(r.ty), d(r.source_ref_index));
}

std::string debug_string(const LudraFunctionArgRef& r) {
  return fmt::format(
      "LudraFunctionArgRef {{ id: {}, function_id: {}, refers_to: {}, ty: {}, source_ref_index: {} }}", d(r.id),
      d(r.function_id), quoted_debug_text(r.refers_to), d(r.ty), d(r.source_ref_index));
}

// The type appears under return_type, not ty, and the arguments come last in call order, so the
// first one listed is the first parameter.
std::string debug_string(const LudraFunctionCall& r) {
  return fmt::format(
      "LudraFunctionCall {{ id: {}, function_id: {}, return_type: {}, source_ref_index: {}, args: {} }}", d(r.id),
      d(r.function_id), d(r.return_type), d(r.source_ref_index), ids_debug(r.args));
}

// The index is a plain position in the array and is printed as a number, unlike the tuple
// accessor's index.
std::string debug_string(const ArrayAccessor& r) {
  return fmt::format("ArrayAccessor {{ id: {}, index: {}, source: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     r.index, d(r.source), d(r.ty), d(r.source_ref_index));
}

// The index goes through the TupleIndex overload and so appears as Left or Right.
std::string debug_string(const TupleAccessor& r) {
  return fmt::format("TupleAccessor {{ id: {}, index: {}, source: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     debug_string(r.index), d(r.source), d(r.ty), d(r.source_ref_index));
}

// Elements keep their stored order, which is the order of the values in the array or tuple being
// built.
std::string debug_string(const New& r) {
  return fmt::format("New {{ id: {}, ty: {}, elements: {}, source_ref_index: {} }}", d(r.id), d(r.ty),
                     ids_debug(r.elements), d(r.source_ref_index));
}

std::string debug_string(const Random& r) {
  return fmt::format("Random {{ id: {}, ty: {}, source_ref_index: {} }}", d(r.id), d(r.ty), d(r.source_ref_index));
}

std::string debug_string(const IfElse& r) {
  return fmt::format("IfElse {{ id: {}, this: {}, arg_0: {}, arg_1: {}, ty: {}, source_ref_index: {} }}", d(r.id),
                     d(r.this_), d(r.arg_0), d(r.arg_1), d(r.ty), d(r.source_ref_index));
}

std::string debug_string(const Reveal& r) {
  return fmt::format("Reveal {{ id: {}, this: {}, ty: {}, source_ref_index: {} }}", d(r.id), d(r.this_), d(r.ty),
                     d(r.source_ref_index));
}

std::string debug_string(const Not& r) {
  return fmt::format("Not {{ id: {}, this: {}, ty: {}, source_ref_index: {} }}", d(r.id), d(r.this_), d(r.ty),
                     d(r.source_ref_index));
}

}  // namespace compiler_backend
