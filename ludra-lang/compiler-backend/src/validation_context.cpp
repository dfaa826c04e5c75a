/*
 * Flattens recorded issues into plain strings, one per issue, for callers that want text without
 * source excerpts.
 */
#include "compiler_backend/validation_context.h"

namespace compiler_backend {

const std::string& message_text(const IssueMessage& message) {
  return std::visit([](const auto& m) -> const std::string& { return m.text; }, message);
}

// Labels "a" and "b" followed by a note "n" give "a: b (n)".
std::string issue_text(const Issue& issue) {
  std::string text;
  for (const auto& message : issue.messages) {
    if (const auto* label = std::get_if<IssueLabel>(&message)) {
      if (!text.empty()) text += ": ";
      text += label->text;
    } else {
      text += " (";
      text += std::get<IssueNote>(message).text;
      text += ")";
    }
  }
  return text;
}

std::vector<std::string> ValidationContext::into_texts() && {
  std::vector<std::string> texts;
  texts.reserve(issues_.size());
  for (const auto& issue : issues_) texts.push_back(issue_text(issue));
  // Leaves the context empty, matching the rvalue qualifier: its issues can be taken once.
  issues_.clear();
  return texts;
}

}  // namespace compiler_backend
