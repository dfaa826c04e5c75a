#pragma once

// The envelope of every application message exchanged with the nodes: one encoding tag byte (0,
// the compact binary serialisation in configuration A) followed by the message. Every encoding
// and decoding records the envelope size in the "codec_message_size_bytes" histogram.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/serialize.h"
#include "metrics/maybe.h"
#include "platform/result.h"

namespace encoding::codec {

// A failed encoding: "encoding: " and the serialisation failure.
class EncodeError {
 public:
  EncodeError(encoding::EncodeError source) : source_(source) {}  // NOLINT: plain conversion
  [[nodiscard]] std::string to_string() const { return "encoding: " + source_.to_string(); }
  [[nodiscard]] const encoding::EncodeError& source() const { return source_; }
  [[nodiscard]] std::string debug_string() const { return "EncodeError(" + source_.to_string() + ")"; }
  friend bool operator==(const EncodeError&, const EncodeError&) = default;

 private:
  encoding::EncodeError source_;
};

// A failed decoding: "decoding: " and the failure, the codec's own included.
class DecodeError {
 public:
  DecodeError(encoding::DecodeError source) : source_(std::move(source)) {}  // NOLINT: plain conversion
  [[nodiscard]] std::string to_string() const { return "decoding: " + source_.to_string(); }
  [[nodiscard]] const encoding::DecodeError& source() const { return source_; }
  [[nodiscard]] std::string debug_string() const { return "DecodeError(" + source_.to_string() + ")"; }
  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  encoding::DecodeError source_;
};

inline std::string to_string(const EncodeError& e) { return e.to_string(); }
inline std::string to_string(const DecodeError& e) { return e.to_string(); }

// Envelope tag of the compact binary serialisation in configuration A; no other tag is defined.
inline constexpr std::uint8_t kCompactBinaryTag = 0;

// Sizes of the messages that pass through the codec, labelled "operation" = "incoming" (decoded)
// or "outgoing" (encoded).
class CodecMetrics {
 public:
  CodecMetrics();
  // Sizes that do not fit in 32 bits are not recorded.
  void message_size(std::string_view operation, std::size_t size) const;

 private:
  metrics::MaybeMetric<metrics::HistogramMetric<std::uint32_t>> sizes_;
};

// The process-wide codec metrics, created on first use with the then-current metrics back end.
const CodecMetrics& codec_metrics();

class MessageCodec {
 public:
  using Config = ConfigA;

  template <class T>
  platform::Result<std::vector<std::uint8_t>, EncodeError> encode(const T& message) const {
    std::vector<std::uint8_t> out{kCompactBinaryTag};
    if (auto ok = serialize_into<Config>(out, message); !ok) return platform::fail(EncodeError(ok.error()));
    codec_metrics().message_size("outgoing", out.size());
    return out;
  }

  // Bytes after the message are ignored.
  template <class T>
  platform::Result<T, DecodeError> decode(std::span<const std::uint8_t> bytes) const {
    codec_metrics().message_size("incoming", bytes.size());
    if (bytes.empty()) return platform::fail(DecodeError(encoding::DecodeError::custom("empty input")));
    if (bytes[0] != kCompactBinaryTag) {
      return platform::fail(
          DecodeError(encoding::DecodeError::custom("unknown encoding: " + std::to_string(bytes[0]))));
    }
    auto message = deserialize_bounded<Config, T>(bytes.subspan(1));
    if (!message) return platform::fail(DecodeError(std::move(message.error())));
    return std::move(*message);
  }

  // The body size; the envelope is one byte longer.
  template <class T>
  platform::Result<std::uint64_t, EncodeError> encoded_size(const T& message) const {
    auto size = encoding::encoded_size<Config>(message);
    if (!size) return platform::fail(EncodeError(size.error()));
    return static_cast<std::uint64_t>(*size);
  }

  // The serialisation settings of the body (configuration A).
  static constexpr Config codec_options() { return {}; }
};

}  // namespace encoding::codec

namespace encoding {
using codec::MessageCodec;
}  // namespace encoding
