#include "platform/error.h"

namespace platform {

const std::string& Error::empty_text() {
  static const auto* const empty = new std::string();
  return *empty;
}

std::string Error::to_string_chain() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

}  // namespace platform
