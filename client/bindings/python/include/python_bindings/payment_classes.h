#pragma once

// The payment vocabulary: the Operation a price is asked for, the PriceQuote the cluster answers
// with, its OperationCost, and the PaymentReceipt that pays an operation with a quote.

#include <optional>

#include "client/operation.h"
#include "client/payment.h"
#include "python_bindings/owned_ref.h"
#include "vzk_runtime/managers/coordination/messages.h"

namespace python_bindings {

// A new PriceQuote object holding `quote`.
OwnedRef wrap_price_quote(client::PriceQuote quote);

// A copy of the record held by a PaymentReceipt object; TypeError naming `name` for anything else.
std::optional<vzk_runtime::PaymentReceipt> to_payment_receipt(PyObject* value, const char* name);

// A copy of the operation held by an Operation object; TypeError naming `name` for anything else.
std::optional<client::Operation> to_operation(PyObject* value, const char* name);

}  // namespace python_bindings
