#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compiler_backend/binary_operation.h"
#include "compiler_backend/structural_operations.h"

namespace compiler_backend {

// The records of the 32 kinds, in the order of their kind numbers in a program file.
using OperationRecord =
    std::variant<Reduce, Map, Unzip, Zip, Addition, Subtraction, Multiplication, LessThan, LessOrEqualThan,
                 GreaterThan, GreaterOrEqualThan, PublicOutputEquality, Equals, Cast, InputReference,
                 LiteralReference, LudraFunctionArgRef, Modulo, Power, Division, LudraFunctionCall, ArrayAccessor,
                 TupleAccessor, New, Random, IfElse, Reveal, Not, LeftShift, RightShift, TruncPr, InnerProduct>;

inline constexpr std::uint32_t kOperationKindCount = std::variant_size_v<OperationRecord>;
static_assert(kOperationKindCount == 32);

// Kind names (the variant names) by kind number.
inline constexpr std::array<std::string_view, kOperationKindCount> kOperationKindNames = {
    "Reduce",      "Map",          "Unzip",          "Zip",        "Addition",          "Subtraction",
    "Multiplication", "LessThan",  "LessOrEqualThan", "GreaterThan", "GreaterOrEqualThan", "PublicOutputEquality",
    "Equals",      "Cast",         "InputReference", "LiteralReference", "LudraFunctionArgRef", "Modulo",
    "Power",       "Division",     "LudraFunctionCall", "ArrayAccessor", "TupleAccessor", "New",
    "Random",      "IfElse",       "Reveal",         "Not",        "LeftShift",         "RightShift",
    "TruncPr",     "InnerProduct"};

// One operation of a program: exactly one record, whose kind is the operation's kind.
class Operation {
 public:
  template <class R>
    requires std::is_constructible_v<OperationRecord, R&&> && (!std::same_as<std::decay_t<R>, Operation>)
  Operation(R&& record) : record_(std::forward<R>(record)) {}  // NOLINT: one implicit constructor per kind

  // Copying, moving, destroying and comparing visit all 32 kinds: compiled once, in the library,
  // rather than in every unit that holds a program.
  Operation(const Operation& other);
  Operation(Operation&& other) noexcept(std::is_nothrow_move_constructible_v<OperationRecord>);
  Operation& operator=(const Operation& other);
  Operation& operator=(Operation&& other) noexcept(std::is_nothrow_move_assignable_v<OperationRecord>);
  ~Operation();

  // Kind number, 0 to 31.
  [[nodiscard]] std::uint32_t kind_index() const { return static_cast<std::uint32_t>(record_.index()); }
  [[nodiscard]] std::string_view kind_name() const { return kOperationKindNames[record_.index()]; }

  [[nodiscard]] const OperationRecord& record() const { return record_; }
  [[nodiscard]] OperationRecord& record() { return record_; }

  template <class R>
  [[nodiscard]] const R* get_if() const { return std::get_if<R>(&record_); }
  template <class R>
  [[nodiscard]] bool is() const { return std::holds_alternative<R>(record_); }

  [[nodiscard]] OperationId id() const;
  void set_id(OperationId new_id);
  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] const ludra_value::LudraType& ty() const;
  [[nodiscard]] SourceRefIndex source_ref_index() const;

  // The operands as the compiler reads them. Reduce lists `inner` only; calls, references and Random
  // list nothing; duplicates stay.
  [[nodiscard]] std::vector<OperationId> incoming_operations() const;

  // "Addition(Addition { ... })".
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const Operation&, const Operation&);

 private:
  OperationRecord record_;
};

inline OperationId id(const Operation& op) { return op.id(); }
inline void set_id(Operation& op, OperationId new_id) { op.set_id(new_id); }
inline std::string_view name(const Operation& op) { return op.name(); }
inline const ludra_value::LudraType& ty(const Operation& op) { return op.ty(); }
inline SourceRefIndex source_ref_index(const Operation& op) { return op.source_ref_index(); }
inline std::string debug_string(const Operation& op) { return op.debug_string(); }

}  // namespace compiler_backend
