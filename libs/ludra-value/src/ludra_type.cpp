#include "ludra_value/ludra_type.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace ludra_value {

namespace {

bool is_public_kind(LudraTypeKind k) {
  return k == LudraTypeKind::Integer || k == LudraTypeKind::UnsignedInteger || k == LudraTypeKind::Boolean;
}

LudraTypeKind internal_kind(LudraTypeKind k) {
  switch (k) {
    case LudraTypeKind::SecretInteger:
      return LudraTypeKind::ShamirShareInteger;
    case LudraTypeKind::SecretUnsignedInteger:
      return LudraTypeKind::ShamirShareUnsignedInteger;
    case LudraTypeKind::SecretNonZeroInteger:
      return LudraTypeKind::ShamirParticleInteger;
    case LudraTypeKind::SecretNonZeroUnsignedInteger:
      return LudraTypeKind::ShamirParticleUnsignedInteger;
    case LudraTypeKind::SecretBoolean:
      return LudraTypeKind::ShamirShareBoolean;
    default:
      return k;
  }
}

LudraTypeKind user_kind(LudraTypeKind k) {
  switch (k) {
    case LudraTypeKind::ShamirShareInteger:
      return LudraTypeKind::SecretInteger;
    case LudraTypeKind::ShamirShareUnsignedInteger:
      return LudraTypeKind::SecretUnsignedInteger;
    case LudraTypeKind::ShamirShareBoolean:
      return LudraTypeKind::SecretBoolean;
    case LudraTypeKind::ShamirParticleInteger:
      return LudraTypeKind::SecretNonZeroInteger;
    case LudraTypeKind::ShamirParticleUnsignedInteger:
      return LudraTypeKind::SecretNonZeroUnsignedInteger;
    default:
      return k;
  }
}

// 0 integer, 1 unsigned integer, 2 boolean, 3 blob; -1 for compounds.
int primitive_class(LudraTypeKind k) {
  switch (k) {
    case LudraTypeKind::Integer:
    case LudraTypeKind::SecretInteger:
    case LudraTypeKind::SecretNonZeroInteger:
    case LudraTypeKind::ShamirShareInteger:
    case LudraTypeKind::ShamirParticleInteger:
      return 0;
    case LudraTypeKind::UnsignedInteger:
    case LudraTypeKind::SecretUnsignedInteger:
    case LudraTypeKind::SecretNonZeroUnsignedInteger:
    case LudraTypeKind::ShamirShareUnsignedInteger:
    case LudraTypeKind::ShamirParticleUnsignedInteger:
      return 1;
    case LudraTypeKind::Boolean:
    case LudraTypeKind::SecretBoolean:
    case LudraTypeKind::ShamirShareBoolean:
      return 2;
    case LudraTypeKind::SecretBlob:
      return 3;
    case LudraTypeKind::Array:
    case LudraTypeKind::Tuple:
      return -1;
  }
  return -1;
}

}  // namespace

std::optional<LudraType> LudraType::new_primitive(LudraTypeKind kind) {
  if (!is_primitive_kind(kind) || static_cast<std::size_t>(kind) >= kLudraTypeKindCount) return std::nullopt;
  return LudraType(kind);
}

LudraType LudraType::make_array(LudraType inner_type, std::uint64_t size) {
  LudraType t(LudraTypeKind::Array);
  t.size_ = size;
  t.first_ = std::make_unique<LudraType>(std::move(inner_type));
  return t;
}

LudraType LudraType::make_tuple(LudraType left_type, LudraType right_type) {
  LudraType t(LudraTypeKind::Tuple);
  t.first_ = std::make_unique<LudraType>(std::move(left_type));
  t.second_ = std::make_unique<LudraType>(std::move(right_type));
  return t;
}

platform::Result<LudraType, TypeError> LudraType::new_array(LudraType inner_type, std::uint64_t size) {
  LudraType t = make_array(std::move(inner_type), size);
  if (t.recursion_depth() > kMaxRecursionDepth) return platform::fail(TypeError::MaxRecursionDepthExceeded);
  return t;
}

