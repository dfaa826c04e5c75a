/*
 * Implements a type tree held in one word per type: a primitive stores its kind inline, while a
 * compound owns a heap node with its kind, size and two parts. node() is null for a primitive, and
 * the walks below use that to tell leaves from compounds. They keep their own stacks instead of
 * recursing, so a deep tree does not exhaust the call stack. new_array and new_tuple enforce the
 * depth limit; make_array and make_tuple do not, so their callers must.
 */
#include "ludra_value/ludra_type.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace ludra_value {

namespace {

bool is_public_kind(LudraTypeKind k) {
  return k == LudraTypeKind::Integer || k == LudraTypeKind::UnsignedInteger || k == LudraTypeKind::Boolean;
}

// Non-zero secrets become particles and the other secret integers and booleans become shares.
// Public kinds, SecretBlob and kinds that are already internal come back unchanged.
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

// Reverses internal_kind pair by pair: SecretBoolean becomes ShamirShareBoolean there and
// SecretBoolean again here. A new pair has to be added to both switches.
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
  // Refuses compounds, which need parts, and numbers outside the enumeration, which a cast can
  // produce.
  if (!is_primitive_kind(kind) || static_cast<std::size_t>(kind) >= kLudraTypeKindCount) return std::nullopt;
  return LudraType(kind);
}

LudraType LudraType::make_array(LudraType inner_type, std::uint64_t size) {
  static_assert(sizeof(Node) <= detail::kCompoundNodeBytes, "the reader charges a compound type this much");
  LudraType t;
  // An array uses only the first part. The second holds a default primitive, so copying, comparing
  // and destroying can treat both parts alike.
  t.word_ = reinterpret_cast<std::uintptr_t>(new Node{LudraTypeKind::Array, size, std::move(inner_type), LudraType()});
  return t;
}

LudraType LudraType::make_tuple(LudraType left_type, LudraType right_type) {
  LudraType t;
  t.word_ = reinterpret_cast<std::uintptr_t>(
      new Node{LudraTypeKind::Tuple, 0, std::move(left_type), std::move(right_type)});
  return t;
}

// Depth is measured on the finished tree, where a primitive counts 1 and an array of integers 2.
// On failure the new node is released with t, together with the inner type that was moved in.
platform::Result<LudraType, TypeError> LudraType::new_array(LudraType inner_type, std::uint64_t size) {
  LudraType t = make_array(std::move(inner_type), size);
  if (t.recursion_depth() > kMaxRecursionDepth) return platform::fail(TypeError::MaxRecursionDepthExceeded);
  return t;
}

// The deeper side decides: a left part of depth 3 and a right part of depth 1 give a tuple of
// depth 4.
platform::Result<LudraType, TypeError> LudraType::new_tuple(LudraType left_type, LudraType right_type) {
  LudraType t = make_tuple(std::move(left_type), std::move(right_type));
  if (t.recursion_depth() > kMaxRecursionDepth) return platform::fail(TypeError::MaxRecursionDepthExceeded);
  return t;
}

LudraType::LudraType(const LudraType& other) : word_(other.word_) {
  // The word of a primitive is the whole value, so no stack is needed.
  if (other.is_primitive()) return;
  // Each destination starts as the source's word; a compound one is replaced by a fresh node whose
  // parts are filled in turn.
  std::vector<std::pair<const LudraType*, LudraType*>> stack{{&other, this}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    const Node* from = src->node();
    if (from == nullptr) {
      dst->word_ = src->word_;
      continue;
    }
    Node* to = new Node{from->kind, from->size, LudraType(), LudraType()};
    // The new node is linked in before its parts are queued. The queued pointers aim at parts
    // inside heap nodes, which stay in place while the stack grows.
    dst->word_ = reinterpret_cast<std::uintptr_t>(to);
    stack.emplace_back(&from->first, &to->first);
    stack.emplace_back(&from->second, &to->second);
  }
}

// Takes over the node without allocating. If the source kept its word, two objects would own the
// node and both would delete it.
LudraType::LudraType(LudraType&& other) noexcept : word_(other.word_) {
  // A moved-from type is a plain primitive.
  other.word_ = inline_word(LudraTypeKind::Integer);
}

LudraType& LudraType::operator=(const LudraType& other) {
  // The copy is finished before the target changes, so an allocation that throws leaves the target
  // as it was.
  if (this != &other) *this = LudraType(other);
  return *this;
}

LudraType& LudraType::operator=(LudraType&& other) noexcept {
  if (this != &other) {
    // Take the old node out first so that its release follows the iterative path below.
    LudraType old(std::move(*this));
    // This works even when other is a part of this type: old still holds the tree that contains
    // it, until the scope ends.
    word_ = other.word_;
    other.word_ = inline_word(LudraTypeKind::Integer);
  }
  return *this;
}

