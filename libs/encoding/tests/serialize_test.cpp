/*
 * Checks serialisation against exact bytes, round trips, error texts, size and depth limits, UTF-8
 * checking and memory use. Configurations A and B write integers in variable length, C in fixed
 * width, and B is held to 131,072 bytes. The sample types take part through free encode and decode
 * overloads that hand their fields one by one to a writer or reader, so the two sides must agree
 * on the order. Much of the work is table-driven, with one loop running cases of many value types.
 */
#include "encoding/serialize.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "testing/allocation_counter.h"

namespace serialize_test {

using Bytes = std::vector<std::uint8_t>;
using encoding::ConfigA;
using encoding::ConfigB;
using encoding::ConfigC;
using Kind = encoding::DecodeError::Kind;

// An enumeration of three unit variants.
enum class Shade : std::uint8_t { Light, Medium, Dark };

template <encoding::WireWriter W>
void encode(W& w, Shade s) {
  // Goes out as a variant index, not as the enum's underlying byte, so its width depends on the
  // configuration: Dark is {2} in A but {2, 0, 0, 0} in C.
  w.put_variant(static_cast<std::uint32_t>(s));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Shade& out) {
  // Indexes of 3 and above are refused here, which keeps the cast below within the declared
  // enumerators. The count has to grow along with the enum.
  auto index = r.variant(3);
  if (!index) return platform::fail(index.error());
  out = static_cast<Shade>(*index);
  return {};
}

// Joins byte strings in order, used to put a length prefix in front of a payload.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The same identifier in text and in bytes. Its encoded form keeps the bytes in the order of the
// text, after a length of 16.
const boost::uuids::uuid kUuid = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
const Bytes kUuidBytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// ---------------------------------------------------------------------------------------------
// The byte-exact forms, in both configurations: each value encodes to its bytes, is counted as
// their length, and decodes back from them.

using Value = std::variant<std::uint64_t, std::uint32_t, std::string, std::optional<std::uint32_t>, Shade,
                           boost::uuids::uuid, std::int64_t, bool, Bytes, std::vector<std::uint32_t>>;

struct FormCase {
  std::string name;
  Value value;
  // Expected bytes in configuration A; what B writes is compared with them too.
  Bytes a;
  // Expected bytes in configuration C.
  Bytes c;
};

const std::vector<FormCase>& form_cases() {
  // In A, values up to 250 are a single byte, while 251, 252 and 253 announce a little-endian
  // number of 2, 4 or 8 bytes, so 251 itself becomes {251, 251, 0}. Signed values are first folded
  // into unsigned ones: -1 becomes 1, and 200 becomes 400, written {251, 144, 1} since 144 + 256 =
  // 400. In C, lengths take 8 bytes and variant indexes 4, but a bool and the tag of an optional
  // stay at one byte. The table is built on the first call, when kUuid and kUuidBytes are already
  // initialised.
  static const std::vector<FormCase> cases = {
      {"u64 250", std::uint64_t{250}, {250}, {250, 0, 0, 0, 0, 0, 0, 0}},
      {"u64 251", std::uint64_t{251}, {251, 251, 0}, {251, 0, 0, 0, 0, 0, 0, 0}},
      {"u64 65535", std::uint64_t{65535}, {251, 255, 255}, {255, 255, 0, 0, 0, 0, 0, 0}},
      {"u64 65536", std::uint64_t{65536}, {252, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 0, 0, 0}},
      {"u64 2^32", std::uint64_t{4294967296}, {253, 0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"u32 max", std::uint32_t{4294967295}, {252, 255, 255, 255, 255}, {255, 255, 255, 255}},
      {"text abc", std::string("abc"), {3, 97, 98, 99}, {3, 0, 0, 0, 0, 0, 0, 0, 97, 98, 99}},
      {"absent optional", std::optional<std::uint32_t>{}, {0}, {0}},
      {"present optional 5", std::optional<std::uint32_t>{5}, {1, 5}, {1, 5, 0, 0, 0}},
      {"third unit variant", Shade::Dark, {2}, {2, 0, 0, 0}},
      {"uuid", kUuid, cat({{16}, kUuidBytes}), cat({{16, 0, 0, 0, 0, 0, 0, 0}, kUuidBytes})},
      {"i64 -1", std::int64_t{-1}, {1}, {255, 255, 255, 255, 255, 255, 255, 255}},
      {"i64 200", std::int64_t{200}, {251, 144, 1}, {200, 0, 0, 0, 0, 0, 0, 0}},
      {"bool true", true, {1}, {1}},
      {"byte string", Bytes{9, 8}, {2, 9, 8}, {2, 0, 0, 0, 0, 0, 0, 0, 9, 8}},
      {"list of u32", std::vector<std::uint32_t>{1, 300}, {2, 1, 251, 44, 1}, {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 44, 1, 0, 0}},
      {"empty list", std::vector<std::uint32_t>{}, {0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  return cases;
}

// Runs each case three ways under one configuration: encoding must give the expected bytes, the
// size count must match their number, and decoding must give the value back. is_a selects the
// column of expected bytes and has to agree with Config.
template <class Config>
void check_forms(bool is_a) {
  for (const auto& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes& expected = is_a ? c.a : c.c;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          auto bytes = encoding::serialize<Config>(v);
          // A failed ASSERT leaves only the visiting lambda, so the loop still goes on to the
          // remaining cases.
          ASSERT_TRUE(bytes.has_value());
          EXPECT_EQ(*bytes, expected);
          auto size = encoding::encoded_size<Config>(v);
          ASSERT_TRUE(size.has_value());
          EXPECT_EQ(*size, expected.size());
          // Decodes from the expected bytes and not from the ones just written, so a mistake made
          // alike in writing and reading cannot cancel out.
          auto back = encoding::deserialize<Config, T>(expected);
          ASSERT_TRUE(back.has_value()) << back.error().to_string();
          EXPECT_TRUE(*back == v);
        },
        c.value);
  }
}

TEST(Forms, ConfigurationA) { check_forms<ConfigA>(true); }
TEST(Forms, ConfigurationC) { check_forms<ConfigC>(false); }
// Covers writing only, with values far below B's size limit; that limit has tests of its own
// further down.
TEST(Forms, ConfigurationBWritesLikeA) {
  for (const auto& c : form_cases()) {
    std::visit([&](const auto& v) { EXPECT_EQ(encoding::serialize<ConfigB>(v).value(), c.a) << c.name; }, c.value);
  }
}

TEST(Forms, LongerVariableLengthFormsAreAccepted) {
  // A number need not use its shortest form, so 5 may arrive as {251, 5, 0}. The range check is on
  // the value and not on the width: a 16-bit target accepts 7 from a four-byte form. In the last
  // case the list mixes a long form of 5 with a one-byte 7, so elements cannot be assumed to have
  // equal widths.
  EXPECT_EQ((encoding::deserialize<ConfigA, std::uint64_t>(Bytes{251, 5, 0})), 5u);
  EXPECT_EQ((encoding::deserialize<ConfigA, std::uint32_t>(Bytes{253, 5, 0, 0, 0, 0, 0, 0, 0})), 5u);
  EXPECT_EQ((encoding::deserialize<ConfigA, std::uint16_t>(Bytes{252, 7, 0, 0, 0})), 7u);
  EXPECT_EQ((encoding::deserialize<ConfigA, std::vector<std::uint16_t>>(Bytes{2, 251, 5, 0, 7})),
            (std::vector<std::uint16_t>{5, 7}));
}

TEST(Forms, TrailingBytesAreIgnored) {
  // The two leftover bytes are not valid UTF-8, so this also shows that the check covers just the
  // text's own bytes.
  EXPECT_EQ((encoding::deserialize<ConfigA, std::string>(Bytes{1, 'x', 0xFF, 0xFF})), "x");
  EXPECT_EQ((encoding::deserialize<ConfigC, std::uint16_t>(Bytes{1, 2, 3})), 0x0201u);
}

// ---------------------------------------------------------------------------------------------
// Composite values round-trip in every configuration.

struct Record {
  std::uint8_t small = 0;
  std::uint16_t medium = 0;
  std::int64_t signed_value = 0;
  std::monostate unit;
  std::vector<std::string> names;
  std::map<std::string, std::uint64_t> counts;
  std::set<std::uint32_t> ids;
  // Equality of unordered containers ignores iteration order, so records compare equal whatever
  // order the entries of flags and tags take in the bytes.
  std::unordered_map<std::uint32_t, bool> flags;
  std::unordered_set<std::string> tags;
  std::pair<std::uint8_t, std::string> pair;
  std::tuple<std::uint32_t, Shade, std::optional<std::string>> tuple;
  std::array<std::uint8_t, 4> fixed{};
  std::vector<std::vector<std::uint64_t>> nested;
  std::vector<boost::uuids::uuid> uuids;
  friend bool operator==(const Record&, const Record&) = default;
};

template <encoding::WireWriter W>
void encode(W& w, const Record& r) {
  // The order of these calls is the wire layout, and decode has to repeat it exactly.
  w.put(r.small);
  w.put(r.medium);
  w.put(r.signed_value);
  w.put(r.unit);
  w.put(r.names);
  w.put(r.counts);
  w.put(r.ids);
  w.put(r.flags);
  w.put(r.tags);
  w.put(r.pair);
  w.put(r.tuple);
  w.put(r.fixed);
  w.put(r.nested);
  w.put(r.uuids);
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Record& out) {
  // The chain below stores each result in ok and stops at the first one that is false, so ok ends
  // up holding either that failure or the success of the last field.
  platform::Result<void, encoding::DecodeError> ok;
  (void)((ok = r.get(out.small)) && (ok = r.get(out.medium)) && (ok = r.get(out.signed_value)) &&
         (ok = r.get(out.unit)) && (ok = r.get(out.names)) && (ok = r.get(out.counts)) && (ok = r.get(out.ids)) &&
         (ok = r.get(out.flags)) && (ok = r.get(out.tags)) && (ok = r.get(out.pair)) && (ok = r.get(out.tuple)) &&
         (ok = r.get(out.fixed)) && (ok = r.get(out.nested)) && (ok = r.get(out.uuids)));
  return ok;
}

Record sample_record() {
  // Each field except unit, which has only one possible value, is given something other than its
  // default. A field missing from both encode and decode would therefore show up in the
  // comparison.
  Record r;
  r.small = 200;
  r.medium = 60000;
  // Folds to 17,999,999,999, which is more than 32 bits hold, so A needs its 8-byte form.
  r.signed_value = -9'000'000'000;
  // Includes an empty text and characters of two and three bytes, for which the length in bytes
  // differs from the number of characters.
  r.names = {"a", "", "ünïcode €"};
  r.counts = {{"x", 1}, {"y", 1ULL << 40}};
  r.ids = {3, 1, 70000};
  r.flags = {{1, true}, {2, false}};
  r.tags = {"p", "q"};
  r.pair = {7, "seven"};
  r.tuple = {99, Shade::Medium, std::string("opt")};
  r.fixed = {1, 2, 3, 4};
  // Covers an empty inner list and a value with only the top bit of 64 set.
  r.nested = {{}, {1, 2}, {1ULL << 63}};
  r.uuids = {kUuid, boost::uuids::uuid{}};
  return r;
}

template <class Config>
void check_round_trip() {
  const Record r = sample_record();
  auto bytes = encoding::serialize<Config>(r);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(encoding::encoded_size<Config>(r).value(), bytes->size());
  auto back = encoding::deserialize<Config, Record>(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, r);
  // Every strict prefix is an incomplete value.
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    // Cuts the input after n bytes, from none up to all but the last. Wherever the cut falls,
    // inside a number, a text or between fields, the failure must be Io and no other kind.
    auto partial = encoding::deserialize<Config, Record>(std::span(bytes->data(), n));
    ASSERT_FALSE(partial.has_value()) << n;
    EXPECT_EQ(partial.error().kind(), Kind::Io) << n << ": " << partial.error().to_string();
  }
}

TEST(RoundTrip, RecordInConfigurationA) { check_round_trip<ConfigA>(); }
TEST(RoundTrip, RecordInConfigurationB) { check_round_trip<ConfigB>(); }
TEST(RoundTrip, RecordInConfigurationC) { check_round_trip<ConfigC>(); }

TEST(RoundTrip, MapWithARepeatedKeyKeepsTheLastValue) {
  // count 2, ("k", 1), ("k", 2)
  auto m = encoding::deserialize<ConfigA, std::map<std::string, std::uint8_t>>(Bytes{2, 1, 'k', 1, 1, 'k', 2});
  ASSERT_TRUE(m.has_value());
  // A repeated key is not an error, so the map can end up smaller than its declared count, here
  // one entry for a count of 2.
  EXPECT_EQ(*m, (std::map<std::string, std::uint8_t>{{"k", 2}}));
}

TEST(RoundTrip, SignedExtremes) {
  // In A the minimum folds to 2^64 - 1 and the maximum to 2^64 - 2, so both ends use the full 8
  // bytes without overflowing.
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                         std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ((encoding::deserialize<ConfigA, std::int64_t>(encoding::serialize<ConfigA>(v).value())), v);
    EXPECT_EQ((encoding::deserialize<ConfigC, std::int64_t>(encoding::serialize<ConfigC>(v).value())), v);
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding failures and their texts.

struct FailCase {
  std::string name;
  Bytes input;
  // Hides the decoded type, so that cases for different types can share one table.
  std::function<platform::Result<void, encoding::DecodeError>(std::span<const std::uint8_t>)> read;
  std::string text;
};

// Makes the read function of a FailCase: it decodes a T under Config, drops the value and passes
// on only success or the error.
template <class Config, class T>
auto reads() {
  return [](std::span<const std::uint8_t> in) -> platform::Result<void, encoding::DecodeError> {
    auto v = encoding::deserialize<Config, T>(in);
    if (!v) return platform::fail(v.error());
    return {};
  };
}

// The failure text of a result, or a marker when it did not fail.
template <class T, class E>
std::string error_of(const platform::Result<T, E>& r) {
  // The unqualified to_string is looked up by the error's type, so this serves encoding and
  // decoding errors alike.
  return r ? std::string("<no failure>") : std::string(to_string(r.error()));
}

const std::string kEnd = "io error: unexpected end of input";
const std::string kLimit = "the size limit has been reached";

TEST(DecodeFailures, TextsPerCause) {
  // Some cases pin down which check comes first. A variant index of 2^32 fails as an invalid u32
  // before it is compared with the variant count. The index in a UTF-8 error counts from the start
  // of the text: in {3, 'a', 0xC3, 0x28} the bad byte is at 1, although it is at 2 in the input.
  // In {3, 1, 251, 7} the second element announces two bytes and finds one, so the list fails as
  // an end of input.
  const std::vector<FailCase> cases = {
      {"empty input, A", {}, reads<ConfigA, std::uint8_t>(), kEnd},
      {"empty input, C", {}, reads<ConfigC, std::uint32_t>(), kEnd},
      {"short fixed u64", {1, 2, 3}, reads<ConfigC, std::uint64_t>(), kEnd},
      {"short variable-length u16 form", {251, 1}, reads<ConfigA, std::uint64_t>(), kEnd},
      {"text longer than the input, A", {5, 'a'}, reads<ConfigA, std::string>(), kEnd},
      {"text longer than the input, C", {5, 0, 0, 0, 0, 0, 0, 0, 'a'}, reads<ConfigC, std::string>(), kEnd},
      {"bool 2", {2}, reads<ConfigA, bool>(), "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"bool 255, C", {255}, reads<ConfigC, bool>(), "invalid u8 while decoding bool, expected 0 or 1, found 255"},
      {"option tag 2", {2, 5}, reads<ConfigA, std::optional<std::uint32_t>>(), "tag for enum is not valid, found 2"},
      {"bad utf8", {3, 'a', 0xC3, 0x28}, reads<ConfigA, std::string>(),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"variant 5 of 3, A", {5}, reads<ConfigA, Shade>(),
       "invalid value: integer `5`, expected variant index 0 <= i < 3"},
      {"variant 3 of 3, C", {3, 0, 0, 0}, reads<ConfigC, Shade>(),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"u128 marker", {254, 1}, reads<ConfigA, std::uint64_t>(),
       "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"reserved marker", {255}, reads<ConfigA, std::uint64_t>(),
       "Invalid value (reserved marker byte 255): you may have a version or configuration disagreement?"},
      {"u32 overflow", {253, 0, 0, 0, 0, 1, 0, 0, 0}, reads<ConfigA, std::uint32_t>(),
       "Invalid u32 4294967296: you may have a version disagreement?"},
      {"u16 overflow", {252, 0, 0, 1, 0}, reads<ConfigA, std::uint16_t>(),
       "Invalid u16 65536: you may have a version disagreement?"},
      {"variant index above 32 bits", {253, 0, 0, 0, 0, 1, 0, 0, 0}, reads<ConfigA, Shade>(),
       "Invalid u32 4294967296: you may have a version disagreement?"},
      {"u32 list element above 32 bits", {2, 5, 253, 0, 0, 0, 0, 1, 0, 0, 0}, reads<ConfigA, std::vector<std::uint32_t>>(),
       "Invalid u32 4294967296: you may have a version disagreement?"},
      {"u16 list element above 16 bits", {1, 252, 0, 0, 1, 0}, reads<ConfigA, std::vector<std::uint16_t>>(),
       "Invalid u16 65536: you may have a version disagreement?"},
      {"u128 marker in a list", {2, 1, 254}, reads<ConfigA, std::vector<std::uint64_t>>(),
       "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"reserved marker in a list", {2, 255, 1}, reads<ConfigA, std::vector<std::uint64_t>>(),
       "Invalid value (reserved marker byte 255): you may have a version or configuration disagreement?"},
      {"list element cut short", {3, 1, 251, 7}, reads<ConfigA, std::vector<std::uint64_t>>(), kEnd},
      {"fixed-width list longer than the input", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
       reads<ConfigC, std::vector<std::uint32_t>>(), kEnd},
      {"uuid of 3 bytes", {3, 1, 2, 3}, reads<ConfigA, boost::uuids::uuid>(),
       "invalid value: byte string of length 3, expected 16 bytes"},
  };
  for (const auto& c : cases) {
    auto result = c.read(c.input);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.text) << c.name;
  }
}

// A declared length of 4,000,000,000 in a few-byte input fails before anything is reserved:
// against the size limit in A, against the remaining input in C. (Run under AddressSanitizer,
// a reservation of that size would abort the test.)
TEST(DecodeFailures, AbsurdLengthsFailAtOnce) {
  // Has to come before the decodes, or larger allocations from earlier tests would be counted in
  // the check at the end.
  testing::support::reset_largest_allocation();
  // The bytes 00 28 6B EE are 0xEE6B2800, or 4,000,000,000, in little-endian order. A carries it
  // behind marker 252, while C has it as an 8-byte length.
  const Bytes a = {252, 0x00, 0x28, 0x6B, 0xEE, 1, 2, 3};
  const Bytes c = {0x00, 0x28, 0x6B, 0xEE, 0, 0, 0, 0, 1, 2, 3};
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, Bytes>(a)), kLimit);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, std::string>(a)), kLimit);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, std::vector<std::uint64_t>>(a)), kLimit);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, std::map<std::uint32_t, std::string>>(a)), kLimit);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, Bytes>(c)), kEnd);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, std::string>(c)), kEnd);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, std::vector<std::vector<std::uint8_t>>>(c)), kEnd);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, std::set<std::uint64_t>>(c)), kEnd);
  // The largest count the format can carry.
  const Bytes max_c = {255, 255, 255, 255, 255, 255, 255, 255};
  // A count of 2^64 - 1 with 8 bytes per element exceeds what 64 bits can hold, and must still be
  // reported as an ordinary end of input.
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, std::vector<std::uint64_t>>(max_c)), kEnd);
  const Bytes max_a = {253, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, std::vector<std::uint32_t>>(max_a)), kLimit);
  // The small inputs and the error texts allocate too, so the bound cannot be zero, but it is far
  // below any of the declared lengths.
  EXPECT_LT(testing::support::largest_allocation(), 4096u);
}

