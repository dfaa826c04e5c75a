#pragma once

// The report operations through which validation records issues, and the printout of a context
// against the program's own sources.

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "compiler_backend/diagnostic_renderer.h"
#include "compiler_backend/program_mir.h"
#include "compiler_backend/validation_context.h"

namespace compiler_backend {

namespace report_detail {
inline platform::Result<SourceRef> place(const ProgramMIR& program, SourceRefIndex index) {
  auto found = program.source_ref(index);
  if (!found) return platform::fail(std::move(found.error()));
  return **found;
}
}  // namespace report_detail

// "expected `{expected}`, found `{found}`" (debug forms) at the given place.
void report_incompatible_type_with_source_ref(ValidationContext& ctx, const ludra_value::LudraType& expected,
                                              const ludra_value::LudraType& found, const SourceRef& place);

// The element's type was expected where the operand's was found; placed at the operand.
template <class Element, class Operand>
platform::Result<void> report_incompatible_type(ValidationContext& ctx, const Element& element,
                                                const Operand& operand, const ProgramMIR& program) {
  const auto& expected = ty(element);
  const auto& found = ty(operand);
  auto at = report_detail::place(program, source_ref_index(operand));
  if (!at) return platform::fail(std::move(at.error()));
  report_incompatible_type_with_source_ref(ctx, expected, found, *at);
  return {};
}

// "expected `{expected}`, found `{element's type}`" at the element (expected in text form).
template <class Element>
platform::Result<void> report_unexpected_type(ValidationContext& ctx, const ludra_value::LudraType& expected,
                                              const Element& element, const ProgramMIR& program) {
  std::string text = fmt::format("expected `{}`, found `{}`", expected.to_string(), ty(element).debug_string());
  auto label_at = report_detail::place(program, source_ref_index(element));
  if (!label_at) return platform::fail(std::move(label_at.error()));
  auto issue_at = report_detail::place(program, source_ref_index(element));
  if (!issue_at) return platform::fail(std::move(issue_at.error()));
  ctx.push(Issue{{IssueLabel{std::move(text), std::move(*label_at)}}, std::move(*issue_at)});
  return {};
}

// An operand kind the element does not accept at `position`.
template <class Element, class Operand>
platform::Result<void> report_invalid_operand(ValidationContext& ctx, const Element& element, const Operand& operand,
                                              std::string_view position, const ProgramMIR& program) {
  std::string first = fmt::format("{}'s {} operand is forbidden", name(operand), position);
  std::string second = fmt::format("{} operations cannot be used as {} operands", name(operand), name(element));
  std::string note = fmt::format("Allowed operands are: {}s and input", name(element));
  auto element_at = report_detail::place(program, source_ref_index(element));
  if (!element_at) return platform::fail(std::move(element_at.error()));
  auto operand_at = report_detail::place(program, source_ref_index(operand));
  if (!operand_at) return platform::fail(std::move(operand_at.error()));
  auto issue_at = report_detail::place(program, source_ref_index(element));
  if (!issue_at) return platform::fail(std::move(issue_at.error()));
  ctx.push(Issue{{IssueLabel{std::move(first), std::move(*element_at)}, IssueLabel{std::move(second), std::move(*operand_at)},
                  IssueNote{std::move(note)}},
                 std::move(*issue_at)});
  return {};
}

// The message, unchanged, at the element.
template <class Element>
platform::Result<void> report_error(ValidationContext& ctx, const Element& element, std::string message,
                                    const ProgramMIR& program) {
  auto label_at = report_detail::place(program, source_ref_index(element));
  if (!label_at) return platform::fail(std::move(label_at.error()));
  auto issue_at = report_detail::place(program, source_ref_index(element));
  if (!issue_at) return platform::fail(std::move(issue_at.error()));
  ctx.push(Issue{{IssueLabel{std::move(message), std::move(*label_at)}}, std::move(*issue_at)});
  return {};
}

// Every source file of the program under its name.
SourceCache sources_cache(const ProgramMIR& program);

// Renders every issue with its source excerpts to `out` (error code 3, "program validation failed").
platform::Result<void> print_to(std::ostream& out, const ProgramMIR& program, const ValidationContext& ctx,
                                bool color = true);
// The same to the standard error stream.
platform::Result<void> print(const ProgramMIR& program, const ValidationContext& ctx);

}  // namespace compiler_backend
