/*
 * Tests the message codec from end to end: the bytes of its envelope, the texts of its errors, its
 * size limit and the sizes it records in a histogram. One metrics recorder is installed during
 * static initialisation and shared by the whole program, and the fixture clears it before each
 * test so that a test sees just its own observations. Message is the sample payload, and the codec
 * reaches its encode and decode overloads with a writer or reader of its own.
 */
#include "encoding/codec.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/recording_metrics.h"

namespace codec_test {

using Bytes = std::vector<std::uint8_t>;
using encoding::MessageCodec;

// Installed before the codec first creates its process-wide metrics.
testing::support::RecordingMetrics& recorded = testing::support::install_recording_metrics();

constexpr const char* kHistogram = "codec_message_size_bytes";

// Values recorded under one operation label, "outgoing" or "incoming", oldest first; the failure
// test relies on that order.
std::vector<double> sizes(const char* operation) { return recorded.observations(kHistogram, {{"operation", operation}}); }

struct Message {
  std::uint32_t id = 0;
  std::string text;
  std::vector<std::uint64_t> values;
  friend bool operator==(const Message&, const Message&) = default;
};

template <encoding::WireWriter W>
void encode(W& w, const Message& m) {
  // Nothing but the values is written, so decode has to read the fields in this same order.
  w.put(m.id);
  w.put(m.text);
  w.put(m.values);
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Message& out) {
  // The first failure is returned at once, and the fields after it keep the values they had in
  // out.
  if (auto ok = r.get(out.id); !ok) return ok;
  if (auto ok = r.get(out.text); !ok) return ok;
  return r.get(out.values);
}

class Codec : public ::testing::Test {
 protected:
  void SetUp() override { recorded.reset(); }
  MessageCodec codec;
};

TEST_F(Codec, EnvelopeIsTagZeroThenTheBodyAndRecordsOutgoingSize) {
  const Message m{300, "hi", {1, 70000}};
  auto bytes = codec.encode(m);
  ASSERT_TRUE(bytes.has_value());
  // Tag 0, then 300 as marker 251 with two little-endian bytes (44 + 1 * 256), the text as length
  // 2 and its bytes, the count 2, the value 1 in one byte, and 70000 (0x00011170) as marker 252
  // with four bytes.
  EXPECT_EQ(*bytes, (Bytes{0, 251, 44, 1, 2, 'h', 'i', 2, 1, 252, 0x70, 0x11, 0x01, 0x00}));
  auto body = codec.encoded_size(m);
  ASSERT_TRUE(body.has_value());
  // encoded_size counts the body alone, so the envelope's tag byte has to be added.
  EXPECT_EQ(*body + 1, bytes->size());
  EXPECT_EQ(sizes("outgoing"), (std::vector<double>{static_cast<double>(bytes->size())}));
  EXPECT_TRUE(sizes("incoming").empty());

  auto back = codec.decode<Message>(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(sizes("incoming"), (std::vector<double>{static_cast<double>(bytes->size())}));
}

TEST_F(Codec, DecodeIgnoresTrailingBytes) {
  auto bytes = codec.encode(Message{7, "x", {}});
  ASSERT_TRUE(bytes.has_value());
  bytes->insert(bytes->end(), {9, 9, 9});
  auto back = codec.decode<Message>(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (Message{7, "x", {}}));
}

TEST_F(Codec, DecodeFailuresAreReportedAndTheirInputsRecorded) {
  struct Case {
    Bytes input;
    std::string text;
  };
  // The first byte selects the encoding, and 7 and 255 are refused there before the rest is looked
  // at. In {0, 5, 1} the tag is good, 5 is the id, and the text claims one byte that is not there.
  const std::vector<Case> cases = {
      {{}, "decoding: empty input"},
      {{7, 1, 2}, "decoding: unknown encoding: 7"},
      {{255}, "decoding: unknown encoding: 255"},
      {{0, 5, 1}, "decoding: io error: unexpected end of input"},
      // A byte string declared 4,000,000,000 bytes long in a tiny envelope.
      {{0, 5, 0, 252, 0x00, 0x28, 0x6B, 0xEE, 1, 2}, "decoding: the size limit has been reached"},
  };
  for (const auto& c : cases) {
    auto result = codec.decode<Message>(c.input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.text);
  }
  // Inputs that fail to decode are recorded as well, in call order, the empty one as size 0.
  std::vector<double> expected;
  for (const auto& c : cases) expected.push_back(static_cast<double>(c.input.size()));
  EXPECT_EQ(sizes("incoming"), expected);
}

TEST_F(Codec, ErrorsWrapTheSerialisationFailure) {
  auto result = codec.decode<Message>(Bytes{7});
  ASSERT_FALSE(result.has_value());
  // source() gives the inner error, whose text lacks the "decoding: " prefix that the codec's own
  // error puts in front.
  EXPECT_EQ(result.error().source().to_string(), "unknown encoding: 7");
  EXPECT_EQ(result.error().debug_string(), "DecodeError(unknown encoding: 7)");
  // The codec's error type converts implicitly from the serialisation error it wraps.
  encoding::codec::EncodeError e = encoding::EncodeError::size_limit();
  EXPECT_EQ(e.to_string(), "encoding: the size limit has been reached");
  EXPECT_EQ(e.debug_string(), "EncodeError(the size limit has been reached)");
}

TEST_F(Codec, BodyOfExactlyTheLimitEncodesAndOneByteMoreFails) {
  // A byte string of n bytes takes 5 bytes of length in front when n needs 32 bits.
  constexpr std::size_t limit = 16 * 1024 * 1024;
  Bytes body(limit - 5, 0xAB);
  auto bytes = codec.encode(body);
  ASSERT_TRUE(bytes.has_value());
  // The limit covers the body only. Here the body is exactly 16,777,216 bytes, and the tag comes
  // on top of that.
  EXPECT_EQ(bytes->size(), limit + 1);
  auto back = codec.decode<Bytes>(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), body.size());

  body.push_back(0xAB);
  auto too_big = codec.encode(body);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().to_string(), "encoding: the size limit has been reached");
  // Counting the size applies the same limit as encoding, so it fails here too instead of
  // returning a number.
  EXPECT_FALSE(codec.encoded_size(body).has_value());
  // Only the successful encoding was recorded.
  EXPECT_EQ(sizes("outgoing"), (std::vector<double>{static_cast<double>(limit + 1)}));
}

