/*
 * Holds one process-wide filter that judges hops; with none set, judge() returns a default
 * Verdict.
 */
#include "client/fault_filter.h"

#include <atomic>

namespace client::fault_filter {

namespace {
std::atomic<Filter> current{nullptr};
}  // namespace

void set_for_tests(Filter filter) { current.store(filter); }

Verdict judge(Hop hop) {
  // Loaded once into a local, so the null test and the call see the same filter.
  const Filter filter = current.load(std::memory_order_relaxed);
  return filter ? filter(hop) : Verdict{};
}

}  // namespace client::fault_filter
