/*
 * Pins down the behaviour of party identifiers: their base58 text and its length limit, their
 * ordering, construction, hashing and wire form. Most tests compare against literal bytes or
 * strings, so a change of format shows up even when encoding and decoding still agree with each
 * other.
 */
#include "basic_types/party_id.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "encoding/serialize.h"

namespace party_id_test {

using basic_types::PartyId;
using basic_types::PartyIdError;
using Bytes = std::vector<std::uint8_t>;

TEST(PartyId, TextFormRoundTrips) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Each leading zero byte becomes one '1', and the remaining bytes are read as one big-endian
  // number. So 0x3a is 58 = 1 * 58 + 0, whose digits 1 and 0 are written '2' and '1'. The empty
  // identifier maps to the empty text.
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "1"},
      {{0x00, 0x00}, "11"},
      {{0x00, 0x01}, "12"},
      {{0x00, 0x00, 0x01}, "112"},
      {{0x01}, "2"},
      {{0x39}, "z"},                                                        // 57, the last digit
      {{0x3a}, "21"},                                                       // 58 carries
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "StV1DL6CwTryKyV"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "11111111"},
  };
  for (const auto& c : cases) {
    const PartyId id(c.bytes);
    EXPECT_EQ(id.to_base58(), c.text);
    EXPECT_EQ(to_string(id), c.text);
    EXPECT_EQ(fmt::format("{}", id), c.text);
    auto parsed = PartyId::from_base58(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, id) << c.text;
    // Compares whole results, so parse must succeed with the same identifier as from_base58.
    EXPECT_EQ(PartyId::parse(c.text), parsed);
  }
}

TEST(PartyId, DebugTextWrapsTheBase58Text) {
  EXPECT_EQ(debug_string(PartyId({0x00, 0x00, 0x01})), "PartyId(112)");
  // The empty identifier has no digits, which leaves the parentheses empty.
  EXPECT_EQ(debug_string(PartyId()), "PartyId()");
}

TEST(PartyId, RejectsTextOutsideTheAlphabet) {
  // The first four are the look-alike characters that base58 leaves out. The others cover spaces,
  // punctuation, non-ASCII bytes and a bad character after valid ones, as in "ab0" and "1\x80".
  for (std::string text : {"0", "O", "I", "l", "2 3", " ", "+", "/", "ab0", "\xc3\xa9", "1\x80"}) {
    auto parsed = PartyId::from_base58(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), PartyIdError::invalid_base58("Invalid character found"));
    EXPECT_EQ(to_string(parsed.error()), "Not able to decode base58: Invalid character found");
  }
}

TEST(PartyId, TextLimitedTo132Bytes) {
  const std::string ff132 = PartyId(Bytes(132, 0xff)).to_base58();
  const std::string ff133 = PartyId(Bytes(133, 0xff)).to_base58();
  // The limit cannot be judged from the text length: 132 bytes of 0xff need 181 characters, while
  // 132 zero bytes need only 132.
  EXPECT_EQ(ff132.size(), 181u);
  EXPECT_EQ(ff133.size(), 182u);

  auto decoded = PartyId::from_base58(ff132);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes(), Bytes(132, 0xff));

  // Each '1' stands for one zero byte, so 132 of them fill the limit exactly.
  const std::string ones132(132, '1');
  ASSERT_TRUE(PartyId::from_base58(ones132));
  EXPECT_EQ(PartyId::from_base58(ones132)->bytes(), Bytes(132, 0x00));

  // Leading zeros count against the limit together with the value's bytes.
  const std::string zero_then_ff131 = "1" + PartyId(Bytes(131, 0xff)).to_base58();
  // One zero byte and 131 value bytes make 132, just within the limit.
  EXPECT_TRUE(PartyId::from_base58(zero_then_ff131));
  // One zero byte and 132 value bytes make 133, one too many.
  const std::string zero_then_ff132 = "1" + ff132;

  // All three stand for 133 bytes, reached by value bytes alone, zeros alone and a mix of the two.
  for (const std::string& text : {ff133, std::string(133, '1'), zero_then_ff132}) {
    auto parsed = PartyId::from_base58(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(to_string(parsed.error()), "Not able to decode base58: Invalid length");
  }
}

