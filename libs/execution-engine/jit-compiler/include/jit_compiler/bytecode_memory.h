#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "jit_compiler/bytecode.h"
#include "jit_compiler/bytecode_address.h"
#include "jit_compiler/bytecode_memory_error.h"
#include "jit_compiler/program_records.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

namespace jit_compiler {

// The most slots a pool holds: what a 16 MiB message could carry at one byte per slot. A declared
// type larger than that is refused rather than allocated.
inline constexpr std::uint64_t kMaxPoolSlots = std::uint64_t{1} << 24;

// The addresses of the direct parts of a value of `type` placed at `address`: the two halves of a
// tuple, every element of an array (an array too large for any pool is refused as a slot overflow).
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const ludra_value::LudraType& type, BytecodeAddress address);
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Input& element, BytecodeAddress address);
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Output& element, BytecodeAddress address);
platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
    const bytecode::Operation& element, BytecodeAddress address);

// A typed area of one address space; values lie slot by slot, each before its parts.
template <class E>
class MemoryPool {
 public:
  struct Slot {
    ludra_value::LudraType ty;
    std::optional<BytecodeAddress> parent;  // absent in an element's first slot
  };

  explicit MemoryPool(AddressType address_type) : address_type_(address_type) {}

  // Places the element after the last slot and returns its address.
  platform::Result<BytecodeAddress, BytecodeMemoryError> push(E element);
  // Appends the slots of a value of the type, without an element.
  platform::Result<void, BytecodeMemoryError> allocate_element(const ludra_value::LudraType& type);
  // Scalar: none; array: `size` copies of the inner type; tuple: right, then left.
  static std::vector<ludra_value::LudraType> inner_element_types(const ludra_value::LudraType& type);

  [[nodiscard]] std::size_t elements_count() const { return elements_.size(); }
  [[nodiscard]] std::uint64_t memory_size() const { return slots_.size(); }
  // In ascending address order.
  [[nodiscard]] auto elements() const { return std::views::values(elements_); }
  [[nodiscard]] const std::vector<Slot>& slots() const { return slots_; }
  // The element whose slots hold the address; absent when no element starts at the slot reached.
  [[nodiscard]] platform::Result<const E*, BytecodeMemoryError> element(BytecodeAddress address) const;
  // The lowest address of an element of that name.
  [[nodiscard]] std::optional<BytecodeAddress> memory_address(std::string_view name) const;
  // The type stored in the slot; the address's space is not compared with the pool's.
  [[nodiscard]] platform::Result<ludra_value::LudraType, BytecodeMemoryError> ty(BytecodeAddress address) const;
  [[nodiscard]] platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> get_children_addresses(
      BytecodeAddress address) const;

 private:
  platform::Result<const Slot*, BytecodeMemoryError> slot(BytecodeAddress address, BytecodeAddress asked) const;

  std::vector<Slot> slots_;
  std::map<std::uint64_t, E> elements_;
  AddressType address_type_;
};

extern template class MemoryPool<bytecode::Input>;
extern template class MemoryPool<bytecode::Output>;

// The memory of a bytecode program: the input and output pools, the literals, the heap.
class BytecodeMemory {
 public:
  platform::Result<BytecodeAddress, BytecodeMemoryError> add_input(bytecode::Input input) {
    return inputs_.push(std::move(input));
  }
  [[nodiscard]] auto inputs() const { return inputs_.elements(); }
  [[nodiscard]] platform::Result<const bytecode::Input*, BytecodeMemoryError> input(BytecodeAddress a) const {
    return inputs_.element(a);
  }
  [[nodiscard]] std::optional<BytecodeAddress> inputs_address(std::string_view name) const {
    return inputs_.memory_address(name);
  }
  [[nodiscard]] std::size_t inputs_count() const { return inputs_.elements_count(); }
  [[nodiscard]] std::uint64_t input_memory_size() const { return inputs_.memory_size(); }
  [[nodiscard]] const MemoryPool<bytecode::Input>& input_pool() const { return inputs_; }

