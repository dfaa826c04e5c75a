/*
 * Checks the quoting of text for debug output against exact expected strings, in the default mode
 * and in the mode that escapes combining marks, and probes the two classification functions at the
 * edges of their ranges.
 */
#include "basic_types/debug_text.h"

#include <gtest/gtest.h>

#include <string>

namespace debug_text_test {

using basic_types::CombiningMarks;


TEST(QuotedText, EscapesEveryCharacterThatIsNotPrintable) {
  struct Case {
    // A std::string rather than a C string, so that a case can contain a zero byte.
    std::string text;
    const char* expected;
  };
  // In the malformed case, one escape appears per rejected byte. FF cannot start a sequence; C3 is
  // followed by a bar instead of a continuation byte, and the bar survives; ED A0 80 is a
  // surrogate, so ED fails and then A0 and 80 fail as stray continuation bytes, giving three
  // escapes; C0 80 is overlong and gives two.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text, it's", R"("plain text, it's")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85|\xC2\x9F", R"("\u{85}|\u{9f}")"},                   // C1 controls
      {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},                      // zero-width space (format)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},         // line and paragraph separators
      {"\xEF\xBB\xBFx", R"("\u{feff}x")"},                           // byte-order mark (format)
      {"\xC2\xA0\xE3\x80\x80", R"("\u{a0}\u{3000}")"},               // spaces other than U+0020
      {"\xEE\x80\x80", R"("\u{e000}")"},                             // private use
      {"\xCD\xB8", R"("\u{378}")"},                                  // unassigned
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // printable
      {"e\xCC\x81", "\"e\xCC\x81\""},                                // a combining mark is printable
      {"\xFF|\xC3|\xED\xA0\x80|\xC0\x80", R"("\u{fffd}|\u{fffd}|\u{fffd}\u{fffd}\u{fffd}|\u{fffd}\u{fffd}")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                          // the replacement character itself
  };
  for (const auto& c : cases) EXPECT_EQ(basic_types::quoted(c.text), c.expected) << c.expected;
}

TEST(QuotedText, CombiningMarksEscapedWhenAsked) {
  // Only the mark is escaped; the base letter e before it stays.
  EXPECT_EQ(basic_types::quoted("e\xCC\x81", CombiningMarks::escaped), R"("e\u{301}")");
  EXPECT_EQ(basic_types::quoted("\xE0\xA4\xBE", CombiningMarks::escaped), R"("\u{93e}")");  // spacing mark
  EXPECT_EQ(basic_types::quoted("\xE2\x83\x9D", CombiningMarks::escaped), R"("\u{20dd}")");  // enclosing mark
  // The precomposed U+E9 is a letter, not a mark, so it is still shown in this mode, while U+85 is
  // escaped for being unprintable.
  EXPECT_EQ(basic_types::quoted("\xC3\xA9\xC2\x85", CombiningMarks::escaped), "\"\xC3\xA9\\u{85}\"");
}

// Neighbouring code points on both sides of a boundary catch an off-by-one in the inclusive range
// lookup: 0x300 to 0x36F are marks, 0x2FF and 0x370 are not.
TEST(QuotedText, PrintableAndMarksAtTheRangeEdges) {
  EXPECT_TRUE(basic_types::printable(U' '));
  EXPECT_TRUE(basic_types::printable(U'~'));
  EXPECT_FALSE(basic_types::printable(0x7F));
  EXPECT_FALSE(basic_types::printable(0xA0));
  EXPECT_TRUE(basic_types::printable(0xA1));
  EXPECT_FALSE(basic_types::printable(0x10FFFF));
  EXPECT_FALSE(basic_types::combining_mark(0x2FF));
  EXPECT_TRUE(basic_types::combining_mark(0x300));
  EXPECT_TRUE(basic_types::combining_mark(0x36F));
  EXPECT_FALSE(basic_types::combining_mark(0x370));
}

}  // namespace debug_text_test
