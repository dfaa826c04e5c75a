#pragma once

// A few large, independent pieces of work (one per party of a cluster) run at once rather than one
// after another on the calling thread.

#include <cstddef>
#include <functional>

namespace platform {

// Runs body(0) .. body(count - 1), each but the first on a thread of its own and the first on the
// caller's, and returns once all have ended; with `at_once` false (work too small to be worth a
// thread), one after another on the caller's. An exception thrown by a body is rethrown here (the
// first by index) once the bodies started have ended. Bodies share nothing unless they synchronise.
void run_concurrently(std::size_t count, const std::function<void(std::size_t)>& body, bool at_once = true);

}  // namespace platform
