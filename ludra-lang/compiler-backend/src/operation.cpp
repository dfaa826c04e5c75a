/*
 * Gives the different operation records one common interface: each accessor visits the record_
 * variant and forwards to the free function overloaded for the record it finds. Operation itself
 * adds no state in these methods, so a change made through set_id lands in the record.
 */
#include "compiler_backend/operation.h"

#include <fmt/format.h>

namespace compiler_backend {

Operation::Operation(const Operation& other) = default;
// Moving is noexcept just when the record's own move is. std::vector relies on this when it grows:
// it moves elements whose move cannot throw and otherwise copies them if it can.
Operation::Operation(Operation&& other) noexcept(std::is_nothrow_move_constructible_v<OperationRecord>) = default;
Operation& Operation::operator=(const Operation& other) = default;
Operation& Operation::operator=(Operation&& other) noexcept(std::is_nothrow_move_assignable_v<OperationRecord>) =
    default;
Operation::~Operation() = default;
bool operator==(const Operation&, const Operation&) = default;

OperationId Operation::id() const {
  return std::visit([](const auto& r) { return compiler_backend::id(r); }, record_);
}

void Operation::set_id(OperationId new_id) {
  std::visit([new_id](auto& r) { compiler_backend::set_id(r, new_id); }, record_);
}

std::string_view Operation::name() const {
  return std::visit([](const auto& r) { return compiler_backend::name(r); }, record_);
}

// The lambda spells out its reference return type because a deduced one would drop the reference
// and return a copy. The result points into record_, so it lasts until the operation is changed or
// destroyed.
const ludra_value::LudraType& Operation::ty() const {
  return std::visit([](const auto& r) -> const ludra_value::LudraType& { return compiler_backend::ty(r); }, record_);
}

SourceRefIndex Operation::source_ref_index() const {
  return std::visit([](const auto& r) { return compiler_backend::source_ref_index(r); }, record_);
}

std::vector<OperationId> Operation::incoming_operations() const {
  return std::visit(
      [](const auto& r) -> std::vector<OperationId> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::same_as<R, Reduce> || std::same_as<R, Map>) {
          return {r.inner};
        } else if constexpr (std::same_as<R, Cast>) {
          return {r.target};
        } else if constexpr (std::same_as<R, ArrayAccessor> || std::same_as<R, TupleAccessor>) {
          return {r.source};
        } else if constexpr (std::same_as<R, New>) {
          // Elements are returned as a copy in their stored order, so the caller may keep the list
          // after the operation has gone.
          return r.elements;
        } else if constexpr (std::same_as<R, InputReference> || std::same_as<R, LiteralReference> ||
                             std::same_as<R, LudraFunctionArgRef> || std::same_as<R, LudraFunctionCall> ||
                             std::same_as<R, Random>) {
          return {};
        } else {
          // A record type not named in the branches above must have an operands overload, or this
          // line does not compile.
          return operands(r);  // two-operand kinds, IfElse, Unzip, Reveal, Not
        }
      },
      record_);
}

std::string Operation::debug_string() const {
  const std::string inner = std::visit([](const auto& r) { return compiler_backend::debug_string(r); }, record_);
  return fmt::format("{}({})", kind_name(), inner);
}

}  // namespace compiler_backend
