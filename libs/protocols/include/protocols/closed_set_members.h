#pragma once

// The special members of a message type, declared in its header and defined once in its library.
// A message nests closed sets several levels deep; with these members out of line, a unit that
// copies, moves or destroys a message calls into the library instead of instantiating
// every nested case again. Construction and moves keep the exception guarantees of the cases they
// carry.

#include <type_traits>

namespace protocols {

// Messages move into queues and containers that rely on moves that cannot throw: each library
// checks its message types against this once, beside their members' definitions.
template <class M>
constexpr bool kNothrowMovable = std::is_nothrow_move_constructible_v<M> && std::is_nothrow_move_assignable_v<M>;

}  // namespace protocols

// Inside the class body of a type derived from protocols::ClosedSet.
#define TAVRIX_PROTOCOLS_DECLARE_MEMBERS(Type)                                                      \
  Type() noexcept(std::is_nothrow_default_constructible_v<Variant>);                                \
  Type(const Type& other);                                                                          \
  Type(Type&& other) noexcept(std::is_nothrow_move_constructible_v<Variant>);                       \
  Type& operator=(const Type& other);                                                               \
  Type& operator=(Type&& other) noexcept(std::is_nothrow_move_assignable_v<Variant>);               \
  ~Type();

// In the library's source, in the type's namespace.
#define TAVRIX_PROTOCOLS_DEFINE_MEMBERS(Type)                                                       \
  Type::Type() noexcept(std::is_nothrow_default_constructible_v<Variant>) = default;                \
  Type::Type(const Type&) = default;                                                                \
  Type::Type(Type&&) noexcept(std::is_nothrow_move_constructible_v<Variant>) = default;             \
  Type& Type::operator=(const Type&) = default;                                                     \
  Type& Type::operator=(Type&&) noexcept(std::is_nothrow_move_assignable_v<Variant>) = default;     \
  Type::~Type() = default;
