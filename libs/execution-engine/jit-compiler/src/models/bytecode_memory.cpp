/*
 * Stores inputs, outputs, operations and literals, and answers which type or child values belong
 * to an address. A pool gives each value a run of slots, one per nested part, with a parent link
 * to the enclosing part; operations and literals take one index each. Children are located by
 * arithmetic on the type, not by reading slots, so the order in which allocate_element appends
 * slots must match the one get_children_addresses assumes. BytecodeMemory picks the store from the
 * address type.
 */
#include "jit_compiler/bytecode_memory.h"

#include <utility>

#include "jit_compiler/address_count.h"

namespace jit_compiler {

using ludra_value::LudraType;

// A value is laid out parent first, then each child with all its own parts. For a tuple at 10
// whose left is an array of 2 scalars, left is 11 and fills 3 slots, so right is 14. Only direct
// children are returned; a type without parts gives an empty list.
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(const LudraType& type,
                                                                                           BytecodeAddress address) {
  std::vector<BytecodeAddress> children;
  if (auto tuple = type.as_tuple()) {
    auto left = address.next();
    if (!left) return platform::fail(left.error());
    auto left_slots = address_count(tuple->left_type);
    if (!left_slots) return platform::fail(BytecodeMemoryError(left_slots.error()));
    auto right = left->advance(*left_slots);
    if (!right) return platform::fail(right.error());
    children = {*left, *right};
  } else if (auto array = type.as_array()) {
    // The element count comes from a program file: no value this large can lie in memory.
    if (array->size > kMaxPoolSlots) return platform::fail(BytecodeMemoryError(AddressCountError{}));
    // The stride is the full slot count of one element, nested parts included. An array of 3
    // scalar pairs at 20 has stride 3 and children 21, 24 and 27; 30 is computed too but not
    // returned.
    auto stride = address_count(array->inner_type);
    if (!stride) return platform::fail(BytecodeMemoryError(stride.error()));
    auto current = address.next();
    if (!current) return platform::fail(current.error());
    children.reserve(array->size);
    for (std::uint64_t i = 0; i < array->size; ++i) {
      children.push_back(*current);
      // The position after the last element must exist too.
      current = current->advance(*stride);
      if (!current) return platform::fail(current.error());
    }
  }
  return children;
}

platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Input& element, BytecodeAddress address) {
  return get_children_addresses(element.ty, address);
}
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Output& element, BytecodeAddress address) {
  return get_children_addresses(element.ty, address);
}
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Operation& element, BytecodeAddress address) {
  return get_children_addresses(element.ty(), address);
}

// The root address is the slot count before allocation, so it is read before allocate_element
// grows slots_. The element is stored only once allocation succeeds, keyed by its root slot's
// index, which is what element() looks up.
template <class E>
platform::Result<BytecodeAddress, BytecodeMemoryError> MemoryPool<E>::push(E element) {
  const BytecodeAddress address(slots_.size(), address_type_);
  element = with_address(std::move(element), address);
  if (auto ok = allocate_element(bytecode::ty(element)); !ok) return platform::fail(ok.error());
  elements_.emplace(address.index(), std::move(element));
  return address;
}

template <class E>
platform::Result<void, BytecodeMemoryError> MemoryPool<E>::allocate_element(const LudraType& type) {
  // Checked before anything is appended, so a refused type leaves the pool unchanged.
  auto count = address_count(type);
  if (!count) return platform::fail(BytecodeMemoryError(count.error()));
  // Written as a subtraction because slots_.size() + *count could wrap. It relies on the pool
  // staying within kMaxPoolSlots, which this check maintains: with room for 10 slots, a count of
  // 11 is refused.
  if (*count > kMaxPoolSlots - slots_.size()) return platform::fail(BytecodeMemoryError(AddressCountError{}));

  std::vector<std::pair<std::optional<BytecodeAddress>, const LudraType*>> work{{std::nullopt, &type}};
  while (!work.empty()) {
    auto [parent, t] = work.back();
    work.pop_back();
    const BytecodeAddress here(slots_.size(), address_type_);
    if (auto tuple = t->as_tuple()) {
      // The stack is last in, first out, so right goes in first and left gets the next slot. A
      // pair at 5 puts left at 6 and right after all of left's parts, as get_children_addresses
      // expects.
      work.emplace_back(here, &tuple->right_type);
      work.emplace_back(here, &tuple->left_type);
    } else if (auto array = t->as_array()) {
      for (std::uint64_t i = 0; i < array->size; ++i) work.emplace_back(here, &array->inner_type);
    }
    // The slot's index was taken as the size before this append, so the children queued above
    // already name the right parent.
    slots_.push_back(Slot{*t, parent});
  }
  return {};
}

template <class E>
std::vector<LudraType> MemoryPool<E>::inner_element_types(const LudraType& type) {
  if (auto tuple = type.as_tuple()) return {tuple->right_type, tuple->left_type};
  if (auto array = type.as_array()) return std::vector<LudraType>(array->size, array->inner_type);
  return {};
}

