/*
 * Covers the small value types that identify operations, the generator that hands out ids, and the
 * quoting used in debug texts. Ids are compared by value and printed in two forms; the generator
 * is stateful, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "compiler_backend/debug_text.h"
#include "compiler_backend/operation_id.h"
#include "compiler_backend/operation_id_generator.h"

namespace compiler_backend {
namespace operation_id_test {

// Validity is a test against -1 and not against the sign: -2 is valid and prints normally. Only
// the display form replaces -1 with words.
TEST(OperationIdTest, TextsAndValidity) {
  struct Case {
    std::int64_t value;
    const char* display;
    const char* debug;
    bool valid;
  };
  const Case cases[] = {
      {7, "OperationId(7)", "OperationId(7)", true},
      {-2, "OperationId(-2)", "OperationId(-2)", true},
      {-1, "invalid operation ID", "OperationId(-1)", false},
      {0, "OperationId(0)", "OperationId(0)", true},
  };
  for (const auto& c : cases) {
    const OperationId id(c.value);
    EXPECT_EQ(to_string(id), c.display);
    EXPECT_EQ(fmt::format("{}", id), c.display);
    EXPECT_EQ(debug_string(id), c.debug);
    EXPECT_EQ(id.is_valid(), c.valid);
  }
  EXPECT_FALSE(OperationId().is_valid());
}

TEST(OperationIdTest, OrdersAsSignedIntegers) {
  EXPECT_LT(OperationId(-1), OperationId(0));
  EXPECT_LT(OperationId(std::numeric_limits<std::int64_t>::min()), OperationId(-1));
  EXPECT_EQ(debug_string(SourceRefIndex(3)), "SourceRefIndex(3)");
}

// The starting id is itself the first one handed out, so 11 is followed by 12.
TEST(OperationIdGeneratorTest, CountsUpAndWrapsAtTheTop) {
  auto gen = OperationIdGenerator::with_next(OperationId(11));
  EXPECT_EQ(gen.next_id(), OperationId(11));
  EXPECT_EQ(gen.next_id(), OperationId(12));

  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  auto top = OperationIdGenerator::with_next(OperationId(kMax));
  EXPECT_EQ(top.next_id(), OperationId(kMax));
  // Signed overflow is undefined in C++, so the step past the maximum must not be a plain signed
  // increment.
  EXPECT_EQ(top.next_id(), OperationId(std::numeric_limits<std::int64_t>::min()));
}

TEST(DebugTextTest, QuotesAndEscapes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // Bytes are read as UTF-8 and escapes name code points, so the two bytes of U+0301 give one
  // escape. An invalid byte becomes the escaped replacement character. The text with an embedded
  // NUL passes its length, since construction from a C string would stop after a.
  const Case cases[] = {
      {"a", R"("a")"},
      {"", R"("")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"e\xCC\x81", R"("e\u{301}")"},       // combining acute accent
      {"\xC3\xA9 \xE2\x82\xAC", "\"\xC3\xA9 \xE2\x82\xAC\""},  // printable non-ASCII stays
      {"\xFF", R"("\u{fffd}")"},
      {"\xC2\x85\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF", R"("\u{85}\u{200b}\u{2028}\u{feff}")"},
      {"a\xE2\x83\x9D", R"("a\u{20dd}")"},  // enclosing mark, outside the common blocks
      {"it's", R"("it's")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_debug_text(c.text), c.expected) << c.expected;
}

}  // namespace operation_id_test
}  // namespace compiler_backend
