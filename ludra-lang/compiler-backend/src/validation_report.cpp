/*
 * Records type mismatches as issues and renders a context's issues as diagnostics against the
 * program's source text. Printing builds one source cache for the program, then turns each issue
 * into a report with its labels and note and writes it before going on to the next. An error
 * therefore stops the output partway, with earlier reports already written.
 */
#include "compiler_backend/validation_report.h"

#include <iostream>
#include <limits>

namespace compiler_backend {

void report_incompatible_type_with_source_ref(ValidationContext& ctx, const ludra_value::LudraType& expected,
                                              const ludra_value::LudraType& found, const SourceRef& place) {
  std::string text = fmt::format("expected `{}`, found `{}`", expected.debug_string(), found.debug_string());
  // The same place serves twice: as the label's span and as the anchor of the whole issue.
  ctx.push(Issue{{IssueLabel{std::move(text), place}}, place});
}

SourceCache sources_cache(const ProgramMIR& program) {
  SourceCache cache;
  for (const auto& [file, text] : program.source_files) cache.insert(file, text);
  return cache;
}

platform::Result<void> print_to(std::ostream& out, const ProgramMIR& program, const ValidationContext& ctx,
                                bool color) {
  const SourceCache cache = sources_cache(program);
  for (const auto& issue : ctx.issues()) {
    if (issue.messages.empty()) continue;
    DiagnosticReport report;
    report.code = 3;
    report.title = "program validation failed";
    report.anchor_file = issue.source_ref.file;
    report.anchor_offset = issue.source_ref.offset;
    for (const auto& message : issue.messages) {
      if (const auto* note = std::get_if<IssueNote>(&message)) {
        report.note = note->text;  // a later note replaces an earlier one
        continue;
      }
      const auto& label = std::get<IssueLabel>(message);
      std::size_t end = 0;
      // A label covers offset up to but not including end: offset 10 and length 5 give end 15. A
      // sum that wrapped would put the end before the start, so it is refused.
      if (__builtin_add_overflow(static_cast<std::size_t>(label.source_ref.offset),
                                 static_cast<std::size_t>(label.source_ref.length), &end)) {
        return platform::fail(platform::Error("offset overflow"));
      }
      report.labels.push_back(DiagnosticLabel{label.source_ref.file, label.source_ref.offset, end, label.text});
    }
    if (auto rendered = render_diagnostic(report, cache, out, color); !rendered) return rendered;
  }
  return {};
}

platform::Result<void> print(const ProgramMIR& program, const ValidationContext& ctx) {
  return print_to(std::cerr, program, ctx);
}

}  // namespace compiler_backend
