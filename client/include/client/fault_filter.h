#pragma once

// A test's hold on the client's internal hops: a filter that may drop or delay a message at a hop,
// so that a test can show that no lost or late internal message leaves a caller unanswered. No
// filter is set outside tests, and then every message passes as it is.

#include <chrono>
#include <cstdint>

namespace client::fault_filter {

enum class Hop : std::uint8_t {
  DealerToActor,     // a node's message, from the dealer side's routing to its operation actor
  WatchdogNotice,    // the watchdog's time-out notice to its actor
  StartBoundNotice,  // the start bound's notice to its actor
};

struct Verdict {
  bool drop = false;
  std::chrono::milliseconds delay{0};  // on the runtime's clock; hops that cannot wait only drop
};

using Filter = Verdict (*)(Hop hop);

// Set by tests only; null lets everything pass.
void set_for_tests(Filter filter);
Verdict judge(Hop hop);

}  // namespace client::fault_filter
