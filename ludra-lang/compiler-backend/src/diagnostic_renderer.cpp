/*
 * Builds the text of a diagnostic in memory and writes it to the stream in one go. Report
 * positions count characters while the sources are UTF-8 bytes, so a source is first indexed by
 * character start and then searched for the line that holds the position. A missing source or a
 * span past the end only shortens the output; the one error returned is a failed write.
 */
#include "compiler_backend/diagnostic_renderer.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace compiler_backend {

namespace {

// ANSI escape sequences. Painted text ends with the reset, so a colour cannot run into what
// follows.
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kReset = "\x1b[0m";

// Byte positions of the characters of a UTF-8 text (one entry per character, plus the end).
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and get no entry: "aé" is three bytes long
    // and yields 0, 1, 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

struct Located {
  std::size_t line = 0;         // zero-based
  std::size_t column = 0;       // zero-based, in characters
  std::size_t line_start = 0;   // character index of the line's first character
  std::size_t line_end = 0;     // character index of the line's end (its newline or the text's end)
};

Located locate(std::string_view text, const std::vector<std::size_t>& starts, std::size_t char_offset) {
  const std::size_t chars = starts.size() - 1;
  Located at;
  const std::size_t target = std::min(char_offset, chars);
  for (std::size_t c = 0; c < target; ++c) {
    if (text[starts[c]] == '\n') {
      ++at.line;
      at.line_start = c + 1;
    }
  }
  at.column = target - at.line_start;
  at.line_end = at.line_start;
  while (at.line_end < chars && text[starts[at.line_end]] != '\n') ++at.line_end;
  return at;
}

std::string paint(std::string_view text, std::string_view colour, bool color) {
  if (!color) return std::string(text);
  return fmt::format("{}{}{}", colour, text, kReset);
}

}  // namespace

// The pointer refers to the text held by the cache, so it must not outlive that entry.
platform::Result<const std::string*, std::string> SourceCache::fetch(const std::string& name) const {
  const auto it = sources_.find(name);
  if (it == sources_.end()) return platform::fail(fmt::format("Failed to fetch source '{}'", name));
  return &it->second;
}

platform::Result<void> render_diagnostic(const DiagnosticReport& report, const SourceCache& sources, std::ostream& out,
                                         bool color) {
  std::string text = fmt::format("{}: {}\n", paint(fmt::format("error[{}]", report.code), kRed, color), report.title);

  // The anchor, as file:line:column when its source is at hand.
  if (auto anchor = sources.fetch(report.anchor_file)) {
    const std::string& src = **anchor;
    const auto starts = char_starts(src);
    const auto at = locate(src, starts, report.anchor_offset);
    text += fmt::format("  --> {}:{}:{}\n", report.anchor_file, at.line + 1, at.column + 1);
  } else {
    text += fmt::format("  --> {}\n", report.anchor_file);
  }

  for (const auto& label : report.labels) {
    const auto source = sources.fetch(label.file);
    if (!source) {
      text += fmt::format("   | {}: {} (source unavailable: {})\n", label.file, paint(label.text, kRed, color),
                          source.error());
      continue;
    }
    const std::string& src = **source;
    const auto starts = char_starts(src);
    const std::size_t chars = starts.size() - 1;
    // A start equal to the character count passes and marks the place just after the last
    // character.
    if (label.start > chars) {
      text += fmt::format("   | {}: {} (span past the end of the source)\n", label.file,
                          paint(label.text, kRed, color));
      continue;
    }
    const auto at = locate(src, starts, label.start);
    const std::string number = fmt::format("{}", at.line + 1);
    // Blanks as wide as the line number keep the bars of the three rows aligned.
    const std::string gutter(number.size(), ' ');
    const std::string_view line_text(src.data() + starts[at.line_start], starts[at.line_end] - starts[at.line_start]);
    // The underline stays on the first line of a span that crosses lines; an empty span gets one mark.
    const std::size_t span_end = std::min(label.end, at.line_end);
    // In "ab\ncd", a span from 0 to 4 is cut at line_end 2 and gets two marks. The comparison also
    // keeps the unsigned subtraction from wrapping.
    const std::size_t width = span_end > label.start ? span_end - label.start : 1;
    text += fmt::format(" {} | {}:{}:{}\n", gutter, label.file, at.line + 1, at.column + 1);
    text += fmt::format(" {} | {}\n", number, line_text);
    text += fmt::format(" {} | {}{} {}\n", gutter, std::string(at.column, ' '),
                        paint(std::string(width, '^'), kRed, color), paint(label.text, kRed, color));
  }
  if (report.note) text += fmt::format("   = note: {}\n", paint(*report.note, kCyan, color));

  out << text;
  // Flushing first lets a failure of the buffered write show in the stream state tested next.
  out.flush();
  if (!out) return platform::fail(platform::Error("failed to write the diagnostic report"));
  return {};
}

}  // namespace compiler_backend
