/*
 * Pins the exact bytes of selected messages and the exact error texts for malformed ones, all
 * under ConfigA. The helpers wire and read turn a message into bytes and back, so most checks
 * compare against a literal byte list. This complements the round-trip tests, which would still
 * pass if writer and reader changed their format together. The cases move from single wrappers to
 * deep nesting, then to sets with repeated payload types, and end with input that must be refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "message_samples.h"

namespace protocols {
namespace state_messages_test {

using Bytes = std::vector<std::uint8_t>;
using samples::element;

// Encodes v or returns an empty list after recording a failure. ASSERT cannot be used here because
// it needs a function returning void.
template <class T>
Bytes wire(const T& v) {
  auto out = encoding::serialize<encoding::ConfigA>(v);
  EXPECT_TRUE(out);
  return out ? *out : Bytes{};
}

template <class T>
platform::Result<T, encoding::DecodeError> read(const Bytes& b) {
  return encoding::deserialize<encoding::ConfigA, T>(b);
}

TEST(StateMessagesTest, WrapperWireForms) {
  // A default wrapper is an empty list, and the single 00 is its count.
  EXPECT_EQ(wire(MultStateMessage()), Bytes{0x00});
  EXPECT_EQ(wire(RevealStateMessage<Element>()), Bytes{0x00});
  RanStateMessage<std::uint8_t> bytes_ran({7, 9});
  EXPECT_EQ(wire(bytes_ran), (Bytes{0x02, 0x07, 0x09}));
  EXPECT_EQ(wire(Ran2qStateMessage::make<Ran2qStateMessage::BinaryExtRan>(bytes_ran)), (Bytes{0x01, 0x02, 0x07, 0x09}));
  Reveal2qStateMessage reveal2q({RevealStateMessage<Element>(), RevealStateMessage<std::uint8_t>({5})});
  // The pair has no header of its own: 00 is the empty prime list, then 01 05 is a byte list with
  // one entry.
  EXPECT_EQ(wire(reveal2q), (Bytes{0x00, 0x01, 0x05}));
  // Reads as count 1, value length 8, the eight value bytes, then 00 as the index of the modulus.
  EXPECT_EQ(wire(MultStateMessage({element(3)})),
            (Bytes{0x01, 0x08, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0x00}));

  DiceStateMessage dice(samples::all<std::array<std::uint8_t, 32>>()[0]);
  auto dice_bytes = wire(dice);
  ASSERT_EQ(dice_bytes.size(), 32u);
  EXPECT_EQ(dice_bytes.front(), 0xE0);
  auto dice_back = read<DiceStateMessage>(dice_bytes);
  ASSERT_TRUE(dice_back);
  EXPECT_TRUE(*dice_back == dice);
  // One byte short is an error, since the length is fixed and nothing on the wire could announce a
  // shorter array.
  auto short_dice = read<DiceStateMessage>(Bytes(dice_bytes.begin(), dice_bytes.end() - 1));
  ASSERT_FALSE(short_dice);
  EXPECT_EQ(short_dice.error().to_string(), "io error: unexpected end of input");
  auto lambda = wire(LambdaStateMessage::make<LambdaStateMessage::Dice>(dice));
  // One tag byte plus the 32 raw bytes.
  ASSERT_EQ(lambda.size(), 33u);
  EXPECT_EQ(lambda.front(), 0x01);
}

TEST(StateMessagesTest, NestedWireForms) {
  using Exp = ExpStateMessage;
  EXPECT_EQ(wire(Exp::make<Exp::Mult>(MultStateMessage(), 5u)), (Bytes{0x02, 0x00, 0x05}));
  // Integers too large for one byte get a marker: FB announces two little-endian bytes, and 2C 01
  // is 0x012C = 300.
  EXPECT_EQ(wire(Exp::make<Exp::Mult>(MultStateMessage(), 300u)), (Bytes{0x02, 0x00, 0xFB, 0x2C, 0x01}));

  auto s2p = PrepShareToParticleStateMessage::make<PrepShareToParticleStateMessage::Lambda>(
      LambdaStateMessage::make<LambdaStateMessage::PassiveExp>(
          Exp::make<Exp::Ran2q>(Ran2qStateMessage::make<Ran2qStateMessage::BinaryExtRan>(
              RanStateMessage<std::uint8_t>({7})))));
  // Lambda 01, PassiveExp 00, Ran2q 00, BinaryExtRan 01, then the list: count 01 and the byte 07.
  EXPECT_EQ(wire(s2p), (Bytes{0x01, 0x00, 0x00, 0x01, 0x01, 0x07}));

  auto division = PrepDivisionIntegerSecretStateMessage::make<PrepDivisionIntegerSecretStateMessage::PrepTrunc>(
      PrepModulo2mStateMessage::make<PrepModulo2mStateMessage::PrepCompare>(
          PrepCompareStateMessage::make<PrepCompareStateMessage::RanQuaternary>(
              RanQuaternaryStateMessage::make<RanQuaternaryStateMessage::RanBitwise>(
                  RanBitwiseStateMessage::make<RanBitwiseStateMessage::RanBit>(
                      RanBitStateMessage::make<RanBitStateMessage::PubMult>(PubMultStateMessage()))))));
  // Six tags from the outside in, PrepTrunc 02, PrepCompare 01, RanQuaternary 01, RanBitwise 00,
  // RanBit 00, PubMult 02, and a final 00 for the empty list.
  EXPECT_EQ(wire(division), (Bytes{0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00}));

  auto alpha = AlphaStateMessage::make<AlphaStateMessage::Ran2q>(
      Ran2qStateMessage::make<Ran2qStateMessage::PrimeRan>(RanStateMessage<Element>()));
  EXPECT_EQ(wire(alpha), (Bytes{0x00, 0x00, 0x00}));

  using Div = DivisionIntegerSecretDivisorStateMessage;
  auto modulo = ModuloIntegerSecretDivisorStateMessage::make<ModuloIntegerSecretDivisorStateMessage::DivisionSecret>(
      Div::make<Div::Divide>(MultTruncStateMessage::make<MultTruncStateMessage::Trunc>(
          TruncPrStateMessage::make<TruncPrStateMessage::Reveal>(RevealStateMessage<Element>()))));
  EXPECT_EQ(wire(modulo), (Bytes{0x00, 0x05, 0x01, 0x00, 0x00}));

  auto mult = MultTruncStateMessage::make<MultTruncStateMessage::Mult>(MultStateMessage());
  // MultTrunc and Divide wrap the same inner message; they differ in the tag, 04 or 05, and in the
  // integer 07 that only the pair appends.
  EXPECT_EQ(wire(Div::make<Div::MultTrunc>(mult, 7u)), (Bytes{0x04, 0x00, 0x00, 0x07}));
  EXPECT_EQ(wire(Div::make<Div::Divide>(mult)), (Bytes{0x05, 0x00, 0x00}));
  auto pair_back = read<Div>(Bytes{0x04, 0x00, 0x00, 0x07});
  ASSERT_TRUE(pair_back);
  ASSERT_EQ(pair_back->tag(), Div::MultTrunc);
  EXPECT_EQ(pair_back->get_if<Div::MultTrunc>()->second, 7u);
}

TEST(StateMessagesTest, CasesWithTheSamePayloadKeepTheirTag) {
  auto ran = read<PrepPublicOutputEqualityStateMessage>(Bytes{0x01, 0x00});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->tag(), PrepPublicOutputEqualityStateMessage::Ran);
  auto ran_zero = read<PrepPublicOutputEqualityStateMessage>(Bytes{0x00, 0x00});
  ASSERT_TRUE(ran_zero);
  EXPECT_EQ(ran_zero->tag(), PrepPublicOutputEqualityStateMessage::RanZero);
  // Both payloads are empty lists of the same type, so the inequality shows that the tag takes
  // part in comparison.
  EXPECT_FALSE(*ran == *ran_zero);

  auto inner = CompareStateMessage::make<CompareStateMessage::PubInnerProduct>(PubMultStateMessage({element(4)}));
  auto back = read<CompareStateMessage>(wire(inner));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tag(), CompareStateMessage::PubInnerProduct);
  // PubMult has the same payload type as the stored case, yet get_if yields null because it
  // matches on the case.
  EXPECT_EQ(back->get_if<CompareStateMessage::PubMult>(), nullptr);
  EXPECT_TRUE(*back == inner);
}

TEST(StateMessagesTest, BadInputFailsTheWholeMessage) {
  struct Case {
    const char* label;
    platform::Result<void, encoding::DecodeError> (*read)(const Bytes&);
    Bytes bytes;
    const char* error;
  };
  // Makes a decoder for T that keeps only success or the error. The leading plus turns the
  // captureless lambda into a plain function pointer, so rows for different message types fit one
  // struct; type_identity passes T without building a message.
  auto as = []<class T>(std::type_identity<T>) {
    return +[](const Bytes& b) -> platform::Result<void, encoding::DecodeError> {
      auto r = encoding::deserialize<encoding::ConfigA, T>(b);
      if (!r) return platform::fail(r.error());
      return {};
    };
  };
  // Errors from inner levels must surface unchanged, as in 02 01 01 00 00 03, where RanBit refuses
  // tag 3. FD and eight bytes ending in 10 give a count of 2^60, which must hit the size limit
  // rather than run out of input. FB 00 10 gives 4096, which passes the limit and fails only when
  // the bytes end. In the malformed element, 09 stands where the modulus index belongs, and nine
  // values exist.
  const Case cases[] = {
      {"Ran2q tag 2", as(std::type_identity<Ran2qStateMessage>{}), {0x02}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"RanBitwise tag 4", as(std::type_identity<RanBitwiseStateMessage>{}), {0x04}, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"Alpha tag 1", as(std::type_identity<AlphaStateMessage>{}), {0x01}, "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"bad tag six levels down", as(std::type_identity<PrepDivisionIntegerSecretStateMessage>{}),
       {0x02, 0x01, 0x01, 0x00, 0x00, 0x03}, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"bad tag under a pair", as(std::type_identity<DivisionIntegerSecretDivisorStateMessage>{}),
       {0x04, 0x02, 0x00, 0x07}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"ends before the pair's integer", as(std::type_identity<ExpStateMessage>{}), {0x02, 0x00},
       "io error: unexpected end of input"},
      {"2^60 elements in 10 bytes", as(std::type_identity<MultStateMessage>{}),
       {0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00}, "the size limit has been reached"},
      {"count beyond the input", as(std::type_identity<PrepCompareStateMessage>{}),
       {0x05, 0xFB, 0x00, 0x10, 0x00}, "io error: unexpected end of input"},
      {"malformed element", as(std::type_identity<TruncPrStateMessage>{}), {0x00, 0x01, 0x01, 0x05, 0x09},
       "invalid value: integer `9`, expected variant index 0 <= i < 9"},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.bytes);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().to_string(), c.error) << c.label;
  }

  // Every one-case type refuses tag 1.
#define TAVRIX_CHECK_ONE_CASE(Type, n)                                                               \
  if constexpr ((n) == 1) {                                                                          \
    auto r = read<Type>(Bytes{0x01, 0x00});                                                          \
    ASSERT_FALSE(r) << #Type;                                                                        \
    EXPECT_EQ(r.error().to_string(), "invalid value: integer `1`, expected variant index 0 <= i < 1") << #Type; \
  }
  // Expands over all the closed sets, but the body acts only where the listed count is 1. Each
  // expansion is its own block, so the repeated variable r does not clash.
  TAVRIX_PROTOCOL_CLOSED_SETS(TAVRIX_CHECK_ONE_CASE)
#undef TAVRIX_CHECK_ONE_CASE
}

}  // namespace state_messages_test
}  // namespace protocols