platform::Result<LudraType, TypeError> LudraType::new_tuple(LudraType left_type, LudraType right_type) {
  LudraType t = make_tuple(std::move(left_type), std::move(right_type));
  if (t.recursion_depth() > kMaxRecursionDepth) return platform::fail(TypeError::MaxRecursionDepthExceeded);
  return t;
}

LudraType::LudraType(const LudraType& other) : kind_(other.kind_), size_(other.size_) {
  std::vector<std::pair<const LudraType*, LudraType*>> stack{{&other, this}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    dst->kind_ = src->kind_;
    dst->size_ = src->size_;
    if (src->first_) {
      dst->first_.reset(new LudraType(src->first_->kind_));
      stack.emplace_back(src->first_.get(), dst->first_.get());
    }
    if (src->second_) {
      dst->second_.reset(new LudraType(src->second_->kind_));
      stack.emplace_back(src->second_.get(), dst->second_.get());
    }
  }
}

LudraType::LudraType(LudraType&& other) noexcept
    : kind_(other.kind_), size_(other.size_), first_(std::move(other.first_)), second_(std::move(other.second_)) {
  // A moved-from type is a plain primitive, never a compound without parts.
  other.kind_ = LudraTypeKind::Integer;
  other.size_ = 0;
}

LudraType& LudraType::operator=(const LudraType& other) {
  if (this != &other) *this = LudraType(other);
  return *this;
}

LudraType& LudraType::operator=(LudraType&& other) noexcept {
  if (this != &other) {
    // Take the old parts out first so that their release follows the iterative path below.
    LudraType old(std::move(*this));
    kind_ = other.kind_;
    size_ = other.size_;
    first_ = std::move(other.first_);
    second_ = std::move(other.second_);
    other.kind_ = LudraTypeKind::Integer;
    other.size_ = 0;
  }
  return *this;
}

LudraType::~LudraType() {
  auto deep = [](const std::unique_ptr<LudraType>& p) { return p && (p->first_ || p->second_); };
  if (!deep(first_) && !deep(second_)) return;
  // Detach every part before releasing it, so each release meets a node without parts.
  std::vector<std::unique_ptr<LudraType>> stack;
  if (first_) stack.push_back(std::move(first_));
  if (second_) stack.push_back(std::move(second_));
  while (!stack.empty()) {
    std::unique_ptr<LudraType> node = std::move(stack.back());
    stack.pop_back();
    if (node->first_) stack.push_back(std::move(node->first_));
    if (node->second_) stack.push_back(std::move(node->second_));
  }
}

bool operator==(const LudraType& a, const LudraType& b) {
  std::vector<std::pair<const LudraType*, const LudraType*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind_ != y->kind_ || x->size_ != y->size_) return false;
    if (x->first_) stack.emplace_back(x->first_.get(), y->first_.get());
    if (x->second_) stack.emplace_back(x->second_.get(), y->second_.get());
  }
  return true;
}

std::size_t LudraType::hash() const {
  // The pre-order sequence of (kind, size) determines the tree, since the kind fixes the arity.
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ULL;
  };
  std::vector<const LudraType*> stack{this};
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    mix(static_cast<std::uint64_t>(t->kind_));
    if (t->kind_ == LudraTypeKind::Array) mix(t->size_);
    if (t->second_) stack.push_back(t->second_.get());
    if (t->first_) stack.push_back(t->first_.get());
  }
  return static_cast<std::size_t>(h);
}

std::optional<LudraType::ArrayView> LudraType::as_array() const {
  if (kind_ != LudraTypeKind::Array) return std::nullopt;
  return ArrayView{*first_, size_};
}

std::optional<LudraType::TupleView> LudraType::as_tuple() const {
  if (kind_ != LudraTypeKind::Tuple) return std::nullopt;
  return TupleView{*first_, *second_};
}

std::vector<std::reference_wrapper<const LudraType>> LudraType::compound_inner_types() const {
  std::vector<std::reference_wrapper<const LudraType>> out;
  if (first_) out.emplace_back(*first_);
  if (second_) out.emplace_back(*second_);
  return out;
}

