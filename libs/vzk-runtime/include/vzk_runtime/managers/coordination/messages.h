#pragma once

// Payment receipts and the resource requests that carry them to the cluster's leader.

#include <cstdint>
#include <optional>
#include <string>

#include "protocols/closed_set.h"
#include "vzk_runtime/signed.h"

namespace vzk_runtime {

struct Quote;

// The operation kinds of resource requests; the enumerator value is the wire index.
enum class OperationType : std::uint8_t {
  StoreValue,
  UpdateValue,
  RetrieveValue,
  Compute,
  StoreProgram,
  RetrievePermissions,
  UpdatePermissions,
  QueryPoolStatus,
  DeleteValue,
  StoreEncryptedBlob,
};
inline constexpr std::uint32_t kOperationTypeCount = 10;

// The leader's signed quote, kept byte for byte, and the hash of the payment made elsewhere.
struct PaymentReceipt {
  Signed<Quote> signed_quote;
  std::string transaction_hash;

  static PaymentReceipt make(Signed<Quote> signed_quote, std::string transaction_hash) {
    return {std::move(signed_quote), std::move(transaction_hash)};
  }
};

struct ResourcesRequestMessage {
  OperationType operation_type = OperationType::StoreValue;
  std::optional<PaymentReceipt> receipt;
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(OperationType)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PaymentReceipt)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ResourcesRequestMessage)

}  // namespace vzk_runtime
