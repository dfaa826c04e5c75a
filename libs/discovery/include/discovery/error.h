#pragma once

#include <optional>
#include <string>
#include <utility>

// The failures that answer discovery requests. Each has a member and a free `to_string` so that
// `platform::Error::from` takes it.
namespace discovery::error {

struct RegistrationFailure {
  std::string text;
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const RegistrationFailure&, const RegistrationFailure&) = default;
};
// "registration failed: {text}"
std::string to_string(const RegistrationFailure& e);

struct UnRegistrationFailure {
  std::optional<std::string> text;
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const UnRegistrationFailure&, const UnRegistrationFailure&) = default;
};
// "unregistration failed: None" or "unregistration failed: Some(\"text\")"
std::string to_string(const UnRegistrationFailure& e);

class QueryFailure {
 public:
  enum class Kind { KeyNotFound, QueryInterrupted, Internal };

  static QueryFailure key_not_found() { return QueryFailure(Kind::KeyNotFound, {}); }
  static QueryFailure query_interrupted() { return QueryFailure(Kind::QueryInterrupted, {}); }
  static QueryFailure internal(std::string text) { return QueryFailure(Kind::Internal, std::move(text)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The text of an `Internal` failure; empty otherwise.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const QueryFailure&, const QueryFailure&) = default;

 private:
  QueryFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};
// "key not found", "query interrupted", "internal: {text}"
std::string to_string(const QueryFailure& e);

}  // namespace discovery::error
