#pragma once

// A node's request for the blinding factors of one operation, with the plan of where they come
// from once it is known. Node-side planning: the client neither writes nor reads it.

#include <cstdint>
#include <optional>
#include <utility>

#include "vzk_runtime/managers/compute/preprocessing_element_offsets.h"

namespace vzk_runtime {

// The operations whose values are masked with blinding factors.
enum class BlindingFactorOperation : std::uint8_t { StoreValue, UpdateValue, Compute };

// The alpha elements the blinding factors are taken from.
struct BlindingFactorPlan {
  PreprocessingElementOffsets alphas;
  friend bool operator==(const BlindingFactorPlan&, const BlindingFactorPlan&) = default;
};

struct BlindingFactorRequest {
  BlindingFactorOperation operation = BlindingFactorOperation::StoreValue;
  std::optional<BlindingFactorPlan> plan;

  // No plan yet.
  static BlindingFactorRequest make(BlindingFactorOperation operation) { return {operation, std::nullopt}; }
  // The same request with its plan set; a plan set before is replaced.
  [[nodiscard]] BlindingFactorRequest with_plan(BlindingFactorPlan new_plan) && {
    plan = std::move(new_plan);
    return std::move(*this);
  }

  friend bool operator==(const BlindingFactorRequest&, const BlindingFactorRequest&) = default;
};

}  // namespace vzk_runtime
