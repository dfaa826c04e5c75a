/*
 * Builds, parses and serializes multihashes: a varint code, a varint digest length, then the
 * digest itself. identity() stores the input as the digest, while sha2_256() hashes it first.
 * from_bytes() accepts exactly one multihash spanning the whole input, and to_bytes() writes the
 * same layout back.
 */
#include "libp2p/multihash.h"

#include <sodium.h>

#include "libp2p/varint.h"

namespace libp2p {

std::string_view to_string(Multihash::Error e) {
  switch (e) {
    case Multihash::Error::Truncated: return "multihash truncated";
    case Multihash::Error::InvalidVarint: return "multihash has an invalid varint";
    case Multihash::Error::DigestTooLong: return "multihash digest too long";
    case Multihash::Error::TrailingBytes: return "multihash followed by trailing bytes";
    case Multihash::Error::InvalidDigestSize: return "multihash digest has the wrong size";
  }
  return "multihash error";
}

platform::Result<Multihash, Multihash::Error> Multihash::identity(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxDigestSize) return platform::fail(Error::DigestTooLong);
  return Multihash(kIdentity, {data.begin(), data.end()});
}

Multihash Multihash::sha2_256(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return Multihash(kSha2_256, std::move(digest));
}

// A SHA2-256 hash, for example, is 0x12, 0x20 and 32 digest bytes, 34 in all. Codes other than
// kSha2_256 are accepted with any digest length up to the limit.
platform::Result<Multihash, Multihash::Error> Multihash::from_bytes(std::span<const std::uint8_t> bytes) {
  auto code = varint::decode(bytes);
  if (!code) {
    return platform::fail(code.error() == varint::VarintError::Truncated ? Error::Truncated : Error::InvalidVarint);
  }
  auto rest = bytes.subspan(code->length);
  auto length = varint::decode(rest);
  if (!length) {
    return platform::fail(length.error() == varint::VarintError::Truncated ? Error::Truncated : Error::InvalidVarint);
  }
  rest = rest.subspan(length->length);
  // The limit is tested before the bytes present, so an oversized declared length reports
  // DigestTooLong even when the input is also cut short.
  if (length->value > kMaxDigestSize) return platform::fail(Error::DigestTooLong);
  if (rest.size() < length->value) return platform::fail(Error::Truncated);
  if (rest.size() > length->value) return platform::fail(Error::TrailingBytes);
  if (code->value == kSha2_256 && length->value != crypto_hash_sha256_BYTES) {
    return platform::fail(Error::InvalidDigestSize);
  }
  return Multihash(code->value, {rest.begin(), rest.end()});
}

std::vector<std::uint8_t> Multihash::to_bytes() const {
  std::vector<std::uint8_t> out;
  varint::encode(code_, out);
  varint::encode(digest_.size(), out);
  out.insert(out.end(), digest_.begin(), digest_.end());
  return out;
}

}  // namespace libp2p
