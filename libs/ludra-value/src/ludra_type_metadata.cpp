/*
 * Changes the shape of a type, such as secret or share, without touching its structure. from_type
 * splits each primitive kind into a shape and a primitive type, with_shape replaces the shape on
 * the leaves, and to_type joins the pairs into kinds again. That last step fails where a pair has
 * no kind. The metadata tree owns its children through unique_ptr, so copying and comparing follow
 * the pointers by hand.
 */
#include "ludra_value/ludra_type_metadata.h"

#include <vector>

namespace ludra_value {

namespace {

using Primitive = LudraTypeMetadata::Primitive;

// The split drops the non-zero property: SecretNonZeroInteger and SecretInteger both become Secret
// with Integer. Going back through type_of therefore gives SecretInteger for either.
Primitive primitive_of(LudraTypeKind kind) {
  using S = LudraTypeShape;
  using P = LudraPrimitiveType;
  switch (kind) {
    case LudraTypeKind::Integer: return {S::PublicVariable, P::Integer};
    case LudraTypeKind::UnsignedInteger: return {S::PublicVariable, P::UnsignedInteger};
    case LudraTypeKind::Boolean: return {S::PublicVariable, P::Boolean};
    case LudraTypeKind::SecretInteger: return {S::Secret, P::Integer};
    case LudraTypeKind::SecretUnsignedInteger: return {S::Secret, P::UnsignedInteger};
    case LudraTypeKind::SecretNonZeroInteger: return {S::Secret, P::Integer};
    case LudraTypeKind::SecretNonZeroUnsignedInteger: return {S::Secret, P::UnsignedInteger};
    case LudraTypeKind::SecretBoolean: return {S::Secret, P::Boolean};
    case LudraTypeKind::SecretBlob: return {S::Secret, P::Blob};
    case LudraTypeKind::ShamirShareInteger: return {S::ShamirShare, P::Integer};
    case LudraTypeKind::ShamirShareUnsignedInteger: return {S::ShamirShare, P::UnsignedInteger};
    case LudraTypeKind::ShamirShareBoolean: return {S::ShamirShare, P::Boolean};
    case LudraTypeKind::ShamirParticleInteger: return {S::ShamirParticle, P::Integer};
    case LudraTypeKind::ShamirParticleUnsignedInteger: return {S::ShamirParticle, P::UnsignedInteger};
    default: return {S::PublicVariable, P::Integer};  // compounds never reach here
  }
}

// Joins a shape and a primitive type into a kind. Four pairs have none and return an error naming
// the pair: public blob, share blob, particle boolean and particle blob.
platform::Result<LudraType, basic_types::UnimplementedError> type_of(const Primitive& p) {
  using S = LudraTypeShape;
  using P = LudraPrimitiveType;
  auto unimplemented = [](const char* what) {
    return platform::fail(basic_types::UnimplementedError(what));
  };
  switch (p.shape) {
    case S::PublicVariable:
      switch (p.primitive_type) {
        case P::Integer: return LudraType::new_integer();
        case P::UnsignedInteger: return LudraType::new_unsigned_integer();
        case P::Boolean: return LudraType::new_boolean();
        case P::Blob: return unimplemented("public variable blob");
      }
      // Reached only if primitive_type is outside its enumeration; control then falls to the error
      // at the end, as it does for an unknown shape.
      break;
    case S::Secret:
      switch (p.primitive_type) {
        case P::Integer: return LudraType::new_secret_integer();
        case P::UnsignedInteger: return LudraType::new_secret_unsigned_integer();
        case P::Boolean: return LudraType::new_secret_boolean();
        case P::Blob: return LudraType::new_secret_blob();
      }
      break;
    case S::ShamirShare:
      switch (p.primitive_type) {
        case P::Integer: return LudraType::new_shamir_share_integer();
        case P::UnsignedInteger: return LudraType::new_shamir_share_unsigned_integer();
        case P::Boolean: return LudraType::new_shamir_share_boolean();
        case P::Blob: return unimplemented("shamir share blob");
      }
      break;
    case S::ShamirParticle:
      switch (p.primitive_type) {
        case P::Integer: return LudraType::new_shamir_particle_integer();
        case P::UnsignedInteger: return LudraType::new_shamir_particle_unsigned_integer();
        case P::Boolean: return unimplemented("shamir particle boolean");
        case P::Blob: return unimplemented("shamir particle blob");
      }
      break;
  }
  return unimplemented("unknown shape");
}

// One leaf without a counterpart fails the whole conversion: a tuple of SecretInteger and
// SecretBlob cannot become shares, although its left side could.
platform::Result<LudraType, basic_types::UnimplementedError> convert(const LudraType& type, LudraTypeShape shape) {
  return LudraTypeMetadata::from_type(type).with_shape(shape).to_type();
}

}  // namespace

// The conversions below follow the tree depth; types reach them only from the checked constructors,
// the depth-bounded readers or the type of a value, so that depth stays near the model's limit.

LudraTypeMetadata LudraTypeMetadata::from_type(const LudraType& type) {
  // Each compound becomes a metadata node that owns converted copies of its parts, so the result
  // does not depend on type staying alive.
  if (auto array = type.as_array()) {
    return LudraTypeMetadata(
        Array{array->size, std::make_unique<LudraTypeMetadata>(from_type(array->inner_type))});
  }
  if (auto tuple = type.as_tuple()) {
    return LudraTypeMetadata(Tuple{std::make_unique<LudraTypeMetadata>(from_type(tuple->left_type)),
                                   std::make_unique<LudraTypeMetadata>(from_type(tuple->right_type))});
  }
  return LudraTypeMetadata(primitive_of(type.kind()));
}

platform::Result<LudraType, basic_types::UnimplementedError> LudraTypeMetadata::to_type() const {
  if (auto* p = std::get_if<Primitive>(&node_)) return type_of(*p);
  if (auto* a = std::get_if<Array>(&node_)) {
    auto inner = a->inner_type->to_type();
    // An error from a leaf travels up unchanged and does not say where in the tree it arose.
    if (!inner) return inner;
    return detail::TypeAccess::array(std::move(*inner), a->size);
  }
  const auto& t = std::get<Tuple>(node_);
  // The left side is converted first, so when both sides would fail, the left one's error is
  // returned.
  auto left = t.left_type->to_type();
  if (!left) return left;
  auto right = t.right_type->to_type();
  if (!right) return right;
  return detail::TypeAccess::tuple(std::move(*left), std::move(*right));
}

// unique_ptr cannot be copied, so each child is cloned through this same constructor. The two
// trees share no node, and reshaping one leaves the other alone. node_ starts as an empty
// primitive only to hold something until the right alternative is assigned.
LudraTypeMetadata::LudraTypeMetadata(const LudraTypeMetadata& other) : node_(Primitive{}) {
  if (auto* p = std::get_if<Primitive>(&other.node_)) {
    node_ = *p;
  } else if (auto* a = std::get_if<Array>(&other.node_)) {
    node_ = Array{a->size, std::make_unique<LudraTypeMetadata>(*a->inner_type)};
  } else {
    const auto& t = std::get<Tuple>(other.node_);
    node_ = Tuple{std::make_unique<LudraTypeMetadata>(*t.left_type),
                  std::make_unique<LudraTypeMetadata>(*t.right_type)};
  }
}

LudraTypeMetadata& LudraTypeMetadata::operator=(const LudraTypeMetadata& other) {
  // The clone is complete before the move assignment replaces the old tree, so a failed allocation
  // leaves the target intact.
  if (this != &other) *this = LudraTypeMetadata(other);
  return *this;
}

bool operator==(const LudraTypeMetadata& a, const LudraTypeMetadata& b) {
  // Has to come first: the std::get calls on b below assume the alternative found in a and would
  // throw on another.
  if (a.node_.index() != b.node_.index()) return false;
  if (auto* p = std::get_if<Primitive>(&a.node_)) return *p == std::get<Primitive>(b.node_);
  if (auto* x = std::get_if<LudraTypeMetadata::Array>(&a.node_)) {
    const auto& y = std::get<LudraTypeMetadata::Array>(b.node_);
    // Compares the children themselves, since the pointers of two separate trees differ even when
    // their contents are equal.
    return x->size == y.size && *x->inner_type == *y.inner_type;
  }
  const auto& x = std::get<LudraTypeMetadata::Tuple>(a.node_);
  const auto& y = std::get<LudraTypeMetadata::Tuple>(b.node_);
  return *x.left_type == *y.left_type && *x.right_type == *y.right_type;
}

LudraTypeMetadata LudraTypeMetadata::with_shape(LudraTypeShape shape) && {
  // The predicate accepts every leaf, so the whole tree ends up with one shape.
  return std::move(*this).with_shape_if(shape, [](const Primitive&) { return true; });
}

// Rewrites the leaves in place and then moves the tree out, which is why it needs an rvalue. The
// predicate sees a leaf before its change: one that accepts only Secret leaves, with ShamirShare
// as the new shape, turns Integer and SecretInteger in a tuple into Integer and
// ShamirShareInteger.
LudraTypeMetadata LudraTypeMetadata::with_shape_if(LudraTypeShape shape,
                                                   const std::function<bool(const Primitive&)>& predicate) && {
  std::vector<LudraTypeMetadata*> stack{this};
  while (!stack.empty()) {
    LudraTypeMetadata* node = stack.back();
    stack.pop_back();
    if (auto* p = std::get_if<Primitive>(&node->node_)) {
      if (predicate(*p)) p->shape = shape;
    } else if (auto* a = std::get_if<Array>(&node->node_)) {
      // Raw pointers suffice on the stack, because the walk changes shapes only and no node is
      // moved or freed before it ends.
      stack.push_back(a->inner_type.get());
    } else {
      auto& t = std::get<Tuple>(node->node_);
      stack.push_back(t.left_type.get());
      stack.push_back(t.right_type.get());
    }
  }
  // Without the move, returning *this would clone the whole tree.
  return std::move(*this);
}

// A compound has no shape of its own, as its leaves may differ, so it gives an empty result.
std::optional<LudraTypeShape> LudraTypeMetadata::shape() const {
  if (auto* p = std::get_if<Primitive>(&node_)) return p->shape;
  return std::nullopt;
}

std::optional<LudraPrimitiveType> LudraTypeMetadata::ludra_primitive_type() const {
  if (auto* p = std::get_if<Primitive>(&node_)) return p->primitive_type;
  return std::nullopt;
}

// Has three outcomes: an empty result means a compound, not a public type, so callers must test
// for a value before reading the bool.
std::optional<bool> LudraTypeMetadata::is_private() const {
  if (auto* p = std::get_if<Primitive>(&node_)) return p->shape != LudraTypeShape::PublicVariable;
  return std::nullopt;
}

// Secrets, shares and particles become the plain public kind, non-zero secrets included; a blob
// leaf makes it fail.
platform::Result<LudraType, basic_types::UnimplementedError> as_public(const LudraType& type) {
  return convert(type, LudraTypeShape::PublicVariable);
}
// Non-zero secrets become ordinary shares here, whereas to_internal_type makes them particles. A
// blob leaf makes it fail.
platform::Result<LudraType, basic_types::UnimplementedError> as_shamir_share(const LudraType& type) {
  return convert(type, LudraTypeShape::ShamirShare);
}
// Succeeds only if every leaf is a signed or unsigned integer, since booleans and blobs have no
// particle kind.
platform::Result<LudraType, basic_types::UnimplementedError> as_shamir_particle(const LudraType& type) {
  return convert(type, LudraTypeShape::ShamirParticle);
}

}  // namespace ludra_value
