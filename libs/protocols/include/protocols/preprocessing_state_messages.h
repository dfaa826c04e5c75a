/*
 * Builds nested tagged unions out of the primitive messages: each struct lists its payload types
 * as ClosedSet arguments and names their positions in a Case enum. On the wire a message is the
 * position of its case followed by the payload, and a payload that is itself a closed set adds its
 * own tag, so nesting shows up as a run of leading tags. The two lists have to stay in the same
 * order, because the position is the tag that the reader picks the payload type by. Later sets
 * carry earlier ones, so the order of the definitions matters too.
 */
#pragma once

// State messages of the preprocessing protocols, carried inside the preprocessing manager messages.

#include <cstdint>
#include <utility>

#include "protocols/primitive_state_messages.h"

namespace protocols {

// A single case still costs a tag: an empty prime list is written as 00 00 00, for Ran2q, PrimeRan
// and a count of zero.
struct AlphaStateMessage : ClosedSet<AlphaStateMessage, Ran2qStateMessage> {
  enum Case : std::uint32_t { Ran2q };
};

struct ExpStateMessage : ClosedSet<ExpStateMessage, Ran2qStateMessage, ShamirStateMessage<Element>,
                                   std::pair<MultStateMessage, std::uint32_t>> {
  // Mult pairs the message with an integer written after it, so an empty MultStateMessage with 5
  // becomes 02 00 05.
  enum Case : std::uint32_t { Ran2q, Shamir, Mult };
};

struct LambdaStateMessage : ClosedSet<LambdaStateMessage, ExpStateMessage, DiceStateMessage, MultStateMessage,
                                      Reveal2qStateMessage, RevealStateMessage<Element>> {
  enum Case : std::uint32_t { PassiveExp, Dice, Mult, Reveal2q, Reveal };
};

struct PrepPrefixMultStateMessage : ClosedSet<PrepPrefixMultStateMessage, InvRanStateMessage, MultStateMessage> {
  enum Case : std::uint32_t { InvRan, Mult };
};

struct PrepCompareStateMessage
    : ClosedSet<PrepCompareStateMessage, RanBitwiseStateMessage, RanQuaternaryStateMessage, MultStateMessage,
                MultStateMessage, PrepPrefixMultStateMessage, RanStateMessage<Element>> {
  // CompareLeastBitMult and CompareMostBitMult carry the same type, so only tags 2 and 3 tell them
  // apart; callers have to select by case, not by payload type.
  enum Case : std::uint32_t {
    RanBitwise,
    RanQuaternary,
    CompareLeastBitMult,
    CompareMostBitMult,
    PrepPrefixMult,
    RanZero,
  };
};

struct PrepTruncPrStateMessage : ClosedSet<PrepTruncPrStateMessage, RanBitwiseStateMessage> {
  enum Case : std::uint32_t { RanBitwise };
};

// Has the same payloads in the same order as PrepModuloStateMessage, so equal content gives equal
// bytes; the reader must already know which of the two it expects.
struct PrepModulo2mStateMessage
    : ClosedSet<PrepModulo2mStateMessage, RanBitwiseStateMessage, PrepCompareStateMessage> {
  enum Case : std::uint32_t { RanBitwise, PrepCompare };
};

struct PrepModuloStateMessage : ClosedSet<PrepModuloStateMessage, RanBitwiseStateMessage, PrepCompareStateMessage> {
  enum Case : std::uint32_t { RanBitwise, PrepCompare };
};

struct PrepDivisionIntegerSecretStateMessage
    : ClosedSet<PrepDivisionIntegerSecretStateMessage, PrepCompareStateMessage, PrepTruncPrStateMessage,
                PrepModulo2mStateMessage> {
  // PrepTrunc carries a PrepModulo2mStateMessage; PrepTruncPrStateMessage belongs to the separate
  // case 1.
  enum Case : std::uint32_t { PrepCompare, PrepTruncPr, PrepTrunc };
};

struct PrepPolyEvalStateMessage
    : ClosedSet<PrepPolyEvalStateMessage, InvRanStateMessage, std::pair<MultStateMessage, std::uint32_t>,
                RanStateMessage<Element>> {
  enum Case : std::uint32_t { InvRan, Mult, RanZero };
};

struct PrepPrivateOutputEqualityStateMessage
    : ClosedSet<PrepPrivateOutputEqualityStateMessage, RanBitwiseStateMessage, PrepPolyEvalStateMessage> {
  enum Case : std::uint32_t { RanBitwise, PrepPolyEval };
};

struct PrepPublicOutputEqualityStateMessage
    : ClosedSet<PrepPublicOutputEqualityStateMessage, RanStateMessage<Element>, RanStateMessage<Element>> {
  enum Case : std::uint32_t { RanZero, Ran };
};

struct PrepShareToParticleStateMessage
    : ClosedSet<PrepShareToParticleStateMessage, RanStateMessage<Element>, LambdaStateMessage> {
  enum Case : std::uint32_t { RanZero, Lambda };
};

// Names each closed set of this header once, after its definition. A set added above also needs
// its entry in the sample list and in the wire table of the tests.
TAVRIX_PROTOCOLS_DECLARE_WIRE(AlphaStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ExpStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(LambdaStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepPrefixMultStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepCompareStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepTruncPrStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepModulo2mStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepModuloStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepDivisionIntegerSecretStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepPolyEvalStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepPrivateOutputEqualityStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepPublicOutputEqualityStateMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PrepShareToParticleStateMessage)

}  // namespace protocols
