// Compound values assembled from their parts on request, with an explicit stack of the arrays and
// tuples under assembly instead of recursion through nested types.

#include <variant>

#include "jit_compiler/bytecode2protocol.h"
#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler {

using ludra_value::LudraType;

namespace {

// Secret parts are gathered as shares; public parts stay as they are.
Bytecode2ProtocolResult<LudraType> part_type(LudraType type) {
  if (type.is_public()) return type;
  auto share = ludra_value::as_shamir_share(type);
  if (!share) return platform::fail(Bytecode2ProtocolError(std::move(share.error())));
  return std::move(*share);
}

bool is_new(const Bytecode2ProtocolContext& context, BytecodeAddress address) {
  auto op = context.bytecode().operation(address);
  // A failed lookup counts as not being a `New`, so callers that need the error must look the
  // operation up themselves.
  return op && *op != nullptr && (*op)->get_if<bytecode::New>() != nullptr;
}

// An array or tuple under assembly.
struct Assembly {
  BytecodeAddress at;  // the compound value's resolved address
  bool is_array = false;
  LudraType element_type;  // array: the element type; tuple: the left type
  LudraType right_type;    // tuple: converted when its turn comes
  std::uint64_t size = 0;
  // Distance in bytecode addresses between the starts of neighbouring elements.
  std::uint64_t stride = 1;
  BytecodeAddress next;      // the next part to request
  BytecodeAddress right_at;  // tuple: the right part
  // Addresses of the parts gathered so far, in order; the count also tells `next_part` how far the
  // assembly has come.
  std::vector<ProtocolAddress> parts;
};

struct PartRequest {
  BytecodeAddress address;
  LudraType type;
};

// Prepares an array without requesting any element. The elements start at the address right after
// `at`, and the operation found there decides how far apart they lie.
Bytecode2ProtocolResult<Assembly> array_assembly(const Bytecode2ProtocolContext& context, BytecodeAddress at,
                                                 LudraType element_type, std::uint64_t size) {
  auto element = part_type(std::move(element_type));
  if (!element) return platform::fail(std::move(element.error()));
  auto first = at.next();
  if (!first) return platform::fail(Bytecode2ProtocolError(first.error()));
  auto op = context.bytecode().operation(*first);
  if (!op) return platform::fail(Bytecode2ProtocolError(op.error()));
  if (*op == nullptr) return platform::fail(Bytecode2ProtocolError::logic("operation not found: finding array elements"));
  // A loaded input lays its nested parts out in place; a built array has one `Get` per element.
  std::uint64_t stride = 1;
  // With the array at address 10 and elements of 3 slots, a loaded input has its elements at 11,
  // 14 and 17, while a built array has them at 11, 12 and 13.
  if ((*op)->get_if<bytecode::New>() != nullptr) {
    auto slots = address_count(*element);
    if (!slots) return platform::fail(Bytecode2ProtocolError(slots.error()));
    stride = *slots;
  }
  Assembly a;
  a.at = at;
  a.is_array = true;
  a.element_type = std::move(*element);
  a.size = size;
  a.stride = stride;
  a.next = *first;
  return a;
}

Bytecode2ProtocolResult<Assembly> tuple_assembly(const Bytecode2ProtocolContext& context, BytecodeAddress at,
                                                 LudraType left_type, LudraType right_type) {
  auto left = part_type(std::move(left_type));
  if (!left) return platform::fail(std::move(left.error()));
  auto first = at.next();
  if (!first) return platform::fail(Bytecode2ProtocolError(first.error()));
  // In place, the right part follows every slot of the left one.
  std::uint64_t right_offset = 1;
  // Both the tuple and its first part must be `New` for the in-place layout. With the tuple at 20
  // and a left part of 3 slots, the right part is at 24; in the other layout it is at 22.
  if (is_new(context, at) && is_new(context, *first)) {
    auto slots = address_count(*left);
    if (!slots) return platform::fail(Bytecode2ProtocolError(slots.error()));
    right_offset = *slots;
  }
  auto right_at = first->advance(right_offset);
  if (!right_at) return platform::fail(Bytecode2ProtocolError(right_at.error()));
  Assembly a;
  a.at = at;
  a.element_type = std::move(*left);
  // Kept unconverted, so a right type without a share form fails only after the left part has been
  // gathered.
  a.right_type = std::move(right_type);
  a.next = *first;
  a.right_at = *right_at;
  return a;
}

// The next part to request, or nothing once every part is there.
Bytecode2ProtocolResult<std::optional<PartRequest>> next_part(Assembly& a) {
  if (a.is_array) {
    // An array of size 0 is complete at once and requests nothing.
    if (a.parts.size() == a.size) return std::nullopt;
    return PartRequest{a.next, a.element_type};
  }
  if (a.parts.empty()) return PartRequest{a.next, a.element_type};
  if (a.parts.size() == 1) {
    auto right = part_type(a.right_type);
    if (!right) return platform::fail(std::move(right.error()));
    // Stored back because `finish` builds the tuple's type from this field; the type must match
    // the form in which the right part was requested.
    a.right_type = std::move(*right);
    return PartRequest{a.right_at, a.right_type};
  }
  return std::nullopt;
}

Bytecode2ProtocolResult<void> collect(Assembly& a, ProtocolAddress part) {
  a.parts.push_back(part);
  // A tuple has both addresses fixed from the start, so only an array moves on.
  if (a.is_array) {
    auto next = a.next.advance(a.stride);
    if (!next) return platform::fail(Bytecode2ProtocolError(next.error()));
    a.next = *next;
  }
  return {};
}

// Consumes the assembly. It must be called only once `next_part` has returned nothing, since a
// tuple reads both of its parts by index.
protocols::Protocol finish(Assembly a) {
  // The types are the shapes of a requested type, so their nesting is already bounded.
  if (a.is_array) {
    protocols::NewArrayProtocol record;
    record.ty = ludra_value::detail::TypeAccess::array(std::move(a.element_type), a.size);
    record.elements = std::move(a.parts);
    return record;
  }
  protocols::NewTupleProtocol record;
  record.ty = ludra_value::detail::TypeAccess::tuple(std::move(a.element_type), std::move(a.right_type));
  record.left = a.parts[0];
  record.right = a.parts[1];
  return record;
}

// One request: a linked address, a new particle-to-share adapter, or an assembly to run.
Bytecode2ProtocolResult<std::variant<ProtocolAddress, Assembly>> request(Bytecode2ProtocolContext& context,
                                                                         BytecodeAddress address,
                                                                         const LudraType& type) {
  // A protocol already linked for this address and type is reused, so asking again adds nothing.
  if (auto linked = context.protocol_address(address, type)) return *linked;
  const BytecodeAddress resolved = context.resolve_pointer(address);
  using ludra_value::LudraTypeKind;
  const bool scalar_share = type.kind() == LudraTypeKind::ShamirShareInteger ||
                            type.kind() == LudraTypeKind::ShamirShareUnsignedInteger ||
                            type.kind() == LudraTypeKind::ShamirShareBoolean;
  // Limited to scalar shares. Particles inside an array or tuple are adapted later, when the
  // assembly requests each leaf by itself.
  if (scalar_share && bytecode2protocol::ParticleToShare::is_applicable(context, resolved, type)) {
    auto adapter = bytecode2protocol::ParticleToShare::apply(context, resolved, type);
    if (!adapter) return platform::fail(std::move(adapter.error()));
    auto added = context.add_protocol(resolved, std::move(*adapter));
    if (!added) return platform::fail(std::move(added.error()));
    return *added;
  }
  // Preset to the failure, so a type that is neither array nor tuple and has no linked protocol or
  // adapter ends with this error.
  Bytecode2ProtocolResult<Assembly> assembly = platform::fail(Bytecode2ProtocolError::adapter_not_found());
  if (auto array = type.as_array()) {
    assembly = array_assembly(context, resolved, array->inner_type, array->size);
  } else if (auto tuple = type.as_tuple()) {
    assembly = tuple_assembly(context, resolved, tuple->left_type, tuple->right_type);
  }
  if (!assembly) return platform::fail(std::move(assembly.error()));
  return std::move(*assembly);
}

// Runs an assembly to its end; its parts are added to the model, the compound itself is returned.
Bytecode2ProtocolResult<protocols::Protocol> assemble(Bytecode2ProtocolContext& context, Assembly root) {
  // The top is the innermost compound under assembly; each one below is waiting for the part above
  // it. For an array of two pairs, the array is pushed, the first pair is pushed, filled and
  // popped into it, the second pair likewise, and then the array is finished.
  std::vector<Assembly> stack;
  stack.push_back(std::move(root));
  while (true) {
    auto part = next_part(stack.back());
    if (!part) return platform::fail(std::move(part.error()));
    if (!*part) {
      // Copied first, because the assembly is moved from on the next line.
      const BytecodeAddress at = stack.back().at;
      protocols::Protocol done = finish(std::move(stack.back()));
      stack.pop_back();
      // The root is not added here: `adapted_protocol` adds it itself, while the array and tuple
      // transforms return it to their caller.
      if (stack.empty()) return done;
      // A nested compound must be added before its parent can continue, because the parent records
      // it by protocol address.
      auto added = context.add_protocol(at, std::move(done));
      if (!added) return platform::fail(std::move(added.error()));
      if (auto ok = collect(stack.back(), *added); !ok) return platform::fail(std::move(ok.error()));
      continue;
    }
    auto found = request(context, (*part)->address, (*part)->type);
    if (!found) return platform::fail(std::move(found.error()));
    if (auto* address = std::get_if<ProtocolAddress>(&*found)) {
      if (auto ok = collect(stack.back(), *address); !ok) return platform::fail(std::move(ok.error()));
    } else {
      // The parent stays in place below and receives its part when this one is finished. Pushing
      // may relocate the stack's elements, so no reference to them is held across it.
      stack.push_back(std::get<Assembly>(std::move(*found)));
    }
  }
}

}  // namespace