LudraType::~LudraType() {
  Node* root = node();
  if (root == nullptr) return;
  // Detach the parts of every node before deleting it, so each deletion meets primitive parts only.
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (LudraType* part : {&n->first, &n->second}) {
      // For an array of tuples, the tuple node is queued and unlinked, the array node is deleted,
      // and the tuple node follows on the next round. Without the unlinking, deleting the array
      // would also delete the tuple, which is still on the stack.
      if (Node* child = part->node()) {
        stack.push_back(child);
        part->word_ = inline_word(LudraTypeKind::Integer);
      }
    }
    delete n;
  }
}

bool operator==(const LudraType& a, const LudraType& b) {
  std::vector<std::pair<const LudraType*, const LudraType*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    const LudraType::Node* nx = x->node();
    const LudraType::Node* ny = y->node();
    // Equal primitives have equal words. A primitive and a compound differ, since one word is an
    // inline kind and the other a pointer.
    if (nx == nullptr || ny == nullptr) {
      if (x->word_ != y->word_) return false;
      continue;
    }
    // Comparing the words of two compounds would only compare addresses, so their contents are
    // compared instead.
    if (nx->kind != ny->kind || nx->size != ny->size) return false;
    stack.emplace_back(&nx->first, &ny->first);
    stack.emplace_back(&nx->second, &ny->second);
  }
  return true;
}

std::size_t LudraType::hash() const {
  // The pre-order sequence of (kind, size) determines the tree, since the kind fixes the arity.
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::uint64_t v) {
    // Xor followed by multiplication makes order count, so a tuple of Integer and Boolean is mixed
    // differently from one of Boolean and Integer.
    h ^= v;
    h *= 1099511628211ULL;
  };
  std::vector<const LudraType*> stack{this};
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    mix(static_cast<std::uint64_t>(t->kind()));
    const Node* n = t->node();
    if (n == nullptr) continue;
    if (n->kind == LudraTypeKind::Array) {
      // Equality compares array sizes, so they enter the hash too; a tuple's size is 0 and would
      // add nothing.
      mix(n->size);
      stack.push_back(&n->first);
    } else {
      // The stack returns the last entry first, so the right part is pushed before the left to
      // visit the left one first.
      stack.push_back(&n->second);
      stack.push_back(&n->first);
    }
  }
  return static_cast<std::size_t>(h);
}

std::optional<LudraType::ArrayView> LudraType::as_array() const {
  const Node* n = node();
  if (n == nullptr || n->kind != LudraTypeKind::Array) return std::nullopt;
  return ArrayView{n->first, n->size};
}

std::optional<LudraType::TupleView> LudraType::as_tuple() const {
  const Node* n = node();
  if (n == nullptr || n->kind != LudraTypeKind::Tuple) return std::nullopt;
  return TupleView{n->first, n->second};
}

// Gives no part for a primitive, one for an array and two for a tuple, leaving out an array's
// unused second part. The references point into this type's node and end with it.
std::vector<std::reference_wrapper<const LudraType>> LudraType::compound_inner_types() const {
  std::vector<std::reference_wrapper<const LudraType>> out;
  const Node* n = node();
  if (n == nullptr) return out;
  out.emplace_back(n->first);
  if (n->kind == LudraTypeKind::Tuple) out.emplace_back(n->second);
  return out;
}

std::uint64_t LudraType::recursion_depth() const {
  std::uint64_t max_depth = 0;
  // The root counts as level 1 and every step down adds one, so an array of tuples of integers has
  // depth 3. An array's size plays no part.
  std::vector<std::pair<const LudraType*, std::uint64_t>> stack{{this, 1}};
  while (!stack.empty()) {
    auto [t, d] = stack.back();
    stack.pop_back();
    max_depth = std::max(max_depth, d);
    const Node* n = t->node();
    if (n == nullptr) continue;
    stack.emplace_back(&n->first, d + 1);
    if (n->kind == LudraTypeKind::Tuple) stack.emplace_back(&n->second, d + 1);
  }
  return max_depth;
}