TEST(PartyId, InvalidUuidValueText) {
  EXPECT_EQ(to_string(PartyIdError::invalid_uuid_value()), "Invalid uuid value");
}

TEST(PartyId, OrderIsUnsignedByteWiseWithPrefixFirst) {
  // Listed in ascending order.
  const std::vector<PartyId> ascending = {
      PartyId(),
      PartyId({0x00}),
      PartyId({0x00, 0xff, 0xff}),
      PartyId({0x01}),
      PartyId({0x01, 0x00}),
      PartyId({0x02}),
      PartyId({0x7f, 0xff}),
      PartyId({0x80}),  // a signed byte comparison would put this first
      PartyId({0xff}),
  };
  // Every pair is compared in both directions and with itself, so the test also shows that no
  // identifier is less than itself and that different ones are never equal.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
    }
  }
  EXPECT_EQ(PartyId(), PartyId{});
}

TEST(PartyId, FromIntegerAndUuid) {
  EXPECT_EQ(PartyId::from_u64(1).bytes(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  // Distinct bytes make the order visible: the lowest byte, 8, comes first.
  EXPECT_EQ(PartyId::from_u64(0x0102030405060708).bytes(), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(PartyId::from_u64(0).to_base58(), "11111111");

  const auto uuid = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
  // A UUID keeps its bytes in the order its text shows them, unlike the integer form, which is
  // reversed.
  EXPECT_EQ(PartyId::from_uuid(uuid).bytes(),
            (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));

  const std::uint8_t raw[] = {9, 8, 7};
  EXPECT_EQ(PartyId::from_bytes(raw).bytes(), (Bytes{9, 8, 7}));
}

TEST(PartyId, HashAgreesWithEquality) {
  std::unordered_set<PartyId> set;
  set.insert(PartyId({1, 2}));
  set.insert(PartyId({1, 2}));
  set.insert(PartyId({1, 2, 0}));
  set.insert(PartyId());
  // The repeated {1, 2} collapses into one entry; {1, 2, 0} and the empty identifier remain
  // distinct.
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(PartyId::from_bytes(std::vector<std::uint8_t>{1, 2})));
}

TEST(PartyId, WireFormIsTheByteStringInBothConfigurations) {
  struct Case {
    Bytes bytes;
    Bytes config_a;
    Bytes config_c;
  };
  // The byte string is preceded by its length, which takes one byte for these short values in
  // ConfigA and eight little-endian bytes in ConfigC.
  const Case cases[] = {
      {{}, {0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3}, {3, 1, 2, 3}, {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    const PartyId id(c.bytes);
    EXPECT_EQ(encoding::serialize<encoding::ConfigA>(id), c.config_a);
    EXPECT_EQ(encoding::serialize<encoding::ConfigC>(id), c.config_c);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, PartyId>(c.config_a)), id);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigC, PartyId>(c.config_c)), id);
  }

  // 300 bytes: the length takes the three-byte variable form.
  const PartyId long_id(Bytes(300, 0xab));
  auto encoded = encoding::serialize<encoding::ConfigA>(long_id);
  ASSERT_TRUE(encoded);
  // 300 is 0x012c, written as the marker 251 followed by the two length bytes, low byte first: 2c
  // 01.
  EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 3), (Bytes{251, 0x2c, 0x01}));
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, PartyId>(*encoded)), long_id);
}

TEST(PartyId, TruncatedWireFormIsAnInputError) {
  // The inputs end at three different points: before any length, inside the content (three bytes
  // announced, two present), and inside a length whose marker 251 calls for two more bytes.
  for (const Bytes& input : {Bytes{}, Bytes{3, 1, 2}, Bytes{251, 0x2c}}) {
    auto decoded = encoding::deserialize<encoding::ConfigA, PartyId>(input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), "io error: unexpected end of input");
  }
  // A list whose count exceeds what the input can hold is an input error too.
  const Bytes huge_count = {253, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  // The first eight bytes give a count of 253, but only two bytes follow, too few even for the
  // eight-byte length of the first identifier.
  auto list = encoding::deserialize<encoding::ConfigC, std::vector<PartyId>>(huge_count);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), encoding::DecodeError::Kind::Io);
}

}  // namespace party_id_test
