#include "encoding/codec.h"

#include <limits>

namespace encoding::codec {

CodecMetrics::CodecMetrics()
    : sizes_(metrics::make_histogram<std::uint32_t>(
          "codec_message_size_bytes", "Size of messages encoded/decoded by the transport message codec",
          {"operation"},
          {1, 16, 128, 256, 1024, 2048, 4096, 8192, 16384, 65536, 1048576, 5242880, 10485760})) {}

void CodecMetrics::message_size(std::string_view operation, std::size_t size) const {
  if (size > std::numeric_limits<std::uint32_t>::max()) return;
  sizes_.with_labels({{"operation", operation}}).observe(static_cast<std::uint32_t>(size));
}

const CodecMetrics& codec_metrics() {
  // Never destroyed: messages may be encoded and decoded on threads that outlive static destruction.
  static const auto* const instance = new CodecMetrics();
  return *instance;
}

}  // namespace encoding::codec