// The first address is the slot to read, the second the one named in the error. They differ while
// element() climbs, so the message shows what its caller asked for.
template <class E>
platform::Result<const typename MemoryPool<E>::Slot*, BytecodeMemoryError> MemoryPool<E>::slot(
    BytecodeAddress address, BytecodeAddress asked) const {
  if (address.index() >= slots_.size()) return platform::fail(BytecodeMemoryError::out_of_memory("element not found", asked));
  return &slots_[address.index()];
}

// Finds the whole element that an inner address belongs to by following parent links up to the
// slot without one. A scalar pair at 5 fills slots 5 to 7: a lookup of 7 climbs to 5 and finds the
// entry keyed 5.
template <class E>
platform::Result<const E*, BytecodeMemoryError> MemoryPool<E>::element(BytecodeAddress address) const {
  if (address.address_type() != address_type_) return platform::fail(BytecodeMemoryError::illegal_memory_access());
  auto s = slot(address, address);
  if (!s) return platform::fail(s.error());
  std::uint64_t first = address.index();
  while ((*s)->parent) {
    first = (*s)->parent->index();
    s = slot(*(*s)->parent, address);
    if (!s) return platform::fail(s.error());
  }
  auto it = elements_.find(first);
  // A null pointer in a successful result means no element is stored for that root, so callers
  // check both the error and the pointer.
  return it == elements_.end() ? nullptr : &it->second;
}

// Scans the elements one by one and returns a root address. If a name occurs twice, the first in
// the iteration order of elements_ wins.
template <class E>
std::optional<BytecodeAddress> MemoryPool<E>::memory_address(std::string_view wanted) const {
  for (const auto& [index, e] : elements_) {
    if (name(e) == wanted) return BytecodeAddress(index, address_type_);
  }
  return std::nullopt;
}

// Uses the index alone, so the address must belong to this pool; memory_element_type selects the
// pool by address type before calling. Inner addresses work too, since each slot keeps its own
// type.
template <class E>
platform::Result<LudraType, BytecodeMemoryError> MemoryPool<E>::ty(BytecodeAddress address) const {
  auto s = slot(address, address);
  if (!s) return platform::fail(s.error());
  return (*s)->ty;
}

template <class E>
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> MemoryPool<E>::get_children_addresses(
    BytecodeAddress address) const {
  auto e = element(address);
  if (!e) return platform::fail(e.error());
  if (*e == nullptr) return platform::fail(BytecodeMemoryError::out_of_memory("element not found", address));
  return jit_compiler::get_children_addresses(**e, address);
}

template class MemoryPool<bytecode::Input>;
template class MemoryPool<bytecode::Output>;

// A wrong address type is an error, while an index past the end is a successful null pointer.
// operation() follows the same convention, and the callers below turn the null into out_of_memory.
platform::Result<const bytecode::Literal*, BytecodeMemoryError> BytecodeMemory::literal(BytecodeAddress a) const {
  if (a.address_type() != AddressType::Literals) return platform::fail(BytecodeMemoryError::illegal_memory_access());
  return a.index() < literals_.size() ? &literals_[a.index()] : nullptr;
}

// An operation takes one heap index whatever the size of its type.
BytecodeAddress BytecodeMemory::add_operation(bytecode::Operation operation) {
  const BytecodeAddress address(operations_.size(), AddressType::Heap);
  operations_.push_back(std::move(operation));
  return address;
}

platform::Result<const bytecode::Operation*, BytecodeMemoryError> BytecodeMemory::operation(BytecodeAddress a) const {
  if (a.address_type() != AddressType::Heap) return platform::fail(BytecodeMemoryError::illegal_memory_access());
  return a.index() < operations_.size() ? &operations_[a.index()] : nullptr;
}

platform::Result<LudraType, BytecodeMemoryError> BytecodeMemory::memory_element_type(BytecodeAddress a) const {
  switch (a.address_type()) {
    case AddressType::Input:
      return inputs_.ty(a);
    case AddressType::Output:
      return outputs_.ty(a);
    case AddressType::Heap: {
      auto op = operation(a);
      if (!op) return platform::fail(op.error());
      if (*op == nullptr)
        return platform::fail(BytecodeMemoryError::out_of_memory("operation not found, trying to get element type", a));
      return (*op)->ty();
    }
    case AddressType::Literals: {
      auto lit = literal(a);
      if (!lit) return platform::fail(lit.error());
      if (*lit == nullptr) return platform::fail(BytecodeMemoryError::out_of_memory("literal not found", a));
      return (*lit)->ty;
    }
  }
  return platform::fail(BytecodeMemoryError::illegal_memory_access());
}

platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> BytecodeMemory::inner_addresses(
    BytecodeAddress a) const {
  switch (a.address_type()) {
    case AddressType::Input:
      return inputs_.get_children_addresses(a);
    case AddressType::Output:
      return outputs_.get_children_addresses(a);
    case AddressType::Heap: {
      auto op = operation(a);
      if (!op) return platform::fail(op.error());
      if (*op == nullptr) return platform::fail(BytecodeMemoryError::out_of_memory("operation not found", a));
      return jit_compiler::get_children_addresses(**op, a);
    }
    // Literals are refused here even when they exist: the break leads to the illegal access error
    // below.
    case AddressType::Literals:
      break;
  }
  return platform::fail(BytecodeMemoryError::illegal_memory_access());
}

}  // namespace jit_compiler
