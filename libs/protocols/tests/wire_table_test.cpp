// The protocol state messages against the nodes' table of their cases: every case of every closed
// set, with its tag and the type it carries.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/online_state_messages.h"
#include "protocols/preprocessing_state_messages.h"
#include "testing/wire_table.h"

namespace protocols {
namespace wire_table_test {

// Holds the case numbering to literal values, which encoding and decoding alone cannot do: both
// sides take the tag from the same enum, so they agree even after a reordering. Swapping
// CompareLeastBitMult and CompareMostBitMult in PrepCompareStateMessage, for example, would still
// compile and round-trip, because both carry a MultStateMessage, yet a peer using the old order
// would take one step's message for the other's. Here the swapped names would no longer match the
// tags 2 and 3 in their rows. A mismatch therefore means a change of wire format, so the row
// should not simply be edited to fit.
TEST(StateMessageWireTable, EveryCaseOfEveryClosedSet) {
  // Each row gives the set, the enumerator, the tag as a plain number and the payload type; rows
  // are grouped by set, with tags rising from 0. There are 78: 14 for the primitive sets, 34 for
  // preprocessing and 30 for online. A pair payload contains a comma, which the preprocessor
  // treats as an argument separator, so those rows pass five arguments instead of four. A case
  // appended to a set needs one new row, while one inserted earlier shifts every later tag: a case
  // put before RanZero in PrepCompareStateMessage would move it from 5 to 6.
  const std::vector<::testing::wire_table::Row> rows{
      TAVRIX_WIRE_CASE(Ran2qStateMessage, PrimeRan, 0, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(Ran2qStateMessage, BinaryExtRan, 1, RanStateMessage<std::uint8_t>),
      TAVRIX_WIRE_CASE(InvRanStateMessage, Ran, 0, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(InvRanStateMessage, Mult, 1, MultStateMessage),
      TAVRIX_WIRE_CASE(InvRanStateMessage, Reveal, 2, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(RanBitStateMessage, Ran, 0, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(RanBitStateMessage, RanZero, 1, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(RanBitStateMessage, PubMult, 2, PubMultStateMessage),
      TAVRIX_WIRE_CASE(RanBitwiseStateMessage, RanBit, 0, RanBitStateMessage),
      TAVRIX_WIRE_CASE(RanBitwiseStateMessage, Ran, 1, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(RanBitwiseStateMessage, RanZero, 2, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(RanBitwiseStateMessage, PubMult, 3, PubMultStateMessage),
      TAVRIX_WIRE_CASE(RanQuaternaryStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(RanQuaternaryStateMessage, Mult, 1, MultStateMessage),
      TAVRIX_WIRE_CASE(AlphaStateMessage, Ran2q, 0, Ran2qStateMessage),
      TAVRIX_WIRE_CASE(ExpStateMessage, Ran2q, 0, Ran2qStateMessage),
      TAVRIX_WIRE_CASE(ExpStateMessage, Shamir, 1, ShamirStateMessage<Element>),
      TAVRIX_WIRE_CASE(ExpStateMessage, Mult, 2, std::pair<MultStateMessage, std::uint32_t>),
      TAVRIX_WIRE_CASE(LambdaStateMessage, PassiveExp, 0, ExpStateMessage),
      TAVRIX_WIRE_CASE(LambdaStateMessage, Dice, 1, DiceStateMessage),
      TAVRIX_WIRE_CASE(LambdaStateMessage, Mult, 2, MultStateMessage),
      TAVRIX_WIRE_CASE(LambdaStateMessage, Reveal2q, 3, Reveal2qStateMessage),
      TAVRIX_WIRE_CASE(LambdaStateMessage, Reveal, 4, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepPrefixMultStateMessage, InvRan, 0, InvRanStateMessage),
      TAVRIX_WIRE_CASE(PrepPrefixMultStateMessage, Mult, 1, MultStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, RanQuaternary, 1, RanQuaternaryStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, CompareLeastBitMult, 2, MultStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, CompareMostBitMult, 3, MultStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, PrepPrefixMult, 4, PrepPrefixMultStateMessage),
      TAVRIX_WIRE_CASE(PrepCompareStateMessage, RanZero, 5, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepTruncPrStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(PrepModulo2mStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(PrepModulo2mStateMessage, PrepCompare, 1, PrepCompareStateMessage),
      TAVRIX_WIRE_CASE(PrepModuloStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(PrepModuloStateMessage, PrepCompare, 1, PrepCompareStateMessage),
      TAVRIX_WIRE_CASE(PrepDivisionIntegerSecretStateMessage, PrepCompare, 0, PrepCompareStateMessage),
      TAVRIX_WIRE_CASE(PrepDivisionIntegerSecretStateMessage, PrepTruncPr, 1, PrepTruncPrStateMessage),
      TAVRIX_WIRE_CASE(PrepDivisionIntegerSecretStateMessage, PrepTrunc, 2, PrepModulo2mStateMessage),
      TAVRIX_WIRE_CASE(PrepPolyEvalStateMessage, InvRan, 0, InvRanStateMessage),
      TAVRIX_WIRE_CASE(PrepPolyEvalStateMessage, Mult, 1, std::pair<MultStateMessage, std::uint32_t>),
      TAVRIX_WIRE_CASE(PrepPolyEvalStateMessage, RanZero, 2, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepPrivateOutputEqualityStateMessage, RanBitwise, 0, RanBitwiseStateMessage),
      TAVRIX_WIRE_CASE(PrepPrivateOutputEqualityStateMessage, PrepPolyEval, 1, PrepPolyEvalStateMessage),
      TAVRIX_WIRE_CASE(PrepPublicOutputEqualityStateMessage, RanZero, 0, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepPublicOutputEqualityStateMessage, Ran, 1, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepShareToParticleStateMessage, RanZero, 0, RanStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrepShareToParticleStateMessage, Lambda, 1, LambdaStateMessage),
      TAVRIX_WIRE_CASE(CompareStateMessage, MaskedComparandsReveal, 0, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(CompareStateMessage, PubMult, 1, PubMultStateMessage),
      TAVRIX_WIRE_CASE(CompareStateMessage, PubInnerProduct, 2, PubMultStateMessage),
      TAVRIX_WIRE_CASE(Modulo2mStateMessage, CReveal, 0, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(Modulo2mStateMessage, CComparison, 1, CompareStateMessage),
      TAVRIX_WIRE_CASE(ModuloStateMessage, CReveal, 0, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(ModuloStateMessage, RandomComparison, 1, CompareStateMessage),
      TAVRIX_WIRE_CASE(ModuloStateMessage, CComparison, 2, CompareStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerPublicDivisorStateMessage, Modulo, 0, ModuloStateMessage),
      TAVRIX_WIRE_CASE(TruncPrStateMessage, Reveal, 0, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(MultTruncStateMessage, Mult, 0, MultStateMessage),
      TAVRIX_WIRE_CASE(MultTruncStateMessage, Trunc, 1, TruncPrStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, SignCalculation, 0, CompareStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, SignCorrection, 1, MultStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, ScaleCompare, 2, CompareStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, ScaleMult, 3, MultStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, MultTrunc, 4, std::pair<MultTruncStateMessage, std::uint32_t>),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, Divide, 5, MultTruncStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, Trunc, 6, Modulo2mStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, Product, 7, MultStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, Correction, 8, CompareStateMessage),
      TAVRIX_WIRE_CASE(DivisionIntegerSecretDivisorStateMessage, FinalSign, 9, MultStateMessage),
      TAVRIX_WIRE_CASE(ModuloIntegerSecretDivisorStateMessage, DivisionSecret, 0, DivisionIntegerSecretDivisorStateMessage),
      TAVRIX_WIRE_CASE(ModuloIntegerSecretDivisorStateMessage, Mult, 1, MultStateMessage),
      TAVRIX_WIRE_CASE(IfElseStateMessage, Mult, 0, MultStateMessage),
      TAVRIX_WIRE_CASE(PolyEvalStateMessage, PubMult, 0, PubMultStateMessage),
      TAVRIX_WIRE_CASE(PrivateOutputEqualityStateMessage, Reveal, 0, RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(PrivateOutputEqualityStateMessage, PolyEval, 1, PolyEvalStateMessage),
      TAVRIX_WIRE_CASE(PublicOutputEqualityStateMessage, PubMult, 0, PubMultStateMessage),
      TAVRIX_WIRE_CASE(ShareToParticleStateMessage, PubMult, 0, PubMultStateMessage),
  };
  // Guards the table itself: a set left out entirely has no row that could fail, so the total is
  // pinned. The 31 are 5 primitive, 13 preprocessing and 13 online sets, the same types that
  // TAVRIX_PROTOCOL_CLOSED_SETS lists for the other tests, and the number changes when a set is
  // added or removed. It counts sets, not rows: losing the one row of IfElseStateMessage gives 30,
  // while losing one of the three rows of CompareStateMessage leaves 31. EXPECT is used so that
  // the rows are still checked when the total is off.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 31u);
  ::testing::wire_table::check(rows);
}

}  // namespace wire_table_test
}  // namespace protocols
