/*
 * Turns each table row into a live error value and into the exact bytes it has to encode to, then
 * compares both with what the encoder and decoder do. ROW builds the value and records its payload
 * shape from one token, payload_bytes derives the bytes from that shape, and check_table walks the
 * rows using their position as the tag. Both encodings are covered: the compact ConfigA and the
 * fixed-width ConfigC. The samples and the indices in payload_bytes describe the same values, so
 * they have to change together.
 */
#pragma once

// Checks one operation error enum against an expected table written out by hand: per variant, in
// wire order, its name, the shape of its payload, its message with a sample payload, its cause and
// its Python class. The sample payloads are fixed, so the expected bytes follow from the shape.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "vzk_runtime/actions/operation_error.h"

namespace operation_error_check {

using Bytes = std::vector<std::uint8_t>;

// These names are also pasted into SAMPLE_ macro names by ROW, so a new shape needs an enumerator,
// a macro of the same suffix and a case in payload_bytes.
enum class Payload { unit, text, msg, authentication, encoding, resources, transport, text_list };
enum class Cause { none, authentication, encoding };

// Sample payloads.
inline const std::string kText = "abc";
inline const std::string kMsg = "m";
inline const auto kAuthentication = vzk_runtime::AuthenticationError::InvalidTimestamp;
inline ludra_value::EncodingError encoding_sample() { return ludra_value::EncodingError::out_of_bounds(); }
inline vzk_runtime::ResourcesRequestError resources_sample() { return vzk_runtime::ResourcesRequestError::QuoteExpired(); }
inline vzk_runtime::services::transport::TransportError transport_sample() {
  return vzk_runtime::services::transport::TransportError("x");
}
inline const std::vector<std::string> kTextList = {"a", "b"};

template <class E>
struct Expected {
  // Held by value, so the table owns its samples.
  E sample;
  const char* name;
  Payload payload;
  const char* display;
  Cause cause;
  const char* python;
};

// A sample value of each variant, built through the constructor named as the variant.
#define SAMPLE_unit(E, Name) E::Name()
#define SAMPLE_text(E, Name) E::Name(::operation_error_check::kText)
#define SAMPLE_msg(E, Name) E::Name(::operation_error_check::kMsg)
#define SAMPLE_authentication(E, Name) E::Name(::operation_error_check::kAuthentication)
#define SAMPLE_encoding(E, Name) E::Name(::operation_error_check::encoding_sample())
#define SAMPLE_resources(E, Name) E::Name(::operation_error_check::resources_sample())
#define SAMPLE_transport(E, Name) E::Name(::operation_error_check::transport_sample())
#define SAMPLE_text_list(E, Name) E::Name(::operation_error_check::kTextList)
// Pastes the payload token onto SAMPLE_ and also uses it as the Payload enumerator, so value and
// shape can't disagree. ROW(E, TimedOut, unit, ...) starts with E::TimedOut(), "TimedOut",
// Payload::unit.
#define ROW(E, Name, payload, display, cause, python) \
  {SAMPLE_##payload(E, Name), #Name, ::operation_error_check::Payload::payload, display, \
   ::operation_error_check::Cause::cause, python}

// One byte is enough only because the sample lengths are tiny; larger values need a marker byte
// and more bytes in ConfigA.
inline Bytes length_a(std::size_t n) { return {static_cast<std::uint8_t>(n)}; }
// ConfigC lengths take eight bytes, lowest first, so 3 becomes 3 followed by seven zeros.
inline Bytes length_c(std::size_t n) {
  Bytes out(8, 0);
  out[0] = static_cast<std::uint8_t>(n);
  return out;
}

// Leaves out the variant tag, which check_table puts in front. The text "abc" gives 4 bytes in
// compact form and 8 + 3 = 11 in fixed form.
inline Bytes payload_bytes(Payload payload, bool fixed) {
  auto length = fixed ? length_c : length_a;
  // A nested variant index has the width of a tag, four bytes in fixed form, not the eight of a
  // length.
  auto index = [&](std::uint8_t i) { return fixed ? Bytes{i, 0, 0, 0} : Bytes{i}; };
  auto text = [&](const std::string& s) {
    Bytes out = length(s.size());
    out.insert(out.end(), s.begin(), s.end());
    return out;
  };
  switch (payload) {
    case Payload::unit: return {};
    case Payload::text: return text(kText);
    case Payload::msg: return text(kMsg);
    // This index and the two below are the wire positions of the sample errors, so replacing a
    // sample means changing its number here.
    case Payload::authentication: return index(7);
    case Payload::encoding: return index(1);
    case Payload::resources: return index(2);
    case Payload::transport: return text("x");
    case Payload::text_list: {
      // The count comes first, then each text with its own length: 2, 1, 'a', 1, 'b' in compact
      // form.
      Bytes out = length(2);
      for (const auto& s : kTextList) {
        const auto t = text(s);
        out.insert(out.end(), t.begin(), t.end());
      }
      return out;
    }
  }
  return {};
}

template <class E>
void check_table(const std::vector<Expected<E>>& table) {
  // Stops here on a mismatch, since with a row missing or added the positions would no longer
  // stand for tags.
  ASSERT_EQ(table.size(), E::variant_count) << E::type_name;
  for (std::uint32_t tag = 0; tag < table.size(); ++tag) {
    const auto& row = table[tag];
    SCOPED_TRACE(std::string(E::type_name) + "::" + row.name);
    const E& e = row.sample;
    EXPECT_EQ(e.index(), tag);
    EXPECT_EQ(e.name(), row.name);
    EXPECT_EQ(e.to_string(), row.display);
    // The unqualified call finds the free function through the argument's namespace; it has to
    // agree with the member.
    EXPECT_EQ(to_string(e), row.display);
    EXPECT_EQ(vzk_runtime::operation_error::python_class_name(e.python_class()), row.python);

    const auto cause = e.source();
    switch (row.cause) {
      case Cause::none: EXPECT_FALSE(cause.has_value()); break;
      case Cause::authentication:
        ASSERT_TRUE(cause.has_value());
        ASSERT_NE(cause->authentication_error(), nullptr);
        EXPECT_EQ(*cause->authentication_error(), kAuthentication);
        EXPECT_EQ(cause->to_string(), "message timestamp outside tolerance bounds");
        break;
      case Cause::encoding:
        ASSERT_TRUE(cause.has_value());
        ASSERT_NE(cause->encoding_error(), nullptr);
        EXPECT_EQ(*cause->encoding_error(), encoding_sample());
        EXPECT_EQ(cause->to_string(), "out of bounds");
        break;
    }

    for (bool fixed : {false, true}) {
      Bytes expected = fixed ? Bytes{static_cast<std::uint8_t>(tag), 0, 0, 0} : Bytes{static_cast<std::uint8_t>(tag)};
      const auto payload = payload_bytes(row.payload, fixed);
      expected.insert(expected.end(), payload.begin(), payload.end());
      auto written = fixed ? encoding::serialize<encoding::ConfigC>(e) : encoding::serialize<encoding::ConfigA>(e);
      ASSERT_TRUE(written.has_value()) << fixed;
      EXPECT_EQ(*written, expected) << (fixed ? "C" : "A");
      // Reads the handwritten bytes, not the encoder's output, so matching mistakes in writer and
      // reader can't cancel out.
      auto read = fixed ? encoding::deserialize<encoding::ConfigC, E>(expected)
                        : encoding::deserialize<encoding::ConfigA, E>(expected);
      ASSERT_TRUE(read.has_value()) << (fixed ? "C: " : "A: ") << read.error().to_string();
      EXPECT_EQ(read->index(), tag);
      EXPECT_EQ(read->to_string(), row.display);
      EXPECT_EQ(read->debug_string(), e.debug_string());
    }
  }

  // The row count is the first tag past the end: with 14 variants, 14 has to be refused with a
  // message containing "0 <= i < 14".
  const auto n = static_cast<std::uint8_t>(table.size());
  const std::string refusal = "variant index 0 <= i < " + std::to_string(table.size());
  auto refused_a = encoding::deserialize<encoding::ConfigA, E>(Bytes{n});
  ASSERT_FALSE(refused_a.has_value()) << E::type_name;
  EXPECT_NE(refused_a.error().to_string().find(refusal), std::string::npos) << refused_a.error().to_string();
  auto refused_c = encoding::deserialize<encoding::ConfigC, E>(Bytes{n, 0, 0, 0});
  ASSERT_FALSE(refused_c.has_value()) << E::type_name;
  EXPECT_NE(refused_c.error().to_string().find(refusal), std::string::npos) << refused_c.error().to_string();
}

}  // namespace operation_error_check
