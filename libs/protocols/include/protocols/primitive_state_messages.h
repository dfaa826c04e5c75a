/*
 * Gives every primitive message its own type around a plain list, byte array or pair, then
 * combines those types into tagged sets. A wrapper adds nothing to the wire, so its bytes are
 * those of its field, while a closed set puts the position of the chosen case in front. Several
 * wrappers therefore share one wire form, and the surrounding tag or the type the reader asks for
 * is what separates them.
 */
#pragma once

// State messages of the primitive protocols and of the protocols that produce random elements.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "math/encoded_modular_number.h"
#include "protocols/closed_set.h"

namespace protocols {

using Element = math::EncodedModularNumber;

// Single-field wrappers. The element type of the first three is a field element, or a byte for the
// binary-extension part of a ring element.
template <class T>
struct RevealStateMessage : Wrapper<std::vector<T>> {
  using Wrapper<std::vector<T>>::Wrapper;
};
// In these templates the base depends on T, so its name is spelled out in the using line; the
// non-template wrappers below can write plain Wrapper.
template <class T>
struct RanStateMessage : Wrapper<std::vector<T>> {
  using Wrapper<std::vector<T>>::Wrapper;
};
template <class T>
struct ShamirStateMessage : Wrapper<std::vector<T>> {
  using Wrapper<std::vector<T>>::Wrapper;
};
struct MultStateMessage : Wrapper<std::vector<Element>> {
  using Wrapper::Wrapper;
};
struct PubMultStateMessage : Wrapper<std::vector<Element>> {
  using Wrapper::Wrapper;
};
// Exactly 32 bytes, no count on the wire.
struct DiceStateMessage : Wrapper<std::array<std::uint8_t, 32>> {
  using Wrapper::Wrapper;
};
// The prime parts, then the binary-extension parts.
struct Reveal2qStateMessage : Wrapper<std::pair<RevealStateMessage<Element>, RevealStateMessage<std::uint8_t>>> {
  using Wrapper::Wrapper;
};

// The tag selects the element form: bytes 7 and 9 as BinaryExtRan are written 01 02 07 09, that is
// tag, count and one raw byte each.
struct Ran2qStateMessage : ClosedSet<Ran2qStateMessage, RanStateMessage<Element>, RanStateMessage<std::uint8_t>> {
  enum Case : std::uint32_t { PrimeRan, BinaryExtRan };
};

// All three payloads are lists of Element with the same layout, so the tag alone says which step a
// message belongs to.
struct InvRanStateMessage
    : ClosedSet<InvRanStateMessage, RanStateMessage<Element>, MultStateMessage, RevealStateMessage<Element>> {
  enum Case : std::uint32_t { Ran, Mult, Reveal };
};

struct RanBitStateMessage
    : ClosedSet<RanBitStateMessage, RanStateMessage<Element>, RanStateMessage<Element>, PubMultStateMessage> {
  enum Case : std::uint32_t { Ran, RanZero, PubMult };
};

// Ran and RanZero exist both here and inside RanBit. An empty list is 01 00 as this set's own Ran,
// but 00 00 00 as the Ran nested in RanBit.
struct RanBitwiseStateMessage : ClosedSet<RanBitwiseStateMessage, RanBitStateMessage, RanStateMessage<Element>,
                                          RanStateMessage<Element>, PubMultStateMessage> {
  enum Case : std::uint32_t { RanBit, Ran, RanZero, PubMult };
};

struct RanQuaternaryStateMessage
    : ClosedSet<RanQuaternaryStateMessage, RanBitwiseStateMessage, MultStateMessage> {
  enum Case : std::uint32_t { RanBitwise, Mult };
};

// Templates are listed per instantiation: Reveal and Ran for Element and for bytes, Shamir for
// Element alone.
TAVRIX_PROTOCOLS_DECLARE_WIRE(RevealStateMessage<Element>)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RevealStateMessage<std::uint8_t>)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RanStateMessage<Element>)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RanStateMessage<std::uint8_t>)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ShamirStateMessage<Element>)
TAVRIX_PROTOCOLS_DECLARE_WIRE(MultStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PubMultStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DiceStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(Reveal2qStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(Ran2qStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(InvRanStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RanBitStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RanBitwiseStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(RanQuaternaryStateMessage)

}  // namespace protocols

// The array has a fixed length and no count, so its smallest encoding is the full 32 bytes under
// any Config. The specialization has to be visible before anything uses the size for this type.
template <class Config>
struct encoding::MinEncodedSize<Config, protocols::DiceStateMessage> : std::integral_constant<std::size_t, 32> {};
