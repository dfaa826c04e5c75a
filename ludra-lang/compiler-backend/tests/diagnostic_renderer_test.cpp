/*
 * Checks how a labelled byte span is drawn under its source line, and which texts appear when a
 * span or a source name cannot be resolved. A table of spans over one cached two-line source goes
 * through the renderer, and the expected excerpt is searched for inside the output.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "compiler_backend/diagnostic_renderer.h"

namespace compiler_backend {
namespace diagnostic_renderer_test {

// Span ends are exclusive. Line one takes offsets 0 to 2 with its newline, so 4 to 6 covers d and
// e: one space, then two marks. The span 1 to 7 is cut at the newline, leaving one mark.
TEST(DiagnosticRendererTest, SpansOnTheirLines) {
  SourceCache sources;
  sources.insert("f", "ab\ncdef\n");
  struct Case {
    const char* label;
    std::size_t start;
    std::size_t end;
    std::string excerpt;
  };
  const Case cases[] = {
      {"inside the second line", 4, 6, " 2 | cdef\n   |  ^^ L\n"},
      {"empty span gets one mark", 0, 0, " 1 | ab\n   | ^ L\n"},
      {"span crossing lines stops at the line end", 1, 7, " 1 | ab\n   |  ^ L\n"},
  };
  for (const auto& c : cases) {
    DiagnosticReport report{3, "t", "f", c.start, {DiagnosticLabel{"f", c.start, c.end, "L"}}, std::nullopt};
    std::ostringstream out;
    ASSERT_TRUE(render_diagnostic(report, sources, out, false)) << c.label;
    EXPECT_NE(out.str().find(c.excerpt), std::string::npos) << c.label << "\n" << out.str();
  }

  // The source holds 8 bytes, so offset 50 lies on no line; rendering still returns true and
  // writes a note.
  DiagnosticReport past_end{3, "t", "f", 0, {DiagnosticLabel{"f", 50, 52, "L"}}, std::nullopt};
  std::ostringstream out;
  ASSERT_TRUE(render_diagnostic(past_end, sources, out, false));
  EXPECT_NE(out.str().find("f: L (span past the end of the source)"), std::string::npos) << out.str();
}

TEST(DiagnosticRendererTest, UnknownSourceFetchText) {
  SourceCache sources;
  auto missing = sources.fetch("x.py");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to fetch source 'x.py'");
}

}  // namespace diagnostic_renderer_test
}  // namespace compiler_backend