std::uint64_t LudraType::recursion_depth() const {
  std::uint64_t max_depth = 0;
  std::vector<std::pair<const LudraType*, std::uint64_t>> stack{{this, 1}};
  while (!stack.empty()) {
    auto [t, d] = stack.back();
    stack.pop_back();
    max_depth = std::max(max_depth, d);
    if (t->first_) stack.emplace_back(t->first_.get(), d + 1);
    if (t->second_) stack.emplace_back(t->second_.get(), d + 1);
  }
  return max_depth;
}

std::vector<LudraType> LudraType::flatten_inner_types() && {
  std::vector<LudraType> out;
  std::vector<LudraType> work;
  work.push_back(std::move(*this));
  while (!work.empty()) {
    LudraType t = std::move(work.back());
    work.pop_back();
    if (t.kind_ == LudraTypeKind::Array) {
      for (std::uint64_t i = 0; i < t.size_; ++i) work.push_back(*t.first_);
    } else if (t.kind_ == LudraTypeKind::Tuple) {
      work.push_back(*t.first_);
      work.push_back(*t.second_);
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool LudraType::is_public() const {
  std::vector<const LudraType*> stack{this};
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    if (t->is_primitive()) {
      if (!is_public_kind(t->kind_)) return false;
      continue;
    }
    if (t->first_) stack.push_back(t->first_.get());
    if (t->second_) stack.push_back(t->second_.get());
  }
  return true;
}

bool LudraType::has_same_underlying_type(const LudraType& other) const {
  int a = primitive_class(kind_);
  int b = primitive_class(other.kind_);
  return a == b;
}

LudraType LudraType::to_internal_type() const {
  LudraType copy(*this);
  std::vector<LudraType*> stack{&copy};
  while (!stack.empty()) {
    LudraType* t = stack.back();
    stack.pop_back();
    t->kind_ = internal_kind(t->kind_);
    if (t->first_) stack.push_back(t->first_.get());
    if (t->second_) stack.push_back(t->second_.get());
  }
  return copy;
}

LudraType LudraType::to_user_type() const {
  LudraType copy(*this);
  std::vector<LudraType*> stack{&copy};
  while (!stack.empty()) {
    LudraType* t = stack.back();
    stack.pop_back();
    t->kind_ = user_kind(t->kind_);
    if (t->first_) stack.push_back(t->first_.get());
    if (t->second_) stack.push_back(t->second_.get());
  }
  return copy;
}

namespace {

// Printing without recursion: a stack of pending nodes and literal pieces.
using PrintItem = std::variant<const LudraType*, std::string>;

template <class Expand>
std::string print(const LudraType& root, Expand expand) {
  std::string out;
  std::vector<PrintItem> stack{&root};
  while (!stack.empty()) {
    PrintItem item = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string>(&item)) {
      out += *text;
      continue;
    }
    const LudraType* t = std::get<const LudraType*>(item);
    if (t->is_primitive()) {
      out += ludra_value::to_string(t->kind());
      continue;
    }
    expand(*t, out, stack);
  }
  return out;
}

}  // namespace

std::string LudraType::to_string() const {
  return print(*this, [](const LudraType& t, std::string& out, std::vector<PrintItem>& stack) {
    if (auto array = t.as_array()) {
      out += "Array [";
      stack.emplace_back(fmt::format(":{}]", array->size));
      stack.emplace_back(&array->inner_type);
    } else if (auto tuple = t.as_tuple()) {
      out += "Tuple (";
      stack.emplace_back(std::string(")"));
      stack.emplace_back(&tuple->right_type);
      stack.emplace_back(std::string(", "));
      stack.emplace_back(&tuple->left_type);
    }
  });
}

std::string LudraType::debug_string() const {
  return print(*this, [](const LudraType& t, std::string& out, std::vector<PrintItem>& stack) {
    if (auto array = t.as_array()) {
      out += "Array { inner_type: ";
      stack.emplace_back(fmt::format(", size: {} }}", array->size));
      stack.emplace_back(&array->inner_type);
    } else if (auto tuple = t.as_tuple()) {
      out += "Tuple { left_type: ";
      stack.emplace_back(std::string(" }"));
      stack.emplace_back(&tuple->right_type);
      stack.emplace_back(std::string(", right_type: "));
      stack.emplace_back(&tuple->left_type);
    }
  });
}

}  // namespace ludra_value