// Entry point through which the transforms obtain an operand in the form they need. It returns an
// existing or newly adapted protocol directly and otherwise assembles the compound value. If a
// later part fails, the parts already added stay in the context.
Bytecode2ProtocolResult<ProtocolAddress> Bytecode2Protocol::adapted_protocol(Bytecode2ProtocolContext& context,
                                                                             BytecodeAddress address,
                                                                             const LudraType& type) {
  auto found = request(context, address, type);
  if (!found) return platform::fail(std::move(found.error()));
  if (auto* linked = std::get_if<ProtocolAddress>(&*found)) return *linked;
  auto& assembly = std::get<Assembly>(*found);
  // Saved before the assembly is moved into `assemble`, since the finished protocol is filed under
  // this address.
  const BytecodeAddress at = assembly.at;
  auto built = assemble(context, std::move(assembly));
  if (!built) return platform::fail(std::move(built.error()));
  return context.add_protocol(at, std::move(*built));
}

namespace bytecode2protocol {

// Starts the assembly directly, without looking for a linked protocol or resolving a pointer, so
// `address` must already be that of the array itself.
Bytecode2ProtocolResult<protocols::Protocol> NewArrayProtocol::transform(Bytecode2ProtocolContext& context,
                                                                         BytecodeAddress address,
                                                                         LudraType element_type, std::uint64_t size) {
  auto assembly = array_assembly(context, address, std::move(element_type), size);
  if (!assembly) return platform::fail(std::move(assembly.error()));
  return assemble(context, std::move(*assembly));
}

// Works like the array version: `address` must be the tuple's own, and the finished record is
// returned without being added.
Bytecode2ProtocolResult<protocols::Protocol> NewTupleProtocol::transform(Bytecode2ProtocolContext& context,
                                                                         BytecodeAddress address, LudraType left_type,
                                                                         LudraType right_type) {
  auto assembly = tuple_assembly(context, address, std::move(left_type), std::move(right_type));
  if (!assembly) return platform::fail(std::move(assembly.error()));
  return assemble(context, std::move(*assembly));
}

}  // namespace bytecode2protocol

}  // namespace jit_compiler
