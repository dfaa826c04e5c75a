/*
 * Turns a bytecode program into a ProtocolsModel by walking its operations once, in order. The
 * context carries the shared state: links from a bytecode address and a type to a protocol
 * address, pointers that let one bytecode address stand for another, and the provider of free
 * protocol addresses. Inputs reserve their addresses first, then operations add protocols, links
 * or pointers, and finally each output is looked up in the form in which it is delivered. The
 * first failure ends the run and is returned in place of a model.
 */
#include "jit_compiler/bytecode2protocol.h"

#include "ludra_value/ludra_type_metadata.h"

namespace jit_compiler {

using ludra_value::LudraType;
namespace b2p = bytecode2protocol;

// Hands out the current address and moves on by the slots the type takes: one for a primitive, one
// plus the size for an array, three for a tuple. Starting at 5, an array of 3 gets address 5 and
// leaves 9 as the next, a tuple leaves 8. Only the outer type is counted; element types are not
// looked into.
Bytecode2ProtocolResult<ProtocolAddress> ProtocolAddressProvider::next_available_address(const LudraType& type) {
  const ProtocolAddress current = next_address;
  auto next = current.next();
  if (!next) return platform::fail(Bytecode2ProtocolError(next.error()));
  if (auto array = type.as_array()) {
    next = next->advance(array->size);
  } else if (type.as_tuple()) {
    next = next->advance(2);
  } else if (!type.is_primitive()) {
    return platform::fail(Bytecode2ProtocolError::unsupported_compound_type());
  }
  // Checks the second step, which for a compound can overflow although the first did not.
  // next_address is written only after this, so a failed call reserves nothing.
  if (!next) return platform::fail(Bytecode2ProtocolError(next.error()));
  next_address = *next;
  return current;
}

Bytecode2ProtocolContext::Bytecode2ProtocolContext(const ProgramBytecode& bytecode)
    : model_(ProtocolsModel::create(bytecode.source_files, bytecode.source_refs)), bytecode_(bytecode) {}

// Looks up in two stages, first the resolved bytecode address, then the exact type, since one
// value can exist in several forms, for example as a particle and as a share. An empty result does
// not tell which of the two was missing.
std::optional<ProtocolAddress> Bytecode2ProtocolContext::protocol_address(BytecodeAddress address,
                                                                          const LudraType& type) const {
  auto links = links_.find(resolve_pointer(address));
  if (links == links_.end()) return std::nullopt;
  auto link = links->second.find(type);
  if (link == links->second.end()) return std::nullopt;
  return link->second;
}

// Stores a protocol under a fresh address and makes it findable under the bytecode address and the
// protocol's type. An address already set in the protocol is overwritten.
Bytecode2ProtocolResult<ProtocolAddress> Bytecode2ProtocolContext::add_protocol(BytecodeAddress address,
                                                                                protocols::Protocol protocol) {
  const BytecodeAddress resolved = resolve_pointer(address);
  auto reserved = address_provider_.next_available_address(protocol.ty());
  if (!reserved) return reserved;
  // Linking comes before the insertion, so a second protocol of the same type for one bytecode
  // address is refused before it enters the model. The address reserved for it stays used up. The
  // type is read here while the protocol is still intact, as the next step moves it.
  if (auto linked = create_link_to_protocol(resolved, *reserved, protocol.ty()); !linked)
    return platform::fail(std::move(linked.error()));
  model_.protocols.insert_or_assign(*reserved, std::move(protocol).with_address(*reserved));
  return reserved;
}

// Records that the value at the bytecode address, in the given type, lies at protocol_address.
// Loads and literals use it directly and thus get by without a protocol of their own. Resolving
// again is harmless for callers that already did, because a resolved address resolves to itself.
Bytecode2ProtocolResult<void> Bytecode2ProtocolContext::create_link_to_protocol(BytecodeAddress address,
                                                                                ProtocolAddress protocol_address,
                                                                                const LudraType& type) {
  auto& links = links_[resolve_pointer(address)];
  // A type can be linked only once per address. As a public value also takes the derived types
  // below, a later attempt to link its share form fails here too.
  if (links.contains(type)) return platform::fail(Bytecode2ProtocolError::duplicate_transformation());
  if (type.is_public()) {
    // Whoever asks for a public value as a share or a particle reads the public value itself.
    if (!type.is_boolean()) {
      auto particle = ludra_value::as_shamir_particle(type);
      if (!particle) return platform::fail(Bytecode2ProtocolError(std::move(particle.error())));
      // Replaces a link already held under the particle type, and the share link below does the
      // same. A public integer at addr(7) is then found at addr(7) under its public, particle and
      // share types; a public boolean only under its own type and the share.
      links.insert_or_assign(std::move(*particle), protocol_address);
    }
    auto share = ludra_value::as_shamir_share(type);
    if (!share) return platform::fail(Bytecode2ProtocolError(std::move(share.error())));
    links.insert_or_assign(std::move(*share), protocol_address);
  }
  links.emplace(type, protocol_address);
  return {};
}

// Follows pointers until an address has none; an address without a pointer is returned as it is.
// The loop is needed although targets are stored resolved, since a target can become a pointer
// later: after 5 to 3 and then 3 to 1, address 5 takes two steps to reach 1.
BytecodeAddress Bytecode2ProtocolContext::resolve_pointer(BytecodeAddress address) const {
  // Pointers are stored resolved and never to themselves, so no chain closes on itself.
  for (auto it = pointers_.find(address); it != pointers_.end(); it = pointers_.find(address)) address = it->second;
  return address;
}

// Makes standing an alias of target and returns the target stored for it before, or nothing if
// there was none. That earlier value is read before the map changes.
std::optional<BytecodeAddress> Bytecode2ProtocolContext::create_pointer(BytecodeAddress standing,
                                                                        BytecodeAddress target) {
  const BytecodeAddress resolved = resolve_pointer(target);
  std::optional<BytecodeAddress> previous;
  if (auto it = pointers_.find(standing); it != pointers_.end()) previous = it->second;
  // Occurs when the target already leads back to standing: with 3 pointing to 1, a request for 1
  // to stand for 3 resolves to 1. Storing it would make resolve_pointer loop forever.
  if (resolved == standing) {
    pointers_.erase(standing);  // an address standing for itself is just the value
  } else {
    pointers_.insert_or_assign(standing, resolved);
  }
  return previous;
}

Bytecode2ProtocolResult<ProtocolsModel> Bytecode2Protocol::transform(const ProgramBytecode& bytecode) {
  Bytecode2ProtocolContext context(bytecode);
  // Literals get no protocols: load_literal links straight to their addresses, so the model has to
  // carry the values themselves.
  context.model().literals = bytecode.literals();
  if (auto ok = create_input_memory_scheme(context); !ok) return platform::fail(std::move(ok.error()));
  // The order matters, because a lookup finds only links made so far: the operations producing a
  // value have to come before those using it.
  for (const auto& operation : bytecode.operations()) {
    if (auto ok = transform_operation(context, operation); !ok) return platform::fail(std::move(ok.error()));
  }
  for (const auto& output : bytecode.outputs()) {
    // Private parts are delivered as shares, public ones as they are.
    auto delivered =
        ludra_value::LudraTypeMetadata::from_type(output.ty)
            .with_shape_if(ludra_value::LudraTypeShape::ShamirShare,
                           [](const auto& p) { return p.shape != ludra_value::LudraTypeShape::PublicVariable; })
            .to_type();
    if (!delivered) return platform::fail(Bytecode2ProtocolError(std::move(delivered.error())));
    // Asks for the value in the delivered type, not in the type the output was computed in, so the
    // address stored below can differ from that of the operation's own result. This must wait
    // until all operations are done.
    auto address = adapted_protocol(context, output.source, *delivered);
    if (!address) return platform::fail(std::move(address.error()));
    // The type is moved only here, after the lookup has used it. A further output with the same
    // name would replace the entry.
    context.model().output_memory_scheme.insert_or_assign(output.name,
                                                          OutputMemoryAllocation{*address, std::move(*delivered)});
  }
  return std::move(context).into_model();
}

// Has to run before any operation is transformed, so that protocol results are placed behind the
// inputs. An integer and an array of 3 together move the provider on by 1 + 4 = 5 addresses.
Bytecode2ProtocolResult<void> Bytecode2Protocol::create_input_memory_scheme(Bytecode2ProtocolContext& context) {
  for (const auto& input : context.bytecode().inputs()) {
    // Each input reserves the heap addresses a protocol result of its type would take.
    if (auto reserved = context.address_provider().next_available_address(input.ty); !reserved)
      return platform::fail(std::move(reserved.error()));
    auto slots = address_count(input.ty);
    if (!slots) return platform::fail(Bytecode2ProtocolError(slots.error()));
    // The key is the input's own bytecode address, the one load_input links to. The address
    // returned by the provider is not used; the call above serves only to advance it.
    context.model().input_memory_scheme.insert_or_assign(ProtocolAddress(input.address),
                                                         InputMemoryAllocation{input.name, *slots});
  }
  return {};
}

// An operation ends in one of several ways: a record is built and added, an existing location is
// linked, a pointer is set, nothing happens, or the kind is refused as not supported.
Bytecode2ProtocolResult<void> Bytecode2Protocol::transform_operation(Bytecode2ProtocolContext& context,
                                                                     const bytecode::Operation& operation) {
  using bytecode::OperationKind;
  // Shared ending for the cases that build a protocol: it passes a build error on, otherwise adds
  // the protocol under the operation's address. The new protocol address is dropped, since later
  // operations find it through the links.
  auto add = [&](Bytecode2ProtocolResult<protocols::Protocol> built) -> Bytecode2ProtocolResult<void> {
    if (!built) return platform::fail(std::move(built.error()));
    if (auto added = context.add_protocol(operation.address(), std::move(*built)); !added)
      return platform::fail(std::move(added.error()));
    return {};
  };
  const auto& record = operation.record();
  switch (operation.kind()) {
    case OperationKind::Not:
      return add(b2p::Not::transform(context, std::get<bytecode::Not>(record)));
    case OperationKind::IfElse:
      return add(b2p::IfElse::transform(context, std::get<bytecode::IfElse>(record)));
    case OperationKind::Reveal:
      return add(b2p::Reveal::transform(context, std::get<bytecode::Reveal>(record)));
    case OperationKind::Random:
      return add(b2p::Random::transform(context, std::get<bytecode::Random>(record)));
    case OperationKind::Load:
      return load_input(context, std::get<bytecode::Load>(record));
    case OperationKind::Literal:
      return load_literal(context, std::get<bytecode::LiteralRef>(record));
    case OperationKind::Get: {
      const auto& get = std::get<bytecode::Get>(record);
      // Costs no protocol and no address: from now on each lookup of get.address ends at the
      // source. The earlier target that create_pointer returns is not needed here.
      context.create_pointer(get.address, get.source);
      return {};
    }
    case OperationKind::New:
      return {};  // assembled only when a consumer asks for the compound value
    case OperationKind::Cast:
      return platform::fail(Bytecode2ProtocolError::operation_not_supported("cast"));
    case OperationKind::ShareToParticle:
      return platform::fail(Bytecode2ProtocolError::operation_not_supported("share-to-particle"));
    case OperationKind::Addition:
      return add(b2p::Addition::transform(context, std::get<bytecode::Addition>(record)));
    case OperationKind::Subtraction:
      return add(b2p::Subtraction::transform(context, std::get<bytecode::Subtraction>(record)));
    case OperationKind::Multiplication:
      return add(b2p::Multiplication::transform(context, std::get<bytecode::Multiplication>(record)));
    case OperationKind::Power:
      return add(b2p::Power::transform(context, std::get<bytecode::Power>(record)));
    case OperationKind::Division:
      return add(b2p::Division::transform(context, std::get<bytecode::Division>(record)));
    case OperationKind::Modulo:
      return add(b2p::Modulo::transform(context, std::get<bytecode::Modulo>(record)));
    case OperationKind::TruncPr:
      return add(b2p::TruncPr::transform(context, std::get<bytecode::TruncPr>(record)));
    case OperationKind::LeftShift:
      return add(b2p::LeftShift::transform(context, std::get<bytecode::LeftShift>(record)));
    case OperationKind::RightShift:
      return add(b2p::RightShift::transform(context, std::get<bytecode::RightShift>(record)));
    case OperationKind::Equals:
      return add(b2p::Equals::transform(context, std::get<bytecode::Equals>(record)));
    case OperationKind::LessThan:
      return add(b2p::LessThan::transform(context, std::get<bytecode::LessThan>(record)));
    case OperationKind::PublicOutputEquality:
      return add(b2p::PublicOutputEquality::transform(context, std::get<bytecode::PublicOutputEquality>(record)));
    case OperationKind::InnerProduct:
      return add(b2p::InnerProduct::transform(context, std::get<bytecode::InnerProduct>(record)));
  }
  // Reached only by a kind without a case above. The switch has no default, which lets the
  // compiler warn when a new enumerator is left out.
  return platform::fail(Bytecode2ProtocolError::operation_not_supported(std::string(operation.variant_name())));
}

// Makes the loaded address refer to the input's memory, without copying or adding a protocol. The
// link is stored under the internal form of the input's type, so consumers have to ask for that
// form. Two loads of one input into different addresses share the same protocol address.
Bytecode2ProtocolResult<void> Bytecode2Protocol::load_input(Bytecode2ProtocolContext& context,
                                                            const bytecode::Load& load) {
  auto type = context.bytecode().memory_element_type(load.source);
  if (!type) return platform::fail(Bytecode2ProtocolError(type.error()));
  return context.create_link_to_protocol(load.address, ProtocolAddress(load.source), type->to_internal_type());
}

// Works like load_input, but links under the type exactly as the bytecode gives it. For a public
// type, create_link_to_protocol adds the derived links, so the literal can also be read where a
// share is wanted.
Bytecode2ProtocolResult<void> Bytecode2Protocol::load_literal(Bytecode2ProtocolContext& context,
                                                              const bytecode::LiteralRef& reference) {
  auto type = context.bytecode().memory_element_type(reference.source);
  if (!type) return platform::fail(Bytecode2ProtocolError(type.error()));
  return context.create_link_to_protocol(reference.address, ProtocolAddress(reference.source), *type);
}

namespace bytecode2protocol {

// Tells whether the value at this address can be had in the wanted type by converting its
// particle. A type with no particle form counts as not applicable rather than as an error.
bool ParticleToShare::is_applicable(const Bytecode2ProtocolContext& context, BytecodeAddress address,
                                    const LudraType& type) {
  auto particle = ludra_value::as_shamir_particle(type);
  return particle && context.exist_protocol_of_type(address, *particle);
}

// Builds the conversion but neither stores nor links it; the record still has its default address,
// which add_protocol fills in. Call it only where is_applicable holds, or the missing particle
// becomes an error. With the particle at addr(4), the result has addr(4) as operand and the wanted
// type as its own.
Bytecode2ProtocolResult<protocols::Protocol> ParticleToShare::apply(const Bytecode2ProtocolContext& context,
                                                                    BytecodeAddress address, LudraType type) {
  auto particle = ludra_value::as_shamir_particle(type);
  if (!particle) return platform::fail(Bytecode2ProtocolError(std::move(particle.error())));
  auto operand = context.protocol_address(address, *particle);
  if (!operand) return platform::fail(Bytecode2ProtocolError::resultant_protocol_not_found());
  protocols::ParticleToShare record;
  // The type can be given away here because the particle type was derived from it earlier.
  record.ty = std::move(type);
  record.operand = *operand;
  return protocols::Protocol(std::move(record));
}

}  // namespace bytecode2protocol

}  // namespace jit_compiler
