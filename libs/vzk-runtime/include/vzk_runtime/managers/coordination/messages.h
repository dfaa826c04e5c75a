#pragma once

// Messages to a party's coordination manager: price quotes, payment receipts, resources for paid
// operations and the preprocessing pool. The client builds QuoteOperation and
// ScheduleQueryPoolStatus; the other cases pass between nodes and are only decoded here.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_runtime/managers/compute/resources_request_response.h"
#include "vzk_runtime/managers/coordination/quote_request.h"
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
  friend bool operator==(const PaymentReceipt&, const PaymentReceipt&) = default;
};

struct ResourcesRequestMessage {
  OperationType operation_type = OperationType::StoreValue;
  std::optional<PaymentReceipt> receipt;
};

// A paid request for the preprocessing pool's status; action_id is the query action's id, the same
// as that of the message carrying it.
struct ScheduleQueryPoolStatus {
  boost::uuids::uuid action_id{};
  PaymentReceipt receipt;
};

enum class GenerationResult : std::uint8_t { Success, Failure };
enum class DeletePreprocessingChunksResult : std::uint8_t { Success, Failure };
// "Success" or "Failure".
std::string debug_string(GenerationResult result);
std::string debug_string(DeletePreprocessingChunksResult result);

// Every case carries the id of the action it belongs to, then its content.
template <class M>
struct CoordinationAction {
  boost::uuids::uuid action_id{};
  M message;
};

struct CoordinationManagerMessage
    : protocols::ClosedSet<CoordinationManagerMessage, CoordinationAction<GenerationResult>,
                           CoordinationAction<QuoteRequest>, CoordinationAction<ResourcesRequestMessage>,
                           CoordinationAction<ScheduleQueryPoolStatus>, CoordinationAction<ResourcesRequestResponse>,
                           CoordinationAction<DeletePreprocessingChunksResult>> {
  enum Case : std::uint32_t {
    PreprocessingGenerationFinished,
    QuoteOperation,
    RequestResources,
    ScheduleQueryPoolStatus,
    QueryPoolStatusPaymentVerificationOutcome,
    DeletePreprocessingChunksResult,
  };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(CoordinationManagerMessage)

  // The client's two messages, both for the cluster's leader, unsigned.
  static CoordinationManagerMessage quote_operation(boost::uuids::uuid action_id, QuoteRequest request);
  static CoordinationManagerMessage schedule_query_pool_status(boost::uuids::uuid action_id, PaymentReceipt receipt);

  [[nodiscard]] const boost::uuids::uuid& action_id() const;
};

// Log texts: the case name with the action id, and for some cases the content's debug form. The
// RequestResources case shows as "RequestPreprocessingElements(<id>)".
std::string to_string(const CoordinationManagerMessage& message);

TAVRIX_PROTOCOLS_DECLARE_WIRE(OperationType)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PaymentReceipt)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ResourcesRequestMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ScheduleQueryPoolStatus)
TAVRIX_PROTOCOLS_DECLARE_WIRE(GenerationResult)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DeletePreprocessingChunksResult)
TAVRIX_PROTOCOLS_DECLARE_WIRE(CoordinationManagerMessage)

}  // namespace vzk_runtime