TEST_F(Codec, HistogramIsDeclaredAsDocumented) {
  // The family exists once any codec call has been made.
  ASSERT_TRUE(codec.encode(std::uint8_t{1}).has_value());
  auto family = recorded.family(kHistogram);
  ASSERT_TRUE(family.has_value());
  EXPECT_EQ(family->type, testing::support::RecordingMetrics::Type::Histogram);
  EXPECT_EQ(family->help, "Size of messages encoded/decoded by the transport message codec");
  EXPECT_EQ(family->label_names, (metrics::LabelNames{"operation"}));
  EXPECT_EQ(family->buckets, (std::vector<double>{1, 16, 128, 256, 1024, 2048, 4096, 8192, 16384, 65536, 1048576,
                                                  5242880, 10485760}));
}

TEST_F(Codec, UsableFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        auto bytes = codec.encode(Message{static_cast<std::uint32_t>(t), "m", {}});
        // A failed ASSERT returns from this lambda only, which ends the thread's work but still
        // lets the test reach the joins.
        ASSERT_TRUE(bytes.has_value());
        ASSERT_TRUE(codec.decode<Message>(*bytes).has_value());
      }
    });
  }
  // All threads must be joined before the counts are read. Four threads with 50 round trips each
  // make 200 observations per direction.
  for (auto& th : threads) th.join();
  EXPECT_EQ(sizes("outgoing").size(), 200u);
  EXPECT_EQ(sizes("incoming").size(), 200u);
}

}  // namespace codec_test
