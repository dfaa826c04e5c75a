#pragma once

// Golden wire tables: each row states, as the nodes expect it, one case of a closed set of wire
// cases: its tag and the type of its payload. The checks tie the code's case names, payload types
// and written bytes to those rows, so that two cases swapped in a declaration (even two with the
// same payload type) fail here rather than at a node. Header-only: the rows are instantiated in
// the test that lists them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"

namespace testing::wire_table {

struct Row {
  std::string type;
  std::string name;
  std::uint32_t tag = 0;            // the table's
  std::uint32_t declared_tag = 0;   // the code's name for the case
  std::uint32_t case_count = 0;     // the code's
  bool payload_matches = false;     // the code's payload at the table's tag is the table's type
  // Written through the code's name with a default payload, in both configurations, and read back.
  std::optional<std::vector<std::uint8_t>> written_a;
  std::optional<std::vector<std::uint8_t>> written_c;
  std::optional<std::uint32_t> read_tag;
};

// Some closed sets live in memory only: their cases are checked, there are no bytes to check.
template <class T>
concept has_wire_form = requires(encoding::Writer<encoding::ConfigA>& w, const T& value) { encode(w, value); };

// T is a closed set of `Payload<I>` cases built with `make<I>`; Declared is T's name for the case.
template <class T, std::uint32_t Declared, std::uint32_t Tag, class P>
Row row(const char* type, const char* name) {
  Row r;
  r.type = type;
  r.name = name;
  r.tag = Tag;
  r.declared_tag = Declared;
  r.case_count = T::case_count;
  if constexpr (Tag < T::case_count) {
    r.payload_matches = std::is_same_v<typename T::template Payload<Tag>, P>;
  }
  if constexpr (Declared < T::case_count) {
    using Declared_payload = typename T::template Payload<Declared>;
    if constexpr (std::is_default_constructible_v<Declared_payload> && has_wire_form<T>) {
      const T value = T::template make<Declared>(Declared_payload{});
      if (auto a = encoding::serialize<encoding::ConfigA>(value)) {
        r.written_a = *a;
        if (auto back = encoding::deserialize<encoding::ConfigA, T>(*a)) r.read_tag = back->tag();
      }
      if (auto c = encoding::serialize<encoding::ConfigC>(value)) r.written_c = *c;
    }
  }
  return r;
}

// A case of an enumeration without payloads; the code's number of cases is the number of tags
// its reader accepts.
template <class E>
Row enum_row(const char* type, const char* name, E value, std::uint32_t tag) {
  Row r;
  r.type = type;
  r.name = name;
  r.tag = tag;
  r.declared_tag = static_cast<std::uint32_t>(value);
  r.payload_matches = true;
  while (r.case_count < 256 &&
         encoding::deserialize<encoding::ConfigA, E>(std::vector<std::uint8_t>{static_cast<std::uint8_t>(r.case_count)}))
    ++r.case_count;
  if (auto a = encoding::serialize<encoding::ConfigA>(value)) {
    r.written_a = *a;
    if (auto back = encoding::deserialize<encoding::ConfigA, E>(*a)) r.read_tag = static_cast<std::uint32_t>(*back);
  }
  if (auto c = encoding::serialize<encoding::ConfigC>(value)) r.written_c = *c;
  return r;
}
#define TAVRIX_WIRE_ENUM_CASE(Type, Case, tag) ::testing::wire_table::enum_row(#Type, #Case, Type::Case, tag)

// One row per case: TAVRIX_WIRE_CASE(Type, Case, tag, PayloadType).
#define TAVRIX_WIRE_CASE(Type, Case, tag, ...) \
  ::testing::wire_table::row<Type, Type::Case, tag, __VA_ARGS__>(#Type, #Case)

// Every row agrees with the code, and every type of the table has exactly its tabled cases, tags
// 0 to n-1 each once. A case with a default payload writes its tag first (one byte in the variable
// form, four little-endian bytes in the fixed form) and reads back as the same case.
inline void check(const std::vector<Row>& rows) {
  std::map<std::string, std::pair<std::uint32_t, std::set<std::uint32_t>>> types;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type + "::" + r.name);
    auto& [count, tags] = types[r.type];
    count = r.case_count;
    EXPECT_TRUE(tags.insert(r.tag).second) << "tag " << r.tag << " listed twice";
    EXPECT_EQ(r.declared_tag, r.tag) << "the code gives the case another tag";
    EXPECT_TRUE(r.payload_matches) << "the code's case " << r.tag << " carries another payload type";
    if (r.written_a) {
      ASSERT_FALSE(r.written_a->empty());
      EXPECT_EQ(r.written_a->front(), r.tag);
      ASSERT_TRUE(r.read_tag.has_value()) << "the written case does not read back";
      EXPECT_EQ(*r.read_tag, r.tag);
    }
    if (r.written_c) {
      ASSERT_GE(r.written_c->size(), 4u);
      const std::vector<std::uint8_t> tag_c{static_cast<std::uint8_t>(r.tag), static_cast<std::uint8_t>(r.tag >> 8),
                                            static_cast<std::uint8_t>(r.tag >> 16),
                                            static_cast<std::uint8_t>(r.tag >> 24)};
      EXPECT_EQ(std::vector<std::uint8_t>(r.written_c->begin(), r.written_c->begin() + 4), tag_c);
    }
  }
  for (const auto& [type, entry] : types) {
    const auto& [count, tags] = entry;
    EXPECT_EQ(tags.size(), count) << type << ": the table and the code differ in their number of cases";
    if (!tags.empty()) {
      EXPECT_EQ(*tags.rbegin(), count - 1) << type;
    }
  }
}

// The number of types a table lists, to hold it to the family's full list.
inline std::size_t type_count(const std::vector<Row>& rows) {
  std::set<std::string> types;
  for (const auto& r : rows) types.insert(r.type);
  return types.size();
}

}  // namespace testing::wire_table
