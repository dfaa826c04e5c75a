#pragma once

#include <string>
#include <utility>

#include "libp2p/stream.h"

namespace p2p_transport {

// The failure of reading or writing one request-response frame. The request-response behaviour
// reports it for that one exchange; the stream is abandoned.
class IoError {
 public:
  enum class Kind {
    UnexpectedEof,  // the stream ended early, or held an empty body
    InvalidData,    // a malformed length, or one above the reader's limit
    Other,          // a body that could not be decoded, or a failure of the stream itself
  };

  IoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static IoError from(libp2p::StreamError e);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& to_string() const { return message_; }

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

inline const std::string& to_string(const IoError& e) { return e.to_string(); }

}  // namespace p2p_transport
