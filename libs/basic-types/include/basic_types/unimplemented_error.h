#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace basic_types {

// A case the system does not support; carried inside other modules' error enumerations.
struct UnimplementedError {
  std::string what;  // the name of what is not implemented

  UnimplementedError() = default;
  explicit UnimplementedError(std::string what) : what(std::move(what)) {}
  explicit UnimplementedError(std::string_view what) : what(what) {}
  explicit UnimplementedError(const char* what) : what(what) {}

  friend bool operator==(const UnimplementedError&, const UnimplementedError&) = default;
};

// "<what> is unimplemented".
inline std::string to_string(const UnimplementedError& e) { return e.what + " is unimplemented"; }
// "UnimplementedError(\"<what>\")", the text quoted and escaped.
std::string debug_string(const UnimplementedError& e);

// On the wire: the text alone (length, then its UTF-8 bytes).
template <encoding::WireWriter W>
void encode(W& w, const UnimplementedError& e) {
  w.put_str(e.what);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, UnimplementedError& out) {
  return r.get(out.what);
}

// A text quoted and escaped for debug output, by the rule of basic_types/debug_text.h.
std::string quoted(std::string_view text);

}  // namespace basic_types
