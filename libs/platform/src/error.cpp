/*
 * Joins a chain of messages, last element first: {a, b} gives "b: a".
 */
#include "platform/error.h"

namespace platform {

std::string Error::to_string_chain() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

}  // namespace platform
