#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace ludra_value {

// One party's form of a secret blob: its chunk elements in chunk order and the blob's length in
// bytes before it was cut into chunks.
template <class T>
struct BlobPrimitiveType {
  std::vector<T> value;
  std::uint64_t unencoded_size = 0;

  BlobPrimitiveType() = default;
  BlobPrimitiveType(std::vector<T> chunks, std::uint64_t size) : value(std::move(chunks)), unencoded_size(size) {}

  friend bool operator==(const BlobPrimitiveType&, const BlobPrimitiveType&) = default;
};

// Wire form: the chunk list, then the length.
template <encoding::WireWriter W, class T>
void encode(W& w, const BlobPrimitiveType<T>& blob) {
  encode(w, blob.value);
  w.put_u64(blob.unencoded_size);
}

template <encoding::WireReader R, class T>
platform::Result<void, encoding::DecodeError> decode(R& r, BlobPrimitiveType<T>& out) {
  if (auto ok = decode(r, out.value); !ok) return ok;
  auto size = r.u64();
  if (!size) return platform::fail(std::move(size.error()));
  out.unencoded_size = *size;
  return {};
}

}  // namespace ludra_value
