#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace transport_provider {

// The error a receiving node may put into its acknowledgement of a transport message. The case
// order is the wire order: the compact binary form is the case index followed by the description
// of the cases that have one.
class TransportError {
 public:
  enum class Kind : std::uint32_t {
    TransportNotStarted = 0,
    CanNotSendMessage = 1,
    RetryTimeOverflow = 2,
    TransportMessageDeserializationFailed = 3,
  };
  static constexpr std::uint32_t kCaseCount = 4;

  TransportError() = default;
  static TransportError transport_not_started() { return TransportError(Kind::TransportNotStarted, std::nullopt); }
  static TransportError can_not_send_message(std::optional<std::string> description) {
    return TransportError(Kind::CanNotSendMessage, std::move(description));
  }
  static TransportError retry_time_overflow() { return TransportError(Kind::RetryTimeOverflow, std::nullopt); }
  static TransportError transport_message_deserialization_failed(std::optional<std::string> description) {
    return TransportError(Kind::TransportMessageDeserializationFailed, std::move(description));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Present only for the two cases that carry a description.
  [[nodiscard]] const std::optional<std::string>& description() const { return description_; }
  [[nodiscard]] bool has_description_field() const {
    return kind_ == Kind::CanNotSendMessage || kind_ == Kind::TransportMessageDeserializationFailed;
  }

  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  TransportError(Kind kind, std::optional<std::string> description)
      : kind_(kind), description_(std::move(description)) {}
  Kind kind_ = Kind::TransportNotStarted;
  std::optional<std::string> description_;
};

// "transport not started", "cannot send message: None", "cannot send message: Some(\"x\")",
// "retry time is overflowed".
std::string to_string(const TransportError& e);
// "TransportNotStarted", "CanNotSendMessage { description: None }", ...
std::string debug_string(const TransportError& e);
// "None" or "Some(<debug form>)".
std::string debug_string(const std::optional<TransportError>& e);
// "None" or "Some(\"text\")" with the text escaped.
std::string debug_string(const std::optional<std::string>& text);

template <encoding::WireWriter W>
void encode(W& w, const TransportError& e) {
  w.put_variant(static_cast<std::uint32_t>(e.kind()));
  if (e.has_description_field()) w.put(e.description());
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, TransportError& out) {
  auto index = r.variant(TransportError::kCaseCount);
  if (!index) return platform::fail(std::move(index.error()));
  const auto kind = static_cast<TransportError::Kind>(*index);
  std::optional<std::string> description;
  if (kind == TransportError::Kind::CanNotSendMessage || kind == TransportError::Kind::TransportMessageDeserializationFailed) {
    if (auto ok = r.get(description); !ok) return ok;
  }
  switch (kind) {
    case TransportError::Kind::TransportNotStarted: out = TransportError::transport_not_started(); break;
    case TransportError::Kind::CanNotSendMessage: out = TransportError::can_not_send_message(std::move(description)); break;
    case TransportError::Kind::RetryTimeOverflow: out = TransportError::retry_time_overflow(); break;
    case TransportError::Kind::TransportMessageDeserializationFailed:
      out = TransportError::transport_message_deserialization_failed(std::move(description));
      break;
  }
  return {};
}

}  // namespace transport_provider
