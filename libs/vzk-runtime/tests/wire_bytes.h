#pragma once

// Byte helpers shared by the message tests: concatenation, the compact form of a value and the
// read-back check.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"

namespace wire_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class Config = encoding::ConfigA, class T>
Bytes wire(const T& value) {
  auto bytes = encoding::serialize<Config>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Decodes `bytes` as a T and writes it again: the reader reads exactly what the writer wrote.
template <class T, class Config = encoding::ConfigA>
void expect_reads_back(const Bytes& bytes) {
  auto back = encoding::deserialize<Config, T>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(wire<Config>(*back), bytes);
}

}  // namespace wire_bytes
