/*
 * Shared helpers for launching operations: log lines for the launch steps, a coroutine that keeps
 * a tracker token until a task ends, and a generator of random version 4 UUIDs.
 */
#include "client/managers/dealer/api/common.h"

#include <sodium.h>

#include <boost/uuid/uuid_io.hpp>

#include "client/managers/dealer/api/schedule_steps.h"

namespace client::dealer::api {

namespace detail {

void log_fetch_failed(const std::string& text) {
  TAVRIX_WARN(kApiTarget, "Failed to fetch discovery result: {}", text);
}

void log_factory_failed(const std::string& text) {
  TAVRIX_WARN(kApiTarget, "Failed to initialize state machine factory: {}", text);
}

void log_scheduling(std::string_view words, const boost::uuids::uuid& action_id) {
  TAVRIX_INFO(kApiTarget, "Scheduling compute nodes for {} with action id: {}", words, boost::uuids::to_string(action_id));
}

// The unnamed token lives in the coroutine frame, so it is not released before the wait has
// finished.
platform::Awaitable<void> hold_until_end(actask::TaskStatusHandler status, platform::TaskTracker::Token) {
  co_await actask::wait_task_end(std::move(status));
}

}  // namespace detail

Uuid new_action_id() {
  Uuid id{};
  // Repeated calls are fine: libsodium returns 1 when it is already initialised, and only a
  // negative result aborts.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(id.data, id.size());
  // Sets the version, then the variant: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
  // 0xBF.
  id.data[6] = static_cast<std::uint8_t>(0x40 | (id.data[6] & 0x0f));
  id.data[8] = static_cast<std::uint8_t>(0x80 | (id.data[8] & 0x3f));
  return id;
}

}  // namespace client::dealer::api