  platform::Result<BytecodeAddress, BytecodeMemoryError> add_output(bytecode::Output output) {
    return outputs_.push(std::move(output));
  }
  [[nodiscard]] auto outputs() const { return outputs_.elements(); }
  [[nodiscard]] std::size_t outputs_count() const { return outputs_.elements_count(); }
  [[nodiscard]] std::uint64_t output_memory_size() const { return outputs_.memory_size(); }

  void add_literal(bytecode::Literal literal) { literals_.push_back(std::move(literal)); }
  [[nodiscard]] const std::vector<bytecode::Literal>& literals() const { return literals_; }
  // Null past the end of the list; `IllegalMemoryAccess` outside the literal space.
  [[nodiscard]] platform::Result<const bytecode::Literal*, BytecodeMemoryError> literal(BytecodeAddress a) const;

  // The operation's own address is the caller's to set; this returns the address it takes.
  BytecodeAddress add_operation(bytecode::Operation operation);
  // Null past the end of the heap; `IllegalMemoryAccess` outside the heap.
  [[nodiscard]] platform::Result<const bytecode::Operation*, BytecodeMemoryError> operation(BytecodeAddress a) const;
  [[nodiscard]] const std::vector<bytecode::Operation>& operations() const { return operations_; }
  [[nodiscard]] std::size_t operations_count() const { return operations_.size(); }

  [[nodiscard]] platform::Result<ludra_value::LudraType, BytecodeMemoryError> memory_element_type(
      BytecodeAddress a) const;
  [[nodiscard]] platform::Result<std::vector<BytecodeAddress>, BytecodeMemoryError> inner_addresses(
      BytecodeAddress a) const;

 private:
  MemoryPool<bytecode::Input> inputs_{AddressType::Input};
  MemoryPool<bytecode::Output> outputs_{AddressType::Output};
  std::vector<bytecode::Literal> literals_;
  std::vector<bytecode::Operation> operations_;
};

// A program compiled to bytecode.
class ProgramBytecode {
 public:
  std::vector<Party> parties;
  BytecodeMemory memory;
  SourceFiles source_files;
  std::vector<SourceRef> source_refs;

  ProgramBytecode with_source_files(SourceFiles) && { return std::move(*this); }
  ProgramBytecode with_source_refs(std::vector<SourceRef> refs) && {
    source_refs = std::move(refs);
    return std::move(*this);
  }

  auto add_input(bytecode::Input input) { return memory.add_input(std::move(input)); }
  [[nodiscard]] auto inputs() const { return memory.inputs(); }
  [[nodiscard]] auto input(BytecodeAddress a) const { return memory.input(a); }
  [[nodiscard]] auto input_address(std::string_view name) const { return memory.inputs_address(name); }
  [[nodiscard]] auto inputs_count() const { return memory.inputs_count(); }
  [[nodiscard]] auto input_memory_size() const { return memory.input_memory_size(); }
  auto add_output(bytecode::Output output) { return memory.add_output(std::move(output)); }
  [[nodiscard]] auto outputs() const { return memory.outputs(); }
  [[nodiscard]] auto outputs_count() const { return memory.outputs_count(); }
  [[nodiscard]] auto output_memory_size() const { return memory.output_memory_size(); }
  void add_literal(bytecode::Literal literal) { memory.add_literal(std::move(literal)); }
  [[nodiscard]] const auto& literals() const { return memory.literals(); }
  [[nodiscard]] auto literal(BytecodeAddress a) const { return memory.literal(a); }
  auto add_operation(bytecode::Operation op) { return memory.add_operation(std::move(op)); }
  [[nodiscard]] auto operation(BytecodeAddress a) const { return memory.operation(a); }
  [[nodiscard]] const auto& operations() const { return memory.operations(); }
  [[nodiscard]] auto operations_count() const { return memory.operations_count(); }
  [[nodiscard]] auto memory_element_type(BytecodeAddress a) const { return memory.memory_element_type(a); }
  [[nodiscard]] auto inner_addresses(BytecodeAddress a) const { return memory.inner_addresses(a); }
};

}  // namespace jit_compiler
