#pragma once

// Shared by the arithmetic and comparison protocol choices.

#include <optional>
#include <string>
#include <string_view>

#include "jit_compiler/bytecode2protocol.h"
#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler::bytecode2protocol::detail {

enum class Form { Public, Share, Particle };

Bytecode2ProtocolResult<ludra_value::LudraType> in_form(const ludra_value::LudraType& type, Form form);
Bytecode2ProtocolResult<ludra_value::LudraType> operand_type(const Bytecode2ProtocolContext& context,
                                                             BytecodeAddress address);
// The primitive kind of a scalar type; nothing for an array or a tuple.
std::optional<ludra_value::LudraPrimitiveType> primitive_kind(const ludra_value::LudraType& type);
// Both of integer kind or both of unsigned integer kind.
bool same_numeric_kind(const ludra_value::LudraType& left, const ludra_value::LudraType& right);
Bytecode2ProtocolError refuse(std::string_view op, const ludra_value::LudraType& left,
                              const ludra_value::LudraType& right);

// Builds a two-operand record whose type is the operation's type in `form`; the left operand is
// requested in that type, the right one too unless `right_type` names another.
template <protocols::ProtocolRecord R, class Op>
Bytecode2ProtocolResult<protocols::Protocol> build(Bytecode2ProtocolContext& context, const Op& op, Form form,
                                                   const std::optional<ludra_value::LudraType>& right_type = {}) {
  auto record_type = in_form(op.ty, form);
  if (!record_type) return platform::fail(std::move(record_type.error()));
  auto left = Bytecode2Protocol::adapted_protocol(context, op.left, *record_type);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = Bytecode2Protocol::adapted_protocol(context, op.right, right_type ? *right_type : *record_type);
  if (!right) return platform::fail(std::move(right.error()));
  R record;
  record.ty = std::move(*record_type);
  record.source_ref_index = op.source_ref_index;
  record.left = *left;
  record.right = *right;
  return protocols::Protocol(std::move(record));
}

// Builds a two-operand record of a fixed type, both operands requested in `operands`.
template <protocols::ProtocolRecord R, class Op>
Bytecode2ProtocolResult<protocols::Protocol> build_with(Bytecode2ProtocolContext& context, const Op& op,
                                                        ludra_value::LudraType record_type,
                                                        const ludra_value::LudraType& left_type,
                                                        const ludra_value::LudraType& right_type) {
  auto left = Bytecode2Protocol::adapted_protocol(context, op.left, left_type);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = Bytecode2Protocol::adapted_protocol(context, op.right, right_type);
  if (!right) return platform::fail(std::move(right.error()));
  R record;
  record.ty = std::move(record_type);
  record.source_ref_index = op.source_ref_index;
  record.left = *left;
  record.right = *right;
  return protocols::Protocol(std::move(record));
}

}  // namespace jit_compiler::bytecode2protocol::detail
