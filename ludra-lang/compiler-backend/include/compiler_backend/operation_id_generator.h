#pragma once

#include "compiler_backend/operation_id.h"

namespace compiler_backend {

// Hands out fresh operation identifiers counting upward; it never checks whether one is taken.
class OperationIdGenerator {
 public:
  static OperationIdGenerator with_next(OperationId next) { return OperationIdGenerator(next); }

  // Returns the held identifier and then holds the next one. Past the greatest signed 64-bit value
  // it wraps to the smallest.
  OperationId next_id() {
    const OperationId current = next_;
    next_ = OperationId(static_cast<std::int64_t>(static_cast<std::uint64_t>(current.value()) + 1U));
    return current;
  }

 private:
  explicit OperationIdGenerator(OperationId next) : next_(next) {}
  OperationId next_;
};

}  // namespace compiler_backend
