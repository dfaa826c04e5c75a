#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "basic_types/unimplemented_error.h"
#include "encoding/serialize.h"
#include "ludra_value/type_error.h"
#include "math/overflow.h"
#include "platform/result.h"

namespace ludra_value {

// Failure of the walk that turns a per-party value tree into its wire form.
class EncodeVariableError {
 public:
  enum class Kind : std::uint8_t { MissingData = 0, UnsupportedContainment = 1 };

  static EncodeVariableError missing_data() { return EncodeVariableError(Kind::MissingData, {}); }
  // `kind_name`: the kind name of the value that was asked to hold elements.
  static EncodeVariableError unsupported_containment(std::string kind_name) {
    return EncodeVariableError(Kind::UnsupportedContainment, std::move(kind_name));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& kind_name() const { return kind_name_; }
  [[nodiscard]] std::string to_string() const;
  // `MissingData`, `UnsupportedContainment("Integer")`.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const EncodeVariableError&, const EncodeVariableError&) = default;

 private:
  EncodeVariableError(Kind kind, std::string name) : kind_(kind), kind_name_(std::move(name)) {}
  Kind kind_ = Kind::MissingData;
  std::string kind_name_;

 public:
  EncodeVariableError() = default;  // `MissingData`; readers decode into a default value
};

inline std::string to_string(const EncodeVariableError& e) { return e.to_string(); }

// The unit failure of a prime too small for a value; becomes `EncodingError::PrimeTooSmall`.
struct PrimeTooSmallError {
  friend bool operator==(const PrimeTooSmallError&, const PrimeTooSmallError&) = default;
};
inline std::string_view to_string(const PrimeTooSmallError&) { return "prime is too small"; }

// A value that was expected to be primitive is not.
struct NonPrimitiveValue {
  friend bool operator==(const NonPrimitiveValue&, const NonPrimitiveValue&) = default;
};
inline std::string_view to_string(const NonPrimitiveValue&) { return "non primitive value"; }

// Failure of encoding values into field elements or into the wire form; travels to and from the
// nodes inside operation errors.
class EncodingError {
 public:
  enum class Kind : std::uint8_t {
    PrimeTooSmall = 0,
    OutOfBounds = 1,
    SecretBranchNotFound = 2,
    Unimplemented = 3,
    TransformVariableError = 4,
    Type = 5,
  };
  static constexpr std::uint32_t kCaseCount = 6;

  static EncodingError prime_too_small() { return EncodingError(Kind::PrimeTooSmall); }
  static EncodingError out_of_bounds() { return EncodingError(Kind::OutOfBounds); }
  static EncodingError secret_branch_not_found() { return EncodingError(Kind::SecretBranchNotFound); }

  EncodingError() = default;  // `PrimeTooSmall`; readers decode into a default value
  // Overflow detail is dropped on purpose: the text only says the secret is too big.
  EncodingError(math::Overflow) : kind_(Kind::PrimeTooSmall) {}
  EncodingError(PrimeTooSmallError) : kind_(Kind::PrimeTooSmall) {}
  EncodingError(basic_types::UnimplementedError e) : kind_(Kind::Unimplemented), payload_(std::move(e)) {}
  EncodingError(EncodeVariableError e) : kind_(Kind::TransformVariableError), payload_(std::move(e)) {}
  EncodingError(TypeError e) : kind_(Kind::Type), payload_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const basic_types::UnimplementedError* unimplemented() const {
    return std::get_if<basic_types::UnimplementedError>(&payload_);
  }
  [[nodiscard]] const EncodeVariableError* transform_variable_error() const {
    return std::get_if<EncodeVariableError>(&payload_);
  }
  [[nodiscard]] const TypeError* type_error() const { return std::get_if<TypeError>(&payload_); }

  [[nodiscard]] std::string to_string() const;
  // The text of the underlying cause, if any.
  [[nodiscard]] std::optional<std::string> source() const;
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const EncodingError&, const EncodingError&) = default;

 private:
  explicit EncodingError(Kind kind) : kind_(kind) {}
  template <class W>
  friend void encode(W& w, const EncodingError& e);
  template <class R>
  friend platform::Result<void, encoding::DecodeError> decode(R& r, EncodingError& out);

  Kind kind_ = Kind::PrimeTooSmall;
  std::variant<std::monostate, basic_types::UnimplementedError, EncodeVariableError, TypeError> payload_;
};

inline std::string to_string(const EncodingError& e) { return e.to_string(); }

// Wire forms: the case index, then the payload if the case has one.
template <encoding::WireWriter W>
void encode(W& w, const EncodeVariableError& e) {
  w.put_variant(static_cast<std::uint32_t>(e.kind()));
  if (e.kind() == EncodeVariableError::Kind::UnsupportedContainment) w.put_str(e.kind_name());
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodeVariableError& out) {
  auto index = r.variant(2);
  if (!index) return platform::fail(std::move(index.error()));
  if (*index == 0) {
    out = EncodeVariableError::missing_data();
    return {};
  }
  auto name = r.str();
  if (!name) return platform::fail(std::move(name.error()));
  out = EncodeVariableError::unsupported_containment(std::move(*name));
  return {};
}

template <class W>
void encode(W& w, const EncodingError& e) {
  w.put_variant(static_cast<std::uint32_t>(e.kind_));
  std::visit(
      [&w](const auto& payload) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) encode(w, payload);
      },
      e.payload_);
}

template <class R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodingError& out) {
  auto index = r.variant(EncodingError::kCaseCount);
  if (!index) return platform::fail(std::move(index.error()));
  switch (static_cast<EncodingError::Kind>(*index)) {
    case EncodingError::Kind::Unimplemented: {
      basic_types::UnimplementedError e;
      if (auto ok = decode(r, e); !ok) return ok;
      out = EncodingError(std::move(e));
      return {};
    }
    case EncodingError::Kind::TransformVariableError: {
      EncodeVariableError e;
      if (auto ok = decode(r, e); !ok) return ok;
      out = EncodingError(std::move(e));
      return {};
    }
    case EncodingError::Kind::Type: {
      TypeError e{};
      if (auto ok = decode(r, e); !ok) return ok;
      out = EncodingError(e);
      return {};
    }
    default:
      out = EncodingError(static_cast<EncodingError::Kind>(*index));
      return {};
  }
}

}  // namespace ludra_value

template <>
struct fmt::formatter<ludra_value::EncodingError> : fmt::formatter<std::string_view> {
  auto format(const ludra_value::EncodingError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
