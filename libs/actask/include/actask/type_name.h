#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Names of types for diagnostics and metric labels. The full name comes from the compiler, brought
// to one form: namespaces and names joined by "::", template arguments in angle brackets separated
// by ", ", closing brackets never separated by a blank.
namespace actask::util {

// Short name of a full type name: before the first "<", after the last "::".
constexpr std::string_view short_name_of(std::string_view full) {
  const auto open = full.find('<');
  const std::string_view head = open == std::string_view::npos ? full : full.substr(0, open);
  const auto colons = head.rfind("::");
  return colons == std::string_view::npos ? head : head.substr(colons + 2);
}

// Long name of a full type name: every name keeps only its last path component; blanks, commas
// and angle brackets are kept, so the template structure stays. Multi-byte characters never contain
// the ASCII delimiters, so a byte scan never splits one.
std::string long_name_of(std::string_view full);

namespace detail {

template <class T>
constexpr std::string_view raw_signature() {
  return __PRETTY_FUNCTION__;
}

// g++ spells "T = a::B<c::D, e::F<g::H> >; ..." inside the signature.
constexpr std::string_view raw_name(std::string_view signature) {
  const auto start = signature.find("T = ") + 4;
  std::size_t depth = 0;
  std::size_t end = start;
  for (; end < signature.size(); ++end) {
    const char c = signature[end];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ';' && depth == 0) break;
  }
  return signature.substr(start, end - start);
}

template <class T>
struct FullName {
  static constexpr std::string_view raw = raw_name(raw_signature<T>());
  // Drops the blank g++ puts between two closing brackets.
  static constexpr auto storage = [] {
    std::array<char, raw.size() + 1> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == ' ' && n > 0 && out[n - 1] == '>' && i + 1 < raw.size() && raw[i + 1] == '>') continue;
      out[n++] = raw[i];
    }
    return std::pair{out, n};
  }();
  static constexpr std::string_view value{storage.first.data(), storage.second};
};

}  // namespace detail

// The full type name; constant text for the whole run.
template <class T>
constexpr std::string_view type_name_full() {
  return detail::FullName<T>::value;
}

template <class T>
constexpr std::string_view type_name_short() {
  return short_name_of(type_name_full<T>());
}

template <class T>
std::string type_name_long() {
  return long_name_of(type_name_full<T>());
}

// "0x" and the address in lowercase hexadecimal without leading zeros.
inline std::string address_text(const void* address) {
  return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
}

// Identity text of a value of the type whose short name is `short_type`, lying at `where`: the
// name and, in angle brackets, the address.
std::string id_text(std::string_view short_type, const void* where);

}  // namespace actask::util

namespace actask {

// Identity text of a value: its type's short name and, in angle brackets, where it lies now.
template <class T>
std::string id(const T& value) {
  return util::id_text(util::type_name_short<T>(), &value);
}

// Identity text for a value of type T named through a holder at `where` (a reference or pointer
// kept by a dispatch): T's short name with the holder's address.
template <class T>
std::string id_at(const void* where) {
  return util::id_text(util::type_name_short<T>(), where);
}

}  // namespace actask
