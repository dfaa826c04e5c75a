/*
 * Pins the texts an UnimplementedError yields and its encoded bytes. The first test compares
 * display, debug text and equality; the second encodes one error under two configurations, decodes
 * it back, then checks which error kind two malformed inputs give.
 */
#include "basic_types/unimplemented_error.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"

namespace unimplemented_error_test {

using basic_types::UnimplementedError;
using Bytes = std::vector<std::uint8_t>;

TEST(UnimplementedError, DisplayAndDebugTexts) {
  struct Case {
    std::string what;
    std::string display;
    std::string debug;
  };
  // In the last case the display text keeps quote, backslash and newline raw, while the debug text
  // shows each as a two-character escape.
  const Case cases[] = {
      {"", " is unimplemented", R"(UnimplementedError(""))"},
      {"mul for even modulos", "mul for even modulos is unimplemented", R"(UnimplementedError("mul for even modulos"))"},
      {"a \"b\"\\\n", "a \"b\"\\\n is unimplemented", R"(UnimplementedError("a \"b\"\\\n"))"},
  };
  for (const auto& c : cases) {
    const UnimplementedError error(c.what);
    EXPECT_EQ(to_string(error), c.display);
    EXPECT_EQ(debug_string(error), c.debug);
  }
  EXPECT_EQ(UnimplementedError(std::string_view("x")), UnimplementedError(std::string("x")));
}

TEST(UnimplementedError, WireFormIsTheTextAlone) {
  const UnimplementedError error("abc");
  // The length 3 takes one byte under ConfigA but eight, lowest first, under ConfigC.
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(error), (Bytes{3, 'a', 'b', 'c'}));
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(error), (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));

  const Bytes encoded = {3, 'a', 'b', 'c'};
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, UnimplementedError>(encoded)), error);

  const Bytes truncated = {3, 'a', 'b'};
  auto short_read = encoding::deserialize<encoding::ConfigA, UnimplementedError>(truncated);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind(), encoding::DecodeError::Kind::Io);

  // The length 2 is honest, so decoding gets as far as the text check: 0xc3 needs a continuation
  // byte and 0x28 is not one.
  const Bytes not_utf8 = {2, 0xc3, 0x28};
  auto bad = encoding::deserialize<encoding::ConfigA, UnimplementedError>(not_utf8);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), encoding::DecodeError::Kind::InvalidUtf8);
}

}  // namespace unimplemented_error_test
