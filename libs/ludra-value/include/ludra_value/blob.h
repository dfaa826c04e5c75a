#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ludra_value/field_integer.h"
#include "math/modular_number.h"

namespace ludra_value {

// Number of chunks a blob of `length` bytes is cut into.
template <math::SafePrime P>
constexpr std::uint64_t blob_chunk_count(std::uint64_t length) {
  constexpr std::uint64_t c = blob_chunk_size<P>;
  return length / c + (length % c != 0 ? 1 : 0);
}

// Chunk `k` of a blob (k < `blob_chunk_count`): bytes [k * `blob_chunk_size`, ...) up to the
// chunk size or the blob's end, read little-endian into one field element. Cannot fail: a chunk is
// narrower than the prime.
template <math::SafePrime P>
math::ModularNumber<P> blob_chunk(std::span<const std::uint8_t> bytes, std::size_t k) {
  constexpr std::size_t c = blob_chunk_size<P>;
  const std::size_t at = k * c;
  const std::size_t end = std::min(bytes.size(), at + c);
  typename P::Normal value;
  for (std::size_t j = end; j-- > at;) {
    const std::size_t i = j - at;
    value.words[i / 8] |= static_cast<std::uint64_t>(bytes[j]) << (8 * (i % 8));
  }
  return math::ModularNumber<P>(value);
}

// Cuts a blob into chunks of `blob_chunk_size` bytes (the last one shorter), each read
// little-endian into one field element. An empty blob has no chunks.
template <math::SafePrime P>
std::vector<math::ModularNumber<P>> blob_to_chunks(std::span<const std::uint8_t> bytes) {
  const auto count = static_cast<std::size_t>(blob_chunk_count<P>(bytes.size()));
  std::vector<math::ModularNumber<P>> chunks;
  chunks.reserve(count);
  for (std::size_t k = 0; k < count; ++k) chunks.push_back(blob_chunk<P>(bytes, k));
  return chunks;
}

// Joins chunk elements back into `unencoded_size` bytes: the low `blob_chunk_size` bytes of each
// element, the last chunk cut to what remains. Callers check that the chunk count fits the size.
template <math::SafePrime P>
std::vector<std::uint8_t> chunks_to_blob(std::span<const math::ModularNumber<P>> chunks, std::uint64_t unencoded_size) {
  constexpr std::size_t c = blob_chunk_size<P>;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unencoded_size, chunks.size() * c)));
  std::uint64_t remaining = unencoded_size;
  std::uint8_t full[P::Normal::kBytes];
  for (const auto& chunk : chunks) {
    if (remaining == 0) break;
    chunk.into_value().write_le(full);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, c));
    out.insert(out.end(), full, full + take);
    remaining -= take;
  }
  return out;
}

}  // namespace ludra_value
