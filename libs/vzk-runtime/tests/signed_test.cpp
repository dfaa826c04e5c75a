/*
 * Checks that a signed value keeps its payload as raw bytes: reading and writing it again gives
 * the received bytes, whichever length format surrounds them. The payload has its own encoding,
 * made by MessageCodec, and is interpreted only when decode_unverified is called. A small record
 * with a number and a text stands in for real content. Expected input is built by hand as
 * signature, length and payload.
 */
#include "vzk_runtime/signed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace signed_test {

using encoding::ConfigA;
using encoding::ConfigC;
using vzk_runtime::Signed;
using Bytes = std::vector<std::uint8_t>;

struct Quoted {
  std::uint64_t cost = 0;
  std::string nonce;
  friend bool operator==(const Quoted&, const Quoted&) = default;
};
// Writes the fields in the order in which decode below reads them; the two must change together,
// as no field names or tags are written.
template <encoding::WireWriter W>
void encode(W& w, const Quoted& q) {
  w.put(q.cost);
  w.put(q.nonce);
}
// Returns at the first failed field, so on error the output may be partly filled.
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Quoted& out) {
  if (auto ok = r.get(out.cost); !ok) return ok;
  return r.get(out.nonce);
}

// The optional-like result is dereferenced unchecked, so this is for values that are known to
// encode.
Bytes payload_of(const Quoted& q) { return *encoding::MessageCodec{}.encode(q); }

// The bytes as an issuer sends them: 64 signature bytes, the payload length, the payload.
Bytes wire(bool fixed_width, std::uint8_t signature_byte, const Bytes& payload) {
  Bytes out(64, signature_byte);
  if (fixed_width) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
  } else {
    // One byte is enough for the short payloads used here; the cast would cut a size above 255
    // down to its low eight bits.
    out.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(Signed, PassesThroughByteForByteInBothConfigurations) {
  const Quoted quote{1500, "n-1"};
  for (bool fixed : {false, true}) {
    // The payload bytes are the same in both rounds; only the length before them changes width.
    // For this quote they are 8 bytes: the encoding byte, 3 for 1500, and 4 for the counted nonce.
    // The totals are therefore 73 and 80.
    const Bytes received = wire(fixed, 0xa5, payload_of(quote));
    auto read = fixed ? encoding::deserialize<ConfigC, Signed<Quoted>>(received)
                      : encoding::deserialize<ConfigA, Signed<Quoted>>(received);
    ASSERT_TRUE(read.has_value()) << fixed;
    std::array<std::uint8_t, 64> signature;
    signature.fill(0xa5);
    EXPECT_EQ(read->signature, signature);
    auto written = fixed ? encoding::serialize<ConfigC>(*read) : encoding::serialize<ConfigA>(*read);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, received) << fixed;
    EXPECT_EQ(written->size(), 64 + (fixed ? 8 : 1) + payload_of(quote).size());
  }
}

TEST(Signed, DecodeUnverifiedIgnoresTheSignature) {
  const Quoted quote{7, "nonce"};
  // The two inputs differ in nothing but the signature bytes, and neither signature was made with
  // a key, yet both decode to the same quote.
  auto zero = encoding::deserialize<ConfigA, Signed<Quoted>>(wire(false, 0x00, payload_of(quote)));
  auto other = encoding::deserialize<ConfigA, Signed<Quoted>>(wire(false, 0x3c, payload_of(quote)));
  ASSERT_TRUE(zero && other);
  EXPECT_EQ(zero->decode_unverified(), quote);
  EXPECT_EQ(other->decode_unverified(), quote);
}

TEST(Signed, DecodeUnverifiedReportsTheCodecError) {
  struct Case {
    Bytes payload;
    const char* text;
  };
  // In the second payload, 7 and 0 would read as a cost and an empty nonce, so the leading 1 alone
  // causes the refusal.
  const Case cases[] = {
      {{}, "decoding: empty input"},
      {{1, 7, 0}, "decoding: unknown encoding: 1"},
  };
  for (const auto& c : cases) {
    Signed<Quoted> s;
    s.payload = c.payload;
    auto decoded = s.decode_unverified();
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), c.text);
    // A failed decode leaves the stored payload as it was.
    EXPECT_EQ(s.payload, c.payload);
  }
  Signed<Quoted> truncated;
  // Encoding 0, cost 7, then a nonce that announces 5 bytes but has only one.
  truncated.payload = {0, 7, 5, 'n'};
  EXPECT_FALSE(truncated.decode_unverified().has_value());
}

TEST(Signed, InputEndingInsideSignatureOrPayloadIsRefused) {
  const Bytes full = wire(false, 1, payload_of(Quoted{1, "x"}));
  // The input is 69 bytes long. The cuts leave nothing, a signature one byte short, a whole
  // signature without a length, and a payload lacking its last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{63}, std::size_t{64}, full.size() - 1}) {
    const Bytes input(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE((encoding::deserialize<ConfigA, Signed<Quoted>>(input).has_value())) << cut;
  }
}

}  // namespace signed_test
