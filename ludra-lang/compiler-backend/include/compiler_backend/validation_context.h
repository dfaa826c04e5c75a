#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "compiler_backend/source_ref.h"

namespace compiler_backend {

// A message of an issue that points at a span of a source file.
struct IssueLabel {
  std::string text;
  SourceRef source_ref;

  friend bool operator==(const IssueLabel&, const IssueLabel&) = default;
};

// A message of an issue without a place.
struct IssueNote {
  std::string text;

  friend bool operator==(const IssueNote&, const IssueNote&) = default;
};

using IssueMessage = std::variant<IssueLabel, IssueNote>;

// The text of a message, whatever its case.
const std::string& message_text(const IssueMessage& message);

// One recorded problem; every issue is an error.
struct Issue {
  std::vector<IssueMessage> messages;
  SourceRef source_ref;  // the primary place

  friend bool operator==(const Issue&, const Issue&) = default;
};

// The issues collected by one validation run, in the order they were reported. It only grows.
class ValidationContext {
 public:
  ValidationContext() = default;

  void push(Issue issue) { issues_.push_back(std::move(issue)); }

  [[nodiscard]] const std::vector<Issue>& issues() const { return issues_; }
  [[nodiscard]] bool is_successful() const { return issues_.empty(); }

  // One text per issue: labels joined by ": ", each note appended as " (note)".
  [[nodiscard]] std::vector<std::string> into_texts() &&;

 private:
  std::vector<Issue> issues_;
};

// The text one issue converts into.
std::string issue_text(const Issue& issue);

}  // namespace compiler_backend