// In fixed width every u64 takes 8 bytes, so a count of 3 needs 24 more bytes of input.
TEST(DecodeFailures, CountsAreBoundedByTheLeastElementSize) {
  Bytes c = {3, 0, 0, 0, 0, 0, 0, 0};
  // Leaves 16 bytes after the count, enough for two elements but not for three.
  c.resize(c.size() + 16, 0);
  EXPECT_EQ(error_of(encoding::deserialize<ConfigC, std::vector<std::uint64_t>>(c)), kEnd);
  encoding::Reader<ConfigC> reader(c);
  // The argument is the least number of bytes an element can take. With 8, the count of 3 needs 24
  // bytes and fails; with 1, it needs 3 and passes, even though the elements might still run out
  // later.
  auto n = reader.len(8);
  EXPECT_EQ(error_of(n), kEnd);
  // A fresh reader starts again at the count, which the failed call above may already have read
  // past.
  encoding::Reader<ConfigC> lenient(c);
  EXPECT_EQ(lenient.len(1).value(), 3u);
}

TEST(SizeLimit, ValueOfExactlyTheLimitDecodesAndOneByteMoreFails) {
  // Configuration B: 131,072 bytes. A byte string of n bytes (n > 65,535) has 5 bytes of length.
  constexpr std::size_t limit = 128 * 1024;
  Bytes at_limit(limit - 5, 7);
  auto bytes = encoding::serialize<ConfigB>(at_limit);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), limit);
  EXPECT_EQ((encoding::deserialize<ConfigB, Bytes>(*bytes).value()), at_limit);

  Bytes over = at_limit;
  over.push_back(7);
  EXPECT_EQ(error_of(encoding::serialize<ConfigB>(over)), kLimit);
  // The size count enforces the limit as well, so a caller cannot get a size for a value that
  // would not encode.
  EXPECT_EQ(error_of(encoding::encoded_size<ConfigB>(over)), kLimit);
  // The same value is fine without a limit, and its bytes then fail to decode in B.
  auto unlimited = encoding::serialize<ConfigA>(over);
  ASSERT_TRUE(unlimited.has_value());
  EXPECT_EQ(error_of(encoding::deserialize<ConfigB, Bytes>(*unlimited)), kLimit);
}

