#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "discovery/error.h"
#include "platform/result.h"

// Key/value discovery requests: register a value under a key, withdraw it, look it up.
namespace discovery::msg {

// Answered with the value bytes registered under the key, or why there are none.
template <class Key>
struct Query {
  using Response = platform::Result<std::vector<std::uint8_t>, error::QueryFailure>;
  Key key;
  friend bool operator==(const Query&, const Query&) = default;
};

// What one provider of a key served under it.
struct ProviderAnswer {
  // The provider's peer id (base58), as the secure channel of the connection authenticated it.
  std::string provider;
  // The peer is one of the bootnodes this side was started with.
  bool bootnode = false;
  // None when the value could not be fetched from the provider.
  std::optional<std::vector<std::uint8_t>> value;
  friend bool operator==(const ProviderAnswer&, const ProviderAnswer&) = default;
};

// Answered with the answers of every provider found (up to a bound), fetched in parallel, once
// each fetch has ended; at least one of them holds a value. A caller that must not rely on any
// single peer compares them.
template <class Key>
struct QueryAll {
  using Response = platform::Result<std::vector<ProviderAnswer>, error::QueryFailure>;
  Key key;
  friend bool operator==(const QueryAll&, const QueryAll&) = default;
};

// Answered with success once the value is no longer served.
template <class Key>
struct UnRegister {
  using Response = platform::Result<void, error::UnRegistrationFailure>;
  Key key;
  friend bool operator==(const UnRegister&, const UnRegister&) = default;
};

// Answered with success once the value is served and announced, or why it is not.
template <class Key, class Value>
struct Register {
  using Response = platform::Result<void, error::RegistrationFailure>;
  Key key;
  Value value;
  friend bool operator==(const Register&, const Register&) = default;
};

// Debug forms of the members: texts quoted and escaped, bytes as a bracketed list of numbers.
inline std::string debug_value(std::string_view text) { return basic_types::quoted(text); }
inline std::string debug_value(std::span<const std::uint8_t> bytes) { return fmt::format("[{}]", fmt::join(bytes, ", ")); }
inline std::string debug_value(const std::vector<std::uint8_t>& bytes) { return debug_value(std::span<const std::uint8_t>(bytes)); }

// "Query { key: \"k\" }"
template <class Key>
std::string debug_string(const Query<Key>& q) {
  return "Query { key: " + debug_value(q.key) + " }";
}
// "QueryAll { key: \"k\" }"
template <class Key>
std::string debug_string(const QueryAll<Key>& q) {
  return "QueryAll { key: " + debug_value(q.key) + " }";
}
// "UnRegister { key: \"k\" }"
template <class Key>
std::string debug_string(const UnRegister<Key>& q) {
  return "UnRegister { key: " + debug_value(q.key) + " }";
}
// "Register { key: \"k\", value: [1, 2] }"
template <class Key, class Value>
std::string debug_string(const Register<Key, Value>& r) {
  return "Register { key: " + debug_value(r.key) + ", value: " + debug_value(r.value) + " }";
}

}  // namespace discovery::msg
