#pragma once

// The payment vocabulary: the Operation a price is asked for, the PriceQuote the cluster answers
// with, its OperationCost, and the PaymentReceipt that pays an operation with a quote.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/operation.h"
#include "client/payment.h"
#include "platform/file_read.h"
#include "python_bindings/owned_ref.h"
#include "vzk_runtime/managers/coordination/messages.h"

namespace python_bindings {

// A new PriceQuote object holding `quote`.
OwnedRef wrap_price_quote(client::PriceQuote quote);

// A copy of the record held by a PaymentReceipt object; TypeError naming `name` for anything else.
std::optional<vzk_runtime::PaymentReceipt> to_payment_receipt(PyObject* value, const char* name);

// A copy of the operation held by an Operation object; TypeError naming `name` for anything else.
std::optional<client::Operation> to_operation(PyObject* value, const char* name);

// The program file at `path`, at most `client::kMaxProgramFileBytes` long, read without the
// interpreter lock (which the caller holds). On failure, what went wrong: a file too long to be
// sent says so with the bound, others give the system's description (with " (os error N)" when
// `os_number`), a FIFO or a device is refused rather than waited on, and a path with a NUL byte as
// Python's `open` refuses it.
platform::Result<std::vector<std::uint8_t>, std::string> read_program_file(const std::string& path, bool os_number);

}  // namespace python_bindings