// Consumes the type and lists it first, followed by every type inside it, with parents ahead of
// their parts. An array contributes its inner type once per element: 10 arrays of 10 integers give
// 1 + 10 + 100 = 111 entries, so the result grows with the product of the sizes. The right side of
// a tuple comes out before the left, because the last entry pushed is taken first.
std::vector<LudraType> LudraType::flatten_inner_types() && {
  std::vector<LudraType> out;
  std::vector<LudraType> work;
  work.push_back(std::move(*this));
  while (!work.empty()) {
    LudraType t = std::move(work.back());
    work.pop_back();
    if (const Node* n = t.node()) {
      if (n->kind == LudraTypeKind::Array) {
        // The parts are copied rather than moved because t itself goes into the output whole. A
        // size of 0 adds nothing.
        for (std::uint64_t i = 0; i < n->size; ++i) work.push_back(n->first);
      } else {
        work.push_back(n->first);
        work.push_back(n->second);
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// True when every primitive leaf is public. Sizes are not looked at, so an array of size 0 is
// still judged by its inner type.
bool LudraType::is_public() const {
  std::vector<const LudraType*> stack{this};
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    const Node* n = t->node();
    if (n == nullptr) {
      if (!is_public_kind(t->kind())) return false;
      continue;
    }
    stack.push_back(&n->first);
    if (n->kind == LudraTypeKind::Tuple) stack.push_back(&n->second);
  }
  return true;
}

// Looks at the two root kinds only. Integer matches SecretInteger and ShamirParticleInteger, but
// not UnsignedInteger.
bool LudraType::has_same_underlying_type(const LudraType& other) const {
  int a = primitive_class(kind());
  int b = primitive_class(other.kind());
  return a == b;
}

// A copy with every primitive kind mapped; compounds keep their shape.
LudraType LudraType::map_kinds(LudraTypeKind (*map)(LudraTypeKind)) const {
  // The nodes are rewritten in place, so the work is done on a deep copy and the original stays
  // unchanged.
  LudraType copy(*this);
  std::vector<LudraType*> stack{&copy};
  while (!stack.empty()) {
    LudraType* t = stack.back();
    stack.pop_back();
    if (Node* n = t->node()) {
      stack.push_back(&n->first);
      // An array's second part is skipped, so its default stays as it is and cannot disturb
      // equality, which compares both parts.
      if (n->kind == LudraTypeKind::Tuple) stack.push_back(&n->second);
    } else {
      // The mapped kind has to be primitive, because it is stored inline without a node.
      t->word_ = inline_word(map(t->kind()));
    }
  }
  return copy;
}

LudraType LudraType::to_internal_type() const { return map_kinds(internal_kind); }

// Restores a type made only of user kinds after to_internal_type. A type that mixes both families
// comes out entirely in user kinds.
LudraType LudraType::to_user_type() const { return map_kinds(user_kind); }

namespace {

// Printing without recursion: a stack of pending nodes and literal pieces. A piece is text, an
// optional number (an array's size) and more text, written straight into the output, so a deep type
// prints without a string of its own per node.
struct PrintItem {
  const LudraType* type = nullptr;  // a type to print; null for a piece of text
  // Views do not own their text. The callers pass string literals; text built on the spot would
  // have to outlive the loop.
  std::string_view text;
  std::optional<std::uint64_t> number;
  std::string_view more;
};

// Primitives print by name. A compound goes to expand, which writes its opening text at once and
// pushes the rest in reverse, so that it pops in reading order.
template <class Expand>
std::string print(const LudraType& root, Expand expand) {
  std::string out;
  std::vector<PrintItem> stack{{&root}};
  while (!stack.empty()) {
    // Copied, since the entry is popped at once and expand may make the stack reallocate.
    const PrintItem item = stack.back();
    stack.pop_back();
    if (item.type == nullptr) {
      out += item.text;
      if (item.number) fmt::format_to(std::back_inserter(out), "{}", *item.number);
      out += item.more;
      continue;
    }
    const LudraType* t = item.type;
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
      // Pushed first and so printed last: the inner type follows the opening text, and this piece
      // then adds the size, giving Array [Integer:3].
      stack.push_back({nullptr, ":", array->size, "]"});
      stack.push_back({&array->inner_type});
    } else if (auto tuple = t.as_tuple()) {
      out += "Tuple (";
      // Four entries in reverse order turn Integer and Boolean into Tuple (Integer, Boolean).
      stack.push_back({nullptr, ")"});
      stack.push_back({&tuple->right_type});
      stack.push_back({nullptr, ", "});
      stack.push_back({&tuple->left_type});
    }
  });
}

std::string LudraType::debug_string() const {
  return print(*this, [](const LudraType& t, std::string& out, std::vector<PrintItem>& stack) {
    if (auto array = t.as_array()) {
      out += "Array { inner_type: ";
      // Works as in to_string but names the fields: Array { inner_type: Integer, size: 3 }.
      stack.push_back({nullptr, ", size: ", array->size, " }"});
      stack.push_back({&array->inner_type});
    } else if (auto tuple = t.as_tuple()) {
      out += "Tuple { left_type: ";
      stack.push_back({nullptr, " }"});
      stack.push_back({&tuple->right_type});
      stack.push_back({nullptr, ", right_type: "});
      stack.push_back({&tuple->left_type});
    }
  });
}

}  // namespace ludra_value
