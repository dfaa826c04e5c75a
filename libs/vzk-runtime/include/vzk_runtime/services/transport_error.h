#pragma once

// The transport service's failure to deliver a message to a node: the text of the failure that
// stopped the send. Also a wire type, carried by the update-value error. Not the transport
// layer's own acknowledgement error.

#include <string>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime::services::transport {

class TransportError {
 public:
  TransportError() = default;
  explicit TransportError(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& text() const { return text_; }
  // "transport: <text>".
  [[nodiscard]] std::string to_string() const { return "transport: " + text_; }
  // `TransportError("<text>")`.
  [[nodiscard]] std::string debug_string() const;

 private:
  std::string text_;
};

inline std::string to_string(const TransportError& e) { return e.to_string(); }

// A record of one field: the text alone.
template <encoding::WireWriter W>
void encode(W& w, const TransportError& e) {
  w.put_str(e.text());
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, TransportError& out) {
  auto text = r.str();
  if (!text) return platform::fail(std::move(text.error()));
  out = TransportError(std::move(*text));
  return {};
}

}  // namespace vzk_runtime::services::transport
