#include "client/managers/dealer/api/common.h"

#include <sodium.h>

namespace client::dealer::api {

namespace detail {

void log_fetch_failed(const std::string& text) {
  TAVRIX_WARN(kApiTarget, "Failed to fetch discovery result: {}", text);
}

void log_factory_failed(const std::string& text) {
  TAVRIX_WARN(kApiTarget, "Failed to initialize state machine factory: {}", text);
}

}  // namespace detail

Uuid new_action_id() {
  Uuid id{};
  if (sodium_init() < 0) std::abort();
  randombytes_buf(id.data, id.size());
  id.data[6] = static_cast<std::uint8_t>(0x40 | (id.data[6] & 0x0f));
  id.data[8] = static_cast<std::uint8_t>(0x80 | (id.data[8] & 0x3f));
  return id;
}

}  // namespace client::dealer::api
