#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/result.h"

namespace compiler_backend {

// Source texts by file name, loaded in advance. Asking for an unknown name yields the failure text
// "Failed to fetch source '<name>'".
class SourceCache {
 public:
  void insert(std::string name, std::string text) { sources_.insert_or_assign(std::move(name), std::move(text)); }
  [[nodiscard]] platform::Result<const std::string*, std::string> fetch(const std::string& name) const;

 private:
  std::map<std::string, std::string> sources_;
};

// A labelled span [start, end) in characters (Unicode scalar values) of a file's text.
struct DiagnosticLabel {
  std::string file;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// One error report anchored at a character offset of a file.
struct DiagnosticReport {
  unsigned code = 0;
  std::string title;
  std::string anchor_file;
  std::size_t anchor_offset = 0;
  std::vector<DiagnosticLabel> labels;
  std::optional<std::string> note;
};

// Renders a report with source excerpts: each label's line with its span underlined and its text
// in red, the note in cyan. A source the cache cannot give is shown as unavailable. `color` off
// leaves out the terminal colour codes.
platform::Result<void> render_diagnostic(const DiagnosticReport& report, const SourceCache& sources, std::ostream& out,
                                         bool color = true);

}  // namespace compiler_backend
