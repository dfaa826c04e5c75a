#pragma once

#include "builders.h"

namespace jit_compiler::bytecode2protocol::detail {

enum class ComparisonChoice { Public, Secret, Refused };

// Both operands of one kind (integer, unsigned integer or boolean), by exact program type.
ComparisonChoice comparison_choice(const ludra_value::LudraType& left, const ludra_value::LudraType& right);

// A comparison record of a fixed boolean type, both operands requested in `form` of the left type.
template <protocols::ProtocolRecord R, class Op>
Bytecode2ProtocolResult<protocols::Protocol> comparison(Bytecode2ProtocolContext& context, const Op& op,
                                                        const ludra_value::LudraType& left_type, Form form) {
  auto requested = in_form(left_type, form);
  if (!requested) return platform::fail(std::move(requested.error()));
  auto record_type = form == Form::Public ? ludra_value::LudraType::new_boolean()
                                          : ludra_value::LudraType::new_shamir_share_boolean();
  return build_with<R>(context, op, std::move(record_type), *requested, *requested);
}

}  // namespace jit_compiler::bytecode2protocol::detail
