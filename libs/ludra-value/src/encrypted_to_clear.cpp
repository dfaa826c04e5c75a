/*
 * Holds two walks over type trees, each with an explicit stack instead of recursion: one searches
 * for a secret leaf, the other compares structure.
 */
#include "ludra_value/encrypted_to_clear.h"

namespace ludra_value::detail {

// Returns a pointer into type, or null if no listed kind occurs. The last part pushed is searched
// first, so a tuple's right side comes before its left.
const LudraType* find_clear_secret_kind(const LudraType& type) {
  std::vector<const LudraType*> stack{&type};
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    switch (t->kind()) {
      case LudraTypeKind::SecretInteger:
      case LudraTypeKind::SecretUnsignedInteger:
      case LudraTypeKind::SecretNonZeroInteger:
      case LudraTypeKind::SecretNonZeroUnsignedInteger:
      case LudraTypeKind::SecretBoolean:
        return t;
      default:
        break;
    }
    for (const LudraType& part : t->compound_inner_types()) stack.push_back(&part);
  }
  return nullptr;
}

// Two primitives match whatever their kinds: three SecretInteger match three ShamirShareInteger,
// but not four.
bool same_shape(const LudraType& a, const LudraType& b) {
  std::vector<std::pair<const LudraType*, const LudraType*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->is_primitive() && y->is_primitive()) continue;
    // A primitive paired with a compound fails here, so below this line both sides are arrays or
    // both are tuples.
    if (x->kind() != y->kind()) return false;
    if (auto ax = x->as_array()) {
      if (ax->size != y->as_array()->size) return false;
      stack.emplace_back(&ax->inner_type, &y->as_array()->inner_type);
    } else {
      auto tx = x->as_tuple();
      auto ty = y->as_tuple();
      stack.emplace_back(&tx->left_type, &ty->left_type);
      stack.emplace_back(&tx->right_type, &ty->right_type);
    }
  }
  return true;
}

}  // namespace ludra_value::detail
