#pragma once

// An operation the client can be quoted a price for, with what its price depends on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

#include "ludra_value/clear.h"
#include "platform/error.h"
#include "platform/result.h"
#include "vzk_runtime/managers/coordination/quote_request.h"

namespace client {

// What a node can be sent in one message: its body is at most 16 MiB (`encoding::ConfigA::limit`,
// `TransportMessageCodec::kRequestLimit`; checked where the operations are built).
inline constexpr std::size_t kMaxNodeMessageBytes = std::size_t{16} * 1024 * 1024;

// The longest program file worth reading: its program goes to the nodes in one message, which
// writes each integer in at least one byte where the file writes it in at most eight, so a longer
// file could never be stored (nor is worth a quote).
inline constexpr std::size_t kMaxProgramFileBytes = 8 * kMaxNodeMessageBytes;

// The longest share of an encrypted blob: each share goes to its node in a message of its own.
inline constexpr std::size_t kMaxBlobShareBytes = kMaxNodeMessageBytes;

// The cases of an operation; defined outside it so that each is complete where the case set is.
namespace operation_cases {

using Values = std::unordered_map<std::string, ludra_value::ClearValue>;

struct StoreValues {
  Values values;
  std::uint32_t ttl_days = 0;
};
struct UpdateValues {
  Values values;
  std::uint32_t ttl_days = 0;
};
struct Compute {
  std::string program_id;
  Values values;
};
struct RetrieveValue {};
// The program's audit and the size in bytes of its file.
struct StoreProgram {
  vzk_runtime::QuotedStoreProgram program;
};
struct RetrievePermissions {};
struct UpdatePermissions {};
struct QueryPoolStatus {};
struct StoreEncryptedBlob {
  std::uint32_t ttl_days = 0;
};

}  // namespace operation_cases

struct Operation {
  using Values = operation_cases::Values;
  using StoreValues = operation_cases::StoreValues;
  using UpdateValues = operation_cases::UpdateValues;
  using Compute = operation_cases::Compute;
  using RetrieveValue = operation_cases::RetrieveValue;
  using StoreProgram = operation_cases::StoreProgram;
  using RetrievePermissions = operation_cases::RetrievePermissions;
  using UpdatePermissions = operation_cases::UpdatePermissions;
  using QueryPoolStatus = operation_cases::QueryPoolStatus;
  using StoreEncryptedBlob = operation_cases::StoreEncryptedBlob;

  // In this order.
  using Cases = std::variant<StoreValues, UpdateValues, Compute, RetrieveValue, StoreProgram, RetrievePermissions,
                             UpdatePermissions, QueryPoolStatus, StoreEncryptedBlob>;
  Cases value;

  // Audits the program file's bytes; the error's text is the auditor's.
  static platform::Result<Operation> new_store_program(std::span<const std::uint8_t> program);
};

}  // namespace client
