/*
 * Defines address arithmetic and the texts for addresses and their errors. address_count turns a
 * type into the number of slots it needs, and advance moves an address by such a number; both
 * report 64-bit overflow as an error instead of wrapping. Texts come in pairs, to_string and
 * debug_string, and an address text embeds the matching text of its AddressType.
 */
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "jit_compiler/address_count.h"
#include "jit_compiler/address_type.h"
#include "jit_compiler/bytecode_address.h"
#include "jit_compiler/bytecode_memory_error.h"
#include "jit_compiler/protocol_address.h"

namespace jit_compiler {

namespace {
// Both tables are indexed by the enum's numeric value, so their entries must follow the order of
// AddressType's members and cover all of them.
constexpr std::array<std::string_view, kAddressTypeCount> kText{"iaddr", "oaddr", "addr", "laddr"};
constexpr std::array<std::string_view, kAddressTypeCount> kDebug{"Input", "Output", "Heap", "Literals"};

// Returns true on overflow, with the wrapped value still written to sum. The inputs are copies, so
// sum may be the same variable as one of them, as in address_count.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }
}  // namespace

std::string_view to_string(AddressType type) { return kText[static_cast<std::size_t>(type)]; }
std::string_view debug_string(AddressType type) { return kDebug[static_cast<std::size_t>(type)]; }

std::string_view to_string(const AddressCountError&) { return "memory overflow"; }
std::string_view debug_string(const AddressCountError&) { return "MemoryOverflow"; }

// Counts the type itself and each nested part. An array adds one work entry with a larger
// multiplicity instead of one per element, so the cost does not grow with the array's size. An
// array of 4 scalar pairs gives 1 + 4 + 4 + 4 = 13.
platform::Result<std::uint64_t, AddressCountError> address_count(const ludra_value::LudraType& type) {
  std::vector<std::pair<const ludra_value::LudraType*, std::uint64_t>> work{{&type, 1}};
  std::uint64_t total = 0;
  while (!work.empty()) {
    auto [t, multiplicity] = work.back();
    work.pop_back();
    if (add_overflows(total, multiplicity, total)) return platform::fail(AddressCountError{});
    if (auto tuple = t->as_tuple()) {
      work.emplace_back(&tuple->left_type, multiplicity);
      work.emplace_back(&tuple->right_type, multiplicity);
    } else if (auto array = t->as_array()) {
      std::uint64_t product = 0;
      // For an empty array the product is 0, so its inner type adds nothing and the array counts
      // as 1.
      if (__builtin_mul_overflow(multiplicity, array->size, &product)) return platform::fail(AddressCountError{});
      work.emplace_back(&array->inner_type, product);
    }
  }
  return total;
}

// Counts one level only: the value plus its direct parts. The array of 4 pairs that address_count
// puts at 13 gives 5 here, equal to the number of operations from_mir emits for a New of that
// type.
std::uint64_t result_element_address_count(const ludra_value::LudraType& type) {
  if (type.as_tuple()) return 3;
  if (auto array = type.as_array()) return 1 + array->size;
  return 1;
}

// Fails only when the 64-bit index would wrap; whether anything lies at the result is left to the
// later lookup. The address type is kept.
platform::Result<BytecodeAddress, BytecodeMemoryError> BytecodeAddress::advance(std::uint64_t n) const {
  std::uint64_t index = 0;
  if (add_overflows(index_, n, index)) return platform::fail(BytecodeMemoryError::overflow());
  return BytecodeAddress(index, address_type_);
}

std::string to_string(const BytecodeAddress& a) { return fmt::format("{}({})", to_string(a.address_type()), a.index()); }

std::string debug_string(const BytecodeAddress& a) {
  return fmt::format("BytecodeAddress({}, {})", a.index(), debug_string(a.address_type()));
}

// The address is stored as a separate index and type; the text functions below read these for this
// kind alone and rebuild the address from them.
BytecodeMemoryError BytecodeMemoryError::out_of_memory(std::string_view what, const BytecodeAddress& address) {
  BytecodeMemoryError e(Kind::OutOfMemory);
  e.what_ = what;
  e.index_ = address.index();
  e.address_type_ = address.address_type();
  return e;
}

std::string to_string(const BytecodeMemoryError& e) {
  using K = BytecodeMemoryError::Kind;
  switch (e.kind()) {
    case K::IdentifierOverflow:
      return "identifier counter overflow";
    case K::Overflow:
      return "memory address overflow";
    case K::Underflow:
      return "memory address underflow";
    case K::OutOfMemory:
      // A missing heap operation 9 reads "out of memory BytecodeAddress(9, Heap): operation not
      // found".
      return fmt::format("out of memory {}: {}", debug_string(BytecodeAddress(e.address_index(), e.address_type())),
                         e.what());
    case K::IllegalMemoryAccess:
      return "illegal memory access";
    case K::AddressCount:
      return std::string(to_string(e.address_count_error()));
  }
  return {};
}

std::string debug_string(const BytecodeMemoryError& e) {
  using K = BytecodeMemoryError::Kind;
  switch (e.kind()) {
    case K::IdentifierOverflow:
      return "IdentifierOverflow";
    case K::Overflow:
      return "Overflow";
    case K::Underflow:
      return "Underflow";
    case K::OutOfMemory:
      return fmt::format("OutOfMemory(\"{}\", {})", e.what(),
                         debug_string(BytecodeAddress(e.address_index(), e.address_type())));
    case K::IllegalMemoryAccess:
      return "IllegalMemoryAccess";
    case K::AddressCount:
      return fmt::format("AddressCount({})", debug_string(e.address_count_error()));
  }
  return {};
}

std::string_view to_string(const ProtocolMemoryError&) { return "memory address overflow"; }
std::string_view debug_string(const ProtocolMemoryError&) { return "Overflow"; }

// Same rule as BytecodeAddress::advance, but with an error type whose one meaning is overflow.
platform::Result<ProtocolAddress, ProtocolMemoryError> ProtocolAddress::advance(std::uint64_t n) const {
  std::uint64_t index = 0;
  if (add_overflows(index_, n, index)) return platform::fail(ProtocolMemoryError{});
  return ProtocolAddress(index, address_type_);
}

std::string to_string(const ProtocolAddress& a) { return fmt::format("{}({})", to_string(a.address_type()), a.index()); }

std::string debug_string(const ProtocolAddress& a) {
  return fmt::format("ProtocolAddress({}, {})", a.index(), debug_string(a.address_type()));
}

}  // namespace jit_compiler
