#pragma once

// Every time-out of the operation actors, in one place, so that a cluster on loopback can run
// them all shorter by one divisor.

#include <chrono>
#include <cstdint>

namespace client {

struct OperationTimeouts {
  using Duration = std::chrono::steady_clock::duration;

  // Idle time-outs, except where the actor's watchdog counts from its start (completion).
  Duration store_value = std::chrono::seconds(60);
  Duration update_value = std::chrono::seconds(60);
  Duration compute = std::chrono::seconds(120);  // completion
  Duration retrieve_value = std::chrono::seconds(30);
  Duration store_program = std::chrono::seconds(30);  // completion
  Duration store_encrypted_blob = std::chrono::seconds(60);
  Duration retrieve_permissions = std::chrono::seconds(30);  // completion
  Duration update_permissions = std::chrono::seconds(30);    // completion
  Duration delete_values = std::chrono::seconds(30);         // completion
  Duration compute_result = std::chrono::seconds(120);
  Duration quote = std::chrono::seconds(15);
  Duration prove_secret_exists = std::chrono::seconds(15);  // completion
  Duration query_pool_status = std::chrono::seconds(15);    // completion
  // The least interval between two watchdog checks.
  Duration watchdog_tick_floor = std::chrono::seconds(5);

  // Every duration above divided by `divisor`; a divisor of 0 counts as 1.
  [[nodiscard]] OperationTimeouts scaled_down(std::uint32_t divisor) const;

  friend bool operator==(const OperationTimeouts&, const OperationTimeouts&) = default;
};

}  // namespace client
