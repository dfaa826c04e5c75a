/*
 * Defines the state messages as closed sets that nest in one another, from comparison up to
 * division and modulo by a secret divisor. In each struct the position of a payload in the base's
 * list is its wire tag, and the Case enum names those positions. The two lists must therefore stay
 * in step, and reordering or inserting a case changes the encoding. The wire functions are
 * declared at the end, once every type is complete.
 */
#pragma once

// State messages of the online protocols, carried inside the execution machine's protocol messages.

#include <cstdint>
#include <utility>

#include "protocols/primitive_state_messages.h"

namespace protocols {

// Tags 1 and 2 carry the same payload type, so only the index separates them:
// make<PubInnerProduct> yields tag 2, while a lookup by type would be ambiguous.
struct CompareStateMessage
    : ClosedSet<CompareStateMessage, RevealStateMessage<Element>, PubMultStateMessage, PubMultStateMessage> {
  enum Case : std::uint32_t { MaskedComparandsReveal, PubMult, PubInnerProduct };
};

struct Modulo2mStateMessage : ClosedSet<Modulo2mStateMessage, RevealStateMessage<Element>, CompareStateMessage> {
  enum Case : std::uint32_t { CReveal, CComparison };
};

// RandomComparison and CComparison both hold a CompareStateMessage and differ only in their tags,
// 1 and 2.
struct ModuloStateMessage
    : ClosedSet<ModuloStateMessage, RevealStateMessage<Element>, CompareStateMessage, CompareStateMessage> {
  enum Case : std::uint32_t { CReveal, RandomComparison, CComparison };
};

// A single case is still a closed set and not a Wrapper: tag 0 is written before the modulo
// message.
struct DivisionIntegerPublicDivisorStateMessage
    : ClosedSet<DivisionIntegerPublicDivisorStateMessage, ModuloStateMessage> {
  enum Case : std::uint32_t { Modulo };
};

struct TruncPrStateMessage : ClosedSet<TruncPrStateMessage, RevealStateMessage<Element>> {
  enum Case : std::uint32_t { Reveal };
};

struct MultTruncStateMessage : ClosedSet<MultTruncStateMessage, MultStateMessage, TruncPrStateMessage> {
  enum Case : std::uint32_t { Mult, Trunc };
};

// Ten cases over few payload types: CompareStateMessage sits at tags 0, 2 and 8, and
// MultStateMessage at 1, 3, 7 and 9. A swapped pair among these would still compile, so check the
// list against the enum by position.
struct DivisionIntegerSecretDivisorStateMessage
    : ClosedSet<DivisionIntegerSecretDivisorStateMessage, CompareStateMessage, MultStateMessage, CompareStateMessage,
                MultStateMessage, std::pair<MultTruncStateMessage, std::uint32_t>, MultTruncStateMessage,
                Modulo2mStateMessage, MultStateMessage, CompareStateMessage, MultStateMessage> {
  enum Case : std::uint32_t {
    SignCalculation,
    SignCorrection,
    ScaleCompare,
    ScaleMult,
    // Tag 4 is the one case with a pair, so make takes the sub-message and the integer as two
    // arguments.
    MultTrunc,
    Divide,
    Trunc,
    Product,
    Correction,
    FinalSign,
  };
};

// Each level adds its own tag. A reveal inside the division's MultTrunc case is written as 0
// (DivisionSecret), 4 (MultTrunc), 1 (Trunc), 0 (Reveal), and then the reveal payload.
struct ModuloIntegerSecretDivisorStateMessage
    : ClosedSet<ModuloIntegerSecretDivisorStateMessage, DivisionIntegerSecretDivisorStateMessage, MultStateMessage> {
  enum Case : std::uint32_t { DivisionSecret, Mult };
};

// Passing the struct itself as the first base argument gives it a base of its own, so sets with
// equal payload lists remain unrelated types.
struct IfElseStateMessage : ClosedSet<IfElseStateMessage, MultStateMessage> {
  enum Case : std::uint32_t { Mult };
};

struct PolyEvalStateMessage : ClosedSet<PolyEvalStateMessage, PubMultStateMessage> {
  enum Case : std::uint32_t { PubMult };
};

// PolyEval is itself a one-case set, so this message writes tag 1, then tag 0, then the
// PubMultStateMessage.
struct PrivateOutputEqualityStateMessage
    : ClosedSet<PrivateOutputEqualityStateMessage, RevealStateMessage<Element>, PolyEvalStateMessage> {
  enum Case : std::uint32_t { Reveal, PolyEval };
};

struct PublicOutputEqualityStateMessage : ClosedSet<PublicOutputEqualityStateMessage, PubMultStateMessage> {
  enum Case : std::uint32_t { PubMult };
};

struct ShareToParticleStateMessage : ClosedSet<ShareToParticleStateMessage, PubMultStateMessage> {
  enum Case : std::uint32_t { PubMult };
};

// Every message here needs its line in this list, including those used only inside others, because
// a nested payload is encoded by its own overload.
TAVRIX_PROTOCOLS_DECLARE_WIRE(CompareStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(Modulo2mStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ModuloStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DivisionIntegerPublicDivisorStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(TruncPrStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(MultTruncStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DivisionIntegerSecretDivisorStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ModuloIntegerSecretDivisorStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(IfElseStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PolyEvalStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrivateOutputEqualityStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PublicOutputEqualityStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ShareToParticleStateMessage)

}  // namespace protocols
