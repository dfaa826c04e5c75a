#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gmpxx.h>

#include "encoding/serialize.h"
#include "math/modular_number.h"
#include "platform/result.h"

namespace ludra_value {

// What a reader of the decimal text form reports when the text is not a number.
inline constexpr std::string_view kBigIntExpectation = "a string representing a BigInt";

// Parses an optionally negative decimal integer: digits only, at least one, "-" allowed when signed.
std::optional<mpz_class> parse_decimal(std::string_view text, bool allow_sign);

// A clear signed integer of any magnitude.
class LudraInt {
 public:
  LudraInt() = default;
  LudraInt(std::int64_t v) : value_(static_cast<long>(v)) {}
  LudraInt(std::int32_t v) : value_(static_cast<long>(v)) {}
  LudraInt(std::uint64_t v) : value_(static_cast<unsigned long>(v)) {}
  LudraInt(std::uint32_t v) : value_(static_cast<unsigned long>(v)) {}
  explicit LudraInt(mpz_class v) : value_(std::move(v)) {}
  // The signed view of a field element: v for v <= (p - 1) / 2, otherwise v - p.
  template <class P>
  explicit LudraInt(const math::ModularNumber<P>& n) : value_(n.to_bigint()) {}

  const mpz_class& operator*() const { return value_; }
  mpz_class& operator*() { return value_; }
  const mpz_class* operator->() const { return &value_; }
  mpz_class* operator->() { return &value_; }
  mpz_class into_inner() && { return std::move(value_); }
  explicit operator mpz_class() const { return value_; }

  [[nodiscard]] bool is_zero() const { return sgn(value_) == 0; }
  // Decimal digits, "-" before a negative number.
  [[nodiscard]] std::string to_string() const { return value_.get_str(10); }

  friend bool operator==(const LudraInt& a, const LudraInt& b) { return a.value_ == b.value_; }

 private:
  mpz_class value_;
};

// A clear unsigned integer of any magnitude; never negative.
class LudraUint {
 public:
  LudraUint() = default;
  explicit LudraUint(bool v) : value_(v ? 1UL : 0UL) {}
  LudraUint(std::uint64_t v) : value_(static_cast<unsigned long>(v)) {}
  LudraUint(std::uint32_t v) : value_(static_cast<unsigned long>(v)) {}
  // The canonical value of a field element, 0 to p - 1.
  template <class P>
  explicit LudraUint(const math::ModularNumber<P>& n) : value_(n.to_biguint()) {}
  // Nothing for a negative number.
  static std::optional<LudraUint> from_mpz(mpz_class v);

  const mpz_class& operator*() const { return value_; }
  mpz_class& operator*() { return value_; }
  const mpz_class* operator->() const { return &value_; }
  mpz_class* operator->() { return &value_; }
  mpz_class into_inner() && { return std::move(value_); }
  explicit operator mpz_class() const { return value_; }

  [[nodiscard]] bool is_zero() const { return sgn(value_) == 0; }
  [[nodiscard]] std::string to_string() const { return value_.get_str(10); }

  friend bool operator==(const LudraUint& a, const LudraUint& b) { return a.value_ == b.value_; }

 private:
  mpz_class value_;
};

inline std::string to_string(const LudraInt& v) { return v.to_string(); }
inline std::string to_string(const LudraUint& v) { return v.to_string(); }

// Wire form: the decimal text as a text string.
template <encoding::WireWriter W>
void encode(W& w, const LudraInt& v) {
  w.put_str(v.to_string());
}
template <encoding::WireWriter W>
void encode(W& w, const LudraUint& v) {
  w.put_str(v.to_string());
}

namespace detail {
template <class R>
platform::Result<mpz_class, encoding::DecodeError> decode_decimal(R& r, bool allow_sign) {
  auto text = r.str();
  if (!text) return platform::fail(std::move(text.error()));
  auto value = parse_decimal(*text, allow_sign);
  // The text itself is left out: clear numbers may be secrets.
  if (!value) return platform::fail(encoding::DecodeError::invalid_value("string", kBigIntExpectation));
  return std::move(*value);
}
}  // namespace detail

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, LudraInt& out) {
  auto v = detail::decode_decimal(r, true);
  if (!v) return platform::fail(std::move(v.error()));
  out = LudraInt(std::move(*v));
  return {};
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, LudraUint& out) {
  auto v = detail::decode_decimal(r, false);
  if (!v) return platform::fail(std::move(v.error()));
  out = *LudraUint::from_mpz(std::move(*v));
  return {};
}

}  // namespace ludra_value

template <>
struct fmt::formatter<ludra_value::LudraInt> : fmt::formatter<std::string_view> {
  auto format(const ludra_value::LudraInt& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<ludra_value::LudraUint> : fmt::formatter<std::string_view> {
  auto format(const ludra_value::LudraUint& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