TEST(SizeLimit, ListOfWideIntegersOverTheLimitFails) {
  // 20,000 integers of 9 bytes each: 180,003 bytes, over the 131,072 of configuration B.
  const std::vector<std::uint64_t> wide(20'000, std::uint64_t{1} << 40);
  EXPECT_EQ(error_of(encoding::serialize<ConfigB>(wide)), kLimit);
  auto bytes = encoding::serialize<ConfigA>(wide);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 180'003u);
  // A count of 20,000 is not over the limit by itself, even at one byte per element, so the bytes
  // that the elements really use have to be counted as well.
  EXPECT_EQ(error_of(encoding::deserialize<ConfigB, std::vector<std::uint64_t>>(*bytes)), kLimit);
  EXPECT_EQ((encoding::deserialize<ConfigA, std::vector<std::uint64_t>>(*bytes).value()), wide);

  // 131,067 one-byte integers after a 5-byte count: exactly the limit.
  std::vector<std::uint64_t> at_limit(131'067, 7);
  auto exact = encoding::serialize<ConfigB>(at_limit);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 131'072u);
  EXPECT_EQ((encoding::deserialize<ConfigB, std::vector<std::uint64_t>>(*exact).value()), at_limit);
  // Now 5 + 131,068 = 131,073 bytes, one over the limit.
  at_limit.push_back(7);
  auto over = encoding::serialize<ConfigA>(at_limit);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(error_of(encoding::deserialize<ConfigB, std::vector<std::uint64_t>>(*over)), kLimit);
}

TEST(SizeLimit, EveryConsumedByteCounts) {
  // 131,072 single-byte integers fit exactly; a list of them does not (its count takes bytes).
  constexpr std::size_t limit = 128 * 1024;
  Bytes raw(limit, 1);
  encoding::Reader<ConfigB> reader(raw);
  // Each call consumes one byte, so the loop uses up the limit and the input together and must not
  // fail on the last one.
  for (std::size_t i = 0; i < limit; ++i) ASSERT_TRUE(reader.boolean().has_value());
  Bytes one_more(limit + 1, 1);
  encoding::Reader<ConfigB> over(one_more);
  for (std::size_t i = 0; i < limit; ++i) ASSERT_TRUE(over.boolean().has_value());
  // There is still a byte of input, so this failure comes from the limit and not from the end of
  // the data. The refused byte is not consumed, which is why one remains.
  EXPECT_EQ(error_of(over.boolean()), kLimit);
  EXPECT_EQ(over.remaining(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Encoding failures noted by a type's encoder.

struct Unsized {};
template <encoding::WireWriter W>
void encode(W& w, const Unsized&) {
  // An encoder returns nothing, so it notes the failure on the writer, and serialize reports it as
  // its result.
  w.set_error(encoding::EncodeError::unknown_length());
}

TEST(EncodeFailures, UnknownLengthIsReportedAndNothingIsWritten) {
  // The first member encodes without trouble, so this shows that a failure in a later part still
  // fails the whole value.
  auto bytes = encoding::serialize<ConfigA>(std::pair<std::uint8_t, Unsized>{1, {}});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind(), encoding::EncodeError::Kind::UnknownLength);
  EXPECT_EQ(bytes.error().to_string(), "sequences and maps must have a known length to be encoded");
  Bytes out{42};
  EXPECT_FALSE(encoding::serialize_into<ConfigC>(out, Unsized{}).has_value());
  // The 42 was in the buffer before the call. A failed serialize_into must leave the caller's
  // earlier contents alone and add nothing after them.
  EXPECT_EQ(out, Bytes{42});
}

// ---------------------------------------------------------------------------------------------
// Recursive types bound their nesting depth.

struct Tree {
  // A node is nothing but its list of children, so in A a leaf is the single byte 0 and a node
  // with one child is a 1 followed by that child.
  std::vector<Tree> children;
};
template <encoding::WireWriter W>
void encode(W& w, const Tree& t) {
  w.put(t.children);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Tree& out) {
  // Takes up one nesting level for as long as guard is in scope. It has to stay alive across the
  // get below, which decodes the children and comes back here for each of them; released earlier,
  // it would not bound the recursion.
  auto guard = r.enter();
  // A refused guard carries no error of its own here, so the depth error is made on the spot.
  if (!guard) return platform::fail(encoding::DecodeError::depth_limit());
  return r.get(out.children);
}

TEST(Depth, NestingBeyondTheReadersLimitFails) {
  auto chain = [](std::size_t depth) {  // depth nested single-child lists, then an empty one
    // Each 1 is a list holding one child, so a depth of 2 gives {1, 1, 0}, which is three trees
    // inside one another. The decoder therefore enters depth + 1 levels.
    Bytes b(depth, 1);
    b.push_back(0);
    return b;
  };
  // kDefaultMaxDepth - 1 lists and the empty one inside them use exactly the permitted number of
  // levels. The next input has one level more and fails.
  EXPECT_TRUE((encoding::deserialize<ConfigA, Tree>(chain(encoding::kDefaultMaxDepth - 1)).has_value()));
  auto deep = encoding::deserialize<ConfigA, Tree>(chain(encoding::kDefaultMaxDepth));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind(), Kind::DepthLimit);
  EXPECT_EQ(deep.error().to_string(), "the nesting depth limit has been reached");
  // A very deep input ends at the limit, not on the call stack.
  EXPECT_EQ(error_of(encoding::deserialize<ConfigA, Tree>(chain(1'000'000))), "the nesting depth limit has been reached");

  // The guard is released on the way out: siblings at the same depth are fine.
  const Bytes nothing;
  // The second argument sets the depth limit to 2. The input can be empty because enter reads
  // nothing from it.
  encoding::Reader<ConfigA> r(nothing, 2);
  {
    auto g1 = r.enter();
    EXPECT_TRUE(g1);
    {
      auto g2 = r.enter();
      EXPECT_TRUE(g2);
      // Both levels are taken. A refused attempt must not use one up either, or the enter after
      // this block would fail.
      EXPECT_FALSE(r.enter());
    }
    // g2 has gone out of scope and freed its level, while g1 still holds the first.
    EXPECT_TRUE(r.enter());
  }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 checking with position details.

TEST(Utf8, ValidAndInvalidSequences) {
  struct Case {
    Bytes bytes;
    std::optional<std::string> error;
  };
  // The reported length is the part that could still have begun a valid character. After 'a' and
  // 'b', E2 82 could have, but 28 cannot follow, so the error is 2 bytes from index 2. E0 80
  // already fails on its second byte, which leaves a length of 1. Input that stops in the middle
  // of a so far valid sequence, such as F0 alone, is called incomplete and gets no length.
  const std::vector<Case> cases = {
      {{'a', 'b'}, std::nullopt},
      {{0xC3, 0xA9}, std::nullopt},              // é
      {{0xE2, 0x82, 0xAC}, std::nullopt},        // €
      {{0xF0, 0x9D, 0x84, 0x9E}, std::nullopt},  // U+1D11E
      {{0xF4, 0x8F, 0xBF, 0xBF}, std::nullopt},  // U+10FFFF
      {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
      {{0xE0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {{'a', 'b', 0xE2, 0x82, 0x28}, "invalid utf-8 sequence of 2 bytes from index 2"},
      {{0xF0, 0x9D, 0x84, 'x'}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{'x', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
      {{0xF0}, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::detail::utf8_error(c.bytes), c.error);
  }
}

}  // namespace serialize_test

namespace serialize_test {

// A count followed by `n` copies of `element` (the count as a varint of configuration A).
Bytes list_of(std::size_t n, const Bytes& element) {
  // Marker 253 with an 8-byte count is used whatever n is, since the decoder also accepts forms
  // longer than needed.
  Bytes out = {253};
  // Writes the count from its lowest byte to its highest.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.reserve(out.size() + n * element.size());
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), element.begin(), element.end());
  return out;
}

// Lists of empty or one-byte elements would take many times their bytes in memory; they are
// refused, and no decode, refused or not, holds more than 8 times its input plus 1 MiB.
TEST(DecodedMemory, ListsOfTinyElementsAreRefusedAndNoDecodeOutgrowsItsBound) {
  using Decode = std::function<std::optional<std::string>(const Bytes&)>;
  // The type comes in as an empty tag object because an ordinary call to a generic lambda can only
  // deduce its template parameter from an argument. The result is a decoder that returns the error
  // text, or nullopt on success.
  auto reads = []<class T>(std::type_identity<T>) -> Decode {
    return [](const Bytes& in) -> std::optional<std::string> {
      auto r = encoding::deserialize_bounded<ConfigA, T>(in);
      if (r) return std::nullopt;
      return r.error().to_string();
    };
  };
  struct Case {
    const char* name;
    Bytes input;
    Decode decode;
    bool refused;
  };
  // Where a vector object takes 24 bytes, 2,000,000 empty byte strings would need 48 MB from about
  // 2 MB of input, well over 8 times. One-byte integers come close without crossing: 16,000,000
  // bytes of values against 8 * 2,000,009 = 16,000,072.
  const std::size_t n = 2'000'000;
  // In the map case the entries all have key 1, so the finished map would hold a single entry. It
  // is refused all the same, so the refusal does not depend on how small the result would end up.
  const Case cases[] = {
      {"empty byte strings", list_of(n, {0}), reads(std::type_identity<std::vector<Bytes>>{}), true},
      {"one-byte byte strings", list_of(n, {1, 7}), reads(std::type_identity<std::vector<Bytes>>{}), true},
      {"empty texts", list_of(n, {0}), reads(std::type_identity<std::vector<std::string>>{}), true},
      {"empty lists of lists", list_of(n, {0}), reads(std::type_identity<std::vector<std::vector<Bytes>>>{}), true},
      {"map of one-byte keys", list_of(n / 2, {1, 0}), reads(std::type_identity<std::map<std::uint64_t, std::string>>{}),
       true},
      {"one-byte integers", list_of(n, {5}), reads(std::type_identity<std::vector<std::uint64_t>>{}), false},
      {"64-byte byte strings", list_of(20'000, [] {
         // A length of 64 followed by 64 bytes of content. With this much payload per element, the
         // memory for the vector objects themselves stays small next to the input.
         Bytes e(65, 9);
         e[0] = 64;
         return e;
       }()),
       reads(std::type_identity<std::vector<Bytes>>{}), false},
  };
  for (const auto& c : cases) {
    testing::support::reset_peak_live_bytes();
    // The inputs of all cases are already live at this point, so they are taken as the baseline
    // and subtracted from the peak.
    const std::size_t before = testing::support::live_bytes();
    const auto error = c.decode(c.input);
    // The decoded value is freed before decode returns, so the live count afterwards would miss
    // it; only the peak shows what was held during the call.
    const std::size_t held = testing::support::peak_live_bytes() - before;
    EXPECT_LE(held, 8 * c.input.size() + 1024 * 1024) << c.name;
    if (c.refused) {
      EXPECT_EQ(error, "decoded value would take more than 8 times its input in memory") << c.name;
    } else {
      EXPECT_EQ(error, std::nullopt) << c.name;
    }
  }
}

}  // namespace serialize_test
