#pragma once

// What the client asks the cluster's leader to price: one quotable operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "protocols/closed_set.h"

namespace program_auditor {
struct ProgramAuditorRequest;
}

namespace vzk_runtime {

// Element counts of an upload of values.
struct UploadValuesOperation {
  std::uint64_t alphas = 0;     // alpha elements the upload consumes
  std::uint64_t particles = 0;  // values that travel as masked particles
  std::uint64_t shares = 0;     // values that travel as Shamir shares
  std::uint64_t public_ = 0;    // public values
  std::uint32_t ttl_days = 0;
  std::uint64_t payload_size = 0;  // bytes of the encoded values
  friend bool operator==(const UploadValuesOperation&, const UploadValuesOperation&) = default;
};

struct UploadEncryptedBlobOperation {
  std::uint32_t ttl_days = 0;
  friend bool operator==(const UploadEncryptedBlobOperation&, const UploadEncryptedBlobOperation&) = default;
};

struct QuotedCompute {
  std::string program_id;
  std::uint64_t alphas = 0;
  std::uint64_t payload_size = 0;
  friend bool operator==(const QuotedCompute&, const QuotedCompute&) = default;
};

// The audit of the program to store. It is held behind a pointer, copied deeply, so that users of
// quotes do not compile the program compiler's headers; only the sources that build or inspect
// the audit include them.
class QuotedStoreProgram {
 public:
  QuotedStoreProgram();  // an empty audit
  QuotedStoreProgram(program_auditor::ProgramAuditorRequest request, std::uint64_t program_size);
  QuotedStoreProgram(const QuotedStoreProgram& other);
  QuotedStoreProgram(QuotedStoreProgram&& other) noexcept;
  QuotedStoreProgram& operator=(const QuotedStoreProgram& other);
  QuotedStoreProgram& operator=(QuotedStoreProgram&& other) noexcept;
  ~QuotedStoreProgram();

  [[nodiscard]] const program_auditor::ProgramAuditorRequest& request() const;
  program_auditor::ProgramAuditorRequest& request();

  std::uint64_t program_size = 0;  // bytes of the compiled program file

  friend bool operator==(const QuotedStoreProgram& a, const QuotedStoreProgram& b);

 private:
  std::unique_ptr<program_auditor::ProgramAuditorRequest> request_;  // never null
};

struct QuotedOperation
    : protocols::ClosedSet<QuotedOperation, UploadValuesOperation, QuotedCompute, std::monostate, QuotedStoreProgram,
                           std::monostate, std::monostate, std::monostate, UploadEncryptedBlobOperation> {
  enum Case : std::uint32_t {
    UploadValues,
    Compute,
    RetrieveValue,
    StoreProgram,
    RetrievePermissions,
    UpdatePermissions,
    QueryPoolStatus,
    UploadEncryptedBlob,
  };

  // The alpha elements the operation consumes: known for uploads of values and computations only.
  [[nodiscard]] std::optional<std::uint64_t> alphas_elements() const;
};

// "Compute { program_id: \"p\", alphas: 3, payload_size: 10 }", "RetrieveValue", ...
std::string debug_string(const QuotedOperation& operation);

struct QuoteRequest {
  QuotedOperation operation;

  static QuoteRequest make(QuotedOperation operation) { return {std::move(operation)}; }
  static QuoteRequest from(const UploadValuesOperation& upload);
  static QuoteRequest new_compute(std::string program_id, std::uint64_t alphas, std::uint64_t payload_size);
  static QuoteRequest new_retrieve_value();
  static QuoteRequest new_store_program(program_auditor::ProgramAuditorRequest request, std::uint64_t program_size);
  static QuoteRequest new_retrieve_permissions();
  static QuoteRequest new_update_permissions();
  static QuoteRequest new_pool_status_query();

  friend bool operator==(const QuoteRequest&, const QuoteRequest&) = default;
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(UploadValuesOperation)
TAVRIX_PROTOCOLS_DECLARE_WIRE(UploadEncryptedBlobOperation)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuotedCompute)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuotedStoreProgram)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuotedOperation)
TAVRIX_PROTOCOLS_DECLARE_WIRE(QuoteRequest)

}  // namespace vzk_runtime
