/*
 * Converts types between forms, looks up operand types and words refusals for the transforms.
 * Failures from the type conversions and the bytecode memory are wrapped as
 * `Bytecode2ProtocolError`, so a transform can pass them on unchanged.
 */
#include "builders.h"

#include <fmt/format.h>

namespace jit_compiler::bytecode2protocol::detail {

using ludra_value::LudraPrimitiveType;
using ludra_value::LudraType;

Bytecode2ProtocolResult<LudraType> in_form(const LudraType& type, Form form) {
  // A form that is neither Public nor Share takes the particle conversion, so a new enumerator
  // would land there too.
  auto converted = form == Form::Public  ? ludra_value::as_public(type)
                   : form == Form::Share ? ludra_value::as_shamir_share(type)
                                         : ludra_value::as_shamir_particle(type);
  if (!converted) return platform::fail(Bytecode2ProtocolError(std::move(converted.error())));
  return std::move(*converted);
}

Bytecode2ProtocolResult<LudraType> operand_type(const Bytecode2ProtocolContext& context, BytecodeAddress address) {
  auto type = context.bytecode().memory_element_type(address);
  if (!type) return platform::fail(Bytecode2ProtocolError(type.error()));
  return std::move(*type);
}

std::optional<LudraPrimitiveType> primitive_kind(const LudraType& type) {
  if (!type.is_primitive()) return std::nullopt;
  return ludra_value::LudraTypeMetadata::from_type(type).ludra_primitive_type();
}

bool same_numeric_kind(const LudraType& left, const LudraType& right) {
  auto l = primitive_kind(left);
  auto r = primitive_kind(right);
  // Two booleans give false although their kinds match, and so does an integer paired with an
  // unsigned integer or with an array.
  return l && r && *l == *r && (*l == LudraPrimitiveType::Integer || *l == LudraPrimitiveType::UnsignedInteger);
}

Bytecode2ProtocolError refuse(std::string_view op, const LudraType& left, const LudraType& right) {
  return Bytecode2ProtocolError::operation_not_supported(
      fmt::format("type {} {} {} not supported", left.to_string(), op, right.to_string()));
}

}  // namespace jit_compiler::bytecode2protocol::detail
