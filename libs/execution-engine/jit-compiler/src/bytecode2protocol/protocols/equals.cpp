/*
 * Builds the protocols for equality, both with a result that stays secret and with one that is
 * revealed. Each transform looks up its operand types, asks the shared choice whether they are
 * public, secret or incompatible, and builds the matching record. The choice defined here also
 * serves the less-than comparison.
 */
#include "comparison.h"
#include "builders.h"

namespace jit_compiler::bytecode2protocol {

using detail::Form;
using ludra_value::LudraType;
namespace p = protocols;

namespace detail {

ComparisonChoice comparison_choice(const LudraType& left, const LudraType& right) {
  using K = ludra_value::LudraTypeKind;
  auto kind_of = [](K k) -> int {  // 0 integer, 1 unsigned, 2 boolean, -1 anything else
    switch (k) {
      case K::Integer:
      case K::SecretInteger:
      case K::SecretNonZeroInteger:
        return 0;
      case K::UnsignedInteger:
      case K::SecretUnsignedInteger:
      case K::SecretNonZeroUnsignedInteger:
        return 1;
      case K::Boolean:
      case K::SecretBoolean:
        return 2;
      default:
        return -1;
    }
  };
  const int l = kind_of(left.kind());
  const int r = kind_of(right.kind());
  // Testing `l` alone for -1 is enough, because `r` must equal it to get past the second test.
  if (l < 0 || l != r) return ComparisonChoice::Refused;
  // One secret operand makes the comparison secret: Integer against SecretInteger gives kinds 0
  // and 0, then Secret.
  return left.is_public() && right.is_public() ? ComparisonChoice::Public : ComparisonChoice::Secret;
}

}  // namespace detail

Bytecode2ProtocolResult<p::Protocol> Equals::transform(Bytecode2ProtocolContext& context, const bytecode::Equals& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  switch (detail::comparison_choice(*left, *right)) {
    case detail::ComparisonChoice::Public:
      return detail::comparison<p::EqualsPublic>(context, op, *left, Form::Public);
    case detail::ComparisonChoice::Secret:
      // The left type sets the request for both operands. That works because the choice has
      // already matched their kinds, so the share form of Integer also fits a SecretInteger on the
      // right.
      return detail::comparison<p::EqualsSecret>(context, op, *left, Form::Share);
    case detail::ComparisonChoice::Refused:
      break;
  }
  return platform::fail(detail::refuse("==", *left, *right));
}

// The result is public even from secret operands; two public operands need only the plain equality.
Bytecode2ProtocolResult<p::Protocol> PublicOutputEquality::transform(Bytecode2ProtocolContext& context,
                                                                     const bytecode::PublicOutputEquality& op) {
  auto left = detail::operand_type(context, op.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = detail::operand_type(context, op.right);
  if (!right) return platform::fail(std::move(right.error()));
  switch (detail::comparison_choice(*left, *right)) {
    case detail::ComparisonChoice::Public:
      // Both operands are public here, so each is requested in its own program type without a
      // conversion.
      return detail::build_with<p::EqualsPublic>(context, op, LudraType::new_boolean(), *left, *right);
    case detail::ComparisonChoice::Secret: {
      auto share = detail::in_form(*left, Form::Share);
      if (!share) return platform::fail(std::move(share.error()));
      // The operands are shares but the record type is a plain boolean, whereas a secret `Equals`
      // has a share boolean as its type.
      return detail::build_with<p::PublicOutputEquality>(context, op, LudraType::new_boolean(), *share, *share);
    }
    case detail::ComparisonChoice::Refused:
      break;
  }
  return platform::fail(detail::refuse("==", *left, *right));
}

}  // namespace jit_compiler::bytecode2protocol
