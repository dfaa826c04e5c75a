#pragma once

// A stand-in with the name and namespace of the watchdog actor, whose names the task logs and the
// type-name helpers treat in their own way.

#include "platform/error.h"
#include "platform/runtime.h"

namespace actask::watchdog {
struct Watchdog {
  using Error = platform::Error;
  int value = 0;
};
}  // namespace actask::watchdog
