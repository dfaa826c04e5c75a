#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace libp2p {

// A self-describing digest: varint hash code, varint digest length, digest.
class Multihash {
 public:
  static constexpr std::uint64_t kIdentity = 0x00;
  static constexpr std::uint64_t kSha2_256 = 0x12;
  // Larger digests are refused when reading; no hash we know produces more.
  static constexpr std::size_t kMaxDigestSize = 64;

  enum class Error {
    Truncated,       // the input ends before the declared digest
    InvalidVarint,   // code or length is not a valid varint
    DigestTooLong,   // declared length above kMaxDigestSize
    TrailingBytes,   // bytes left after the digest
    InvalidDigestSize,  // a sha2-256 digest that is not 32 bytes
  };

  // Identity "hash": the data itself. Data longer than kMaxDigestSize is not a valid multihash
  // and is refused.
  static platform::Result<Multihash, Error> identity(std::span<const std::uint8_t> data);
  static Multihash sha2_256(std::span<const std::uint8_t> data);
  // Reads exactly one multihash; the whole input must be used.
  static platform::Result<Multihash, Error> from_bytes(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::uint64_t code() const { return code_; }
  [[nodiscard]] const std::vector<std::uint8_t>& digest() const { return digest_; }
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;

  friend bool operator==(const Multihash&, const Multihash&) = default;

 private:
  Multihash(std::uint64_t code, std::vector<std::uint8_t> digest) : code_(code), digest_(std::move(digest)) {}
  std::uint64_t code_;
  std::vector<std::uint8_t> digest_;
};

std::string_view to_string(Multihash::Error e);

}  // namespace libp2p
