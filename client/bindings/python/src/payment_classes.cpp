/*
 * Gives Python the classes needed to pay for a network operation: Operation describes the request,
 * PriceQuote and its OperationCost show the price, and PaymentReceipt ties a quote to a
 * transaction hash. A program builds an Operation, receives a quote that C++ wraps with
 * wrap_price_quote, reads its cost and nonce, and then constructs a receipt from it. Operations
 * and receipts return to C++ as copies through to_operation and to_payment_receipt. The type
 * objects live in four shared slots reached through accessors. File reading and program compiling
 * run with the GIL released, so those stretches must not touch Python objects.
 */
#include "python_bindings/payment_classes.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/file_read.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/classes.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/gil.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/values.h"

namespace python_bindings {

namespace {

using client::Operation;
using client::PriceQuote;
using vzk_runtime::OperationCost;
using vzk_runtime::PaymentReceipt;

// Shared base flags: the functions receive a positional tuple and a keyword dict. The class-method
// variant further down adds METH_CLASS to it.
constexpr int kPaymentMethod = METH_VARARGS | METH_KEYWORDS;

// One slot per class, null until its accessor has built the type. Other code in this file calls
// the accessor and checks for null, because building a type can fail.
PyObject* price_quote_type_object = nullptr;
PyObject* operation_cost_type_object = nullptr;
PyObject* operation_type_object = nullptr;
PyObject* payment_receipt_type_object = nullptr;

PyObject* operation_cost_type();

// The unsigned conversion keeps the full 64-bit range. The highest value, 18446744073709551615,
// stays positive, where a signed conversion would show it as -1.
OwnedRef unsigned_int(std::uint64_t v) { return OwnedRef::steal(PyLong_FromUnsignedLongLong(v)); }

// ---- OperationCost

template <std::uint64_t OperationCost::*Field>
PyObject* cost_field(PyObject* self, void*) noexcept {
  // One getter serves all the fee fields, with the field chosen at compile time by a pointer to
  // member. No check of `self` is needed, because CPython's getset descriptor verifies its type
  // before calling. The body runs inside guarded because the function is noexcept and CPython
  // calls it as a plain C function, through which no C++ exception may pass.
  return guarded([&] { return unsigned_int(payload<OperationCost>(self).*Field); });
}

// Joins adjacent string literals, so `what` must itself be a literal: FEE_DOC("base fee") gives
// "The cost of the base fee in ``utav`` units." followed by the Returns section.
#define FEE_DOC(what) "The cost of the " what " in ``utav`` units.\n\nReturns\n-------\nint\n"

// The null second function in each entry means there is no setter, so the attributes are read-only
// in Python. `total` is read from its own field like the others and is not added up from the fees
// here.
PyGetSetDef cost_properties[] = {
    {"base_fee", &cost_field<&OperationCost::base_fee>, nullptr, FEE_DOC("base fee"), nullptr},
    {"congestion_fee", &cost_field<&OperationCost::congestion_fee>, nullptr, FEE_DOC("congestion fee"), nullptr},
    {"storage_fee", &cost_field<&OperationCost::storage_fee>, nullptr, FEE_DOC("storage fee"), nullptr},
    {"preprocessing_fee", &cost_field<&OperationCost::preprocessing_fee>, nullptr, FEE_DOC("preprocessing fee"),
     nullptr},
    {"compute_fee", &cost_field<&OperationCost::compute_fee>, nullptr, FEE_DOC("compute fee"), nullptr},
    {"total", &cost_field<&OperationCost::total>, nullptr,
     "The total cost of the quote in ``utav`` units. The payment must transfer this amount for it to\n"
     "count as a valid payment.\n\nReturns\n-------\nint\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef FEE_DOC

constexpr const char* kQuoteNote = "Quotes are requested with :py:meth:`TavrixClient.request_price_quote`.\n";

OwnedRef make_cost_type() {
  // Static, so the joined text is built once and the pointer from c_str() stays valid after this
  // function returns.
  static const std::string doc = std::string("Cost of an operation requested in a quote\n\n") + kQuoteNote;
  return builder_for<OperationCost>("builtins.OperationCost", doc.c_str()).properties(cost_properties).build();
}

PyObject* operation_cost_type() { return singleton_type(operation_cost_type_object, &make_cost_type); }

// ---- PriceQuote

PyObject* quote_expires_at(PyObject* self, void*) noexcept {
  return guarded([&] {
    // floor rounds towards the past, so the reported second is never later than the real deadline:
    // 1000.9 seconds after the epoch is reported as 1000. It does the same before the epoch, where
    // -0.5 becomes -1 and a plain cast would give 0.
    const auto at = std::chrono::floor<std::chrono::seconds>(payload<PriceQuote>(self).expires_at);
    return OwnedRef::steal(PyLong_FromLongLong(at.time_since_epoch().count()));
  });
}

PyObject* quote_cost(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    // The cost is wrapped when the attribute is read, not when the quote is made, so a failure to
    // get the OperationCost type shows up here, as an error of the attribute access.
    PyObject* type = operation_cost_type();
    if (!type) return {};
    return wrap<OperationCost>(type, payload<PriceQuote>(self).cost);
  });
}

PyObject* quote_nonce(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    const auto& bytes = payload<PriceQuote>(self).nonce.bytes;
    // A list from PyList_New has null slots until they are set, so it must not reach Python code
    // before the loop has filled it. If an item cannot be made, the early return drops `out`
    // together with the items stored so far; list deallocation copes with the slots that are still
    // null.
    OwnedRef out = OwnedRef::steal(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
    if (!out) return {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      PyObject* item = PyLong_FromLong(bytes[i]);
      if (!item) return {};
      PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
    }
    return out;
  });
}

PyGetSetDef quote_properties[] = {
    {"expires_at", &quote_expires_at, nullptr,
     "The expiration time of the quote, in seconds since the Unix epoch. The payment and the operation\n"
     "must be invoked before this deadline; otherwise the network rejects the operation request.\n\n"
     "Returns\n-------\nint\n",
     nullptr},
    {"cost", &quote_cost, nullptr,
     "The cost of the quoted operation in ``utav`` units. The payment for the operation must transfer\n"
     "the total amount for it to count as a valid payment.\n\n"
     "Returns\n-------\nOperationCost\n",
     nullptr},
    {"nonce", &quote_nonce, nullptr,
     "The nonce of the quote, which must be used as part of the payment transaction.\n\n"
     "Returns\n-------\nlist of int\n    One int per byte of the nonce, in order.\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OwnedRef make_quote_type() {
  static const std::string doc =
      std::string("A price quote for an operation to be run in the network.\n\n") + kQuoteNote;
  return builder_for<PriceQuote>("builtins.PriceQuote", doc.c_str()).properties(quote_properties).build();
}

// ---- Operation

OwnedRef wrap_operation(Operation operation) {
  // Shared last step of the operation builders. It uses operation_type() and not the class the
  // method was called on, which is why those functions leave their first parameter unnamed.
  PyObject* type = operation_type();
  if (!type) return {};
  return wrap<Operation>(type, std::move(operation));
}

// (values, ttl_days) of the two uploads.
template <class Case>
OwnedRef values_with_ttl(PyObject* args, PyObject* kwargs, const char* function) {
  // Arguments are converted in the order of the signature, and the first failure ends the call. If
  // both `values` and `ttl_days` are wrong, the caller hears about `values`.
  auto a = arguments<2>(function, args, kwargs, {"values", "ttl_days"});
  if (!a) return {};
  auto values = into_clear_values((*a)[0], "values");
  if (!values) return {};
  auto ttl_days = extract_u32((*a)[1], "ttl_days");
  if (!ttl_days) return {};
  // The case type alone tells a store from an update, as both carry the same two fields. The
  // braces fill them by position, so values must stay ahead of the days.
  return wrap_operation(Operation{Case{std::move(*values), *ttl_days}});
}

OwnedRef store_values(PyObject*, PyObject* args, PyObject* kwargs) {
  return values_with_ttl<Operation::StoreValues>(args, kwargs, "store_values");
}

OwnedRef update_values(PyObject*, PyObject* args, PyObject* kwargs) {
  return values_with_ttl<Operation::UpdateValues>(args, kwargs, "update_values");
}

OwnedRef compute(PyObject*, PyObject* args, PyObject* kwargs) {
  // The order of the names fixes the index used below: 0 is the program id and 1 the values.
  // Changing one without the other would swap the arguments.
  auto a = arguments<2>("compute", args, kwargs, {"program_id", "values"});
  if (!a) return {};
  auto program_id = extract_str((*a)[0], "program_id");
  if (!program_id) return {};
  auto values = into_clear_values((*a)[1], "values");
  if (!values) return {};
  return wrap_operation(Operation{Operation::Compute{std::move(*program_id), std::move(*values)}});
}

// For operations whose kind is all there is to say: the case is default-built and holds nothing
// taken from the caller. The parser is still run, since the method flags let through whatever was
// passed.
template <class Case>
OwnedRef without_arguments(PyObject* args, PyObject* kwargs, const char* function) {
  if (!arguments<0>(function, args, kwargs, {})) return {};
  return wrap_operation(Operation{Case{}});
}

OwnedRef retrieve_value(PyObject*, PyObject* args, PyObject* kwargs) {
  return without_arguments<Operation::RetrieveValue>(args, kwargs, "retrieve_value");
}

OwnedRef retrieve_permissions(PyObject*, PyObject* args, PyObject* kwargs) {
  return without_arguments<Operation::RetrievePermissions>(args, kwargs, "retrieve_permissions");
}

OwnedRef update_permissions(PyObject*, PyObject* args, PyObject* kwargs) {
  return without_arguments<Operation::UpdatePermissions>(args, kwargs, "update_permissions");
}

OwnedRef store_encrypted_blob(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("store_encrypted_blob", args, kwargs, {"ttl_days"});
  if (!a) return {};
  // The days are held as an unsigned 32-bit number, at most 4294967295. No narrower limit is set
  // here.
  auto ttl_days = extract_u32((*a)[0], "ttl_days");
  if (!ttl_days) return {};
  return wrap_operation(Operation{Operation::StoreEncryptedBlob{*ttl_days}});
}

OwnedRef store_program(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("store_program", args, kwargs, {"program_mir_path"});
  if (!a) return {};
  auto path = extract_str((*a)[0], "program_mir_path");
  if (!path) return {};
  // Passing true selects the operating system's own error text for a failed read. A file that is
  // too long has a separate message and ignores this choice.
  auto bytes = read_program_file(*path, true);
  if (!bytes) return into_py_error(errors::ValueError{std::move(bytes.error())}, "program not found").raise();
  // Compiling touches no Python object and may take a while on a large program.
  auto operation = [&] {
    // The lambda limits the time without the GIL to the compilation. The guard is destroyed on
    // return, so the lock is held again before the error is raised or the result wrapped below.
    // `bytes` is a plain C++ buffer and can be read meanwhile.
    GilRelease released;
    return Operation::new_store_program(*bytes);
  }();
  // A file that was read but could not be turned into an operation gives a RuntimeError carrying
  // the compiler's text, while a failed read has already left through the ValueError path above.
  if (!operation) {
    return PendingError{ExceptionClass::RuntimeError,
                        "error while creating store program quote request: " + operation.error().to_string()}
        .raise();
  }
  return wrap_operation(std::move(*operation));
}

constexpr int kPaymentClassMethod = kPaymentMethod | METH_CLASS;

// Begins with two newlines because it follows straight after the last sentence of a docstring, and
// the Returns heading needs a blank line before it.
#define RETURNS_OPERATION "\n\nReturns\n-------\nOperation\n"

// Each name here is repeated as the function name handed to the argument parser, so a renamed
// method needs both places changed. The table ends at the null entry.
PyMethodDef operation_methods[] = {
    {"store_values", as_cfunction(&entry_kw<&store_values>), kPaymentClassMethod,
     "store_values($cls, values, ttl_days)\n--\n\nConstruct a new store values operation.\n\n"
     "Arguments\n---------\nvalues: LudraValues\n    The values to be stored.\n"
     "ttl_days: int\n    The time to live for the values in days." RETURNS_OPERATION},
    {"update_values", as_cfunction(&entry_kw<&update_values>), kPaymentClassMethod,
     "update_values($cls, values, ttl_days)\n--\n\nConstruct a new update values operation.\n\n"
     "Arguments\n---------\nvalues: LudraValues\n    The values to be stored.\n"
     "ttl_days: int\n    The time to live for the values in days." RETURNS_OPERATION},
    {"compute", as_cfunction(&entry_kw<&compute>), kPaymentClassMethod,
     "compute($cls, program_id, values)\n--\n\nConstruct a new compute operation.\n\n"
     "Arguments\n---------\nprogram_id: str\n    The identifier of the program to be invoked.\n"
     "values: LudraValues\n    The values to compute on." RETURNS_OPERATION},
    {"retrieve_value", as_cfunction(&entry_kw<&retrieve_value>), kPaymentClassMethod,
     "retrieve_value($cls)\n--\n\nConstruct a new retrieve value operation." RETURNS_OPERATION},
    {"store_program", as_cfunction(&entry_kw<&store_program>), kPaymentClassMethod,
     "store_program($cls, program_mir_path)\n--\n\nConstruct a new store program operation.\n\n"
     "Arguments\n---------\nprogram_mir_path: str\n    The path of the compiled program file." RETURNS_OPERATION},
    {"retrieve_permissions", as_cfunction(&entry_kw<&retrieve_permissions>), kPaymentClassMethod,
     "retrieve_permissions($cls)\n--\n\nConstruct a new retrieve permissions operation." RETURNS_OPERATION},
    {"update_permissions", as_cfunction(&entry_kw<&update_permissions>), kPaymentClassMethod,
     "update_permissions($cls)\n--\n\nConstruct a new update permissions operation." RETURNS_OPERATION},
    {"store_encrypted_blob", as_cfunction(&entry_kw<&store_encrypted_blob>), kPaymentClassMethod,
     "store_encrypted_blob($cls, ttl_days)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef RETURNS_OPERATION

OwnedRef make_operation_type() {
  return builder_for<Operation>("builtins.Operation", "An operation that we want to run on the network.")
      .methods(operation_methods)
      .build();
}

// ---- PaymentReceipt

OwnedRef construct_receipt(PyObject* type, PyObject* args, PyObject* kwargs) {
  // Called through the class, so the parser is given the class name as the function name for its
  // messages.
  auto a = arguments<2>("PaymentReceipt", args, kwargs, {"quote", "transaction_hash"});
  if (!a) return {};
  PyObject* quote_class = price_quote_type();
  if (!quote_class) return {};
  // `quote` points into the Python object and owns nothing. It stays valid through the string
  // conversion below because the caller's argument tuple or keyword dict holds that object for the
  // whole call.
  const auto* quote = payload_if<PriceQuote>((*a)[0], quote_class);
  if (!quote) {
    raise_wrong_kind("quote", "PriceQuote", (*a)[0]);
    return {};
  }
  auto transaction_hash = extract_str((*a)[1], "transaction_hash");
  if (!transaction_hash) return {};
  // `type` is the class being constructed, as handed over by Python, so the receipt is created as
  // that class and not through payment_receipt_type().
  return wrap<PaymentReceipt>(type, client::payment_receipt(*quote, std::move(*transaction_hash)));
}

// Has the signature CPython requires for a type's `new` slot, so it applies guarded itself, where
// the methods in the tables get their wrapper from entry_kw. The cast is valid because a type
// object begins with the ordinary object header.
PyObject* new_receipt(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct_receipt(reinterpret_cast<PyObject*>(type), args, kwargs); });
}

// Of the classes built in this file, the one given a constructor. The docstring opens with the
// class name, the parameters and "--" so that CPython can take the signature from it.
OwnedRef make_receipt_type() {
  return builder_for<PaymentReceipt>(
             "builtins.PaymentReceipt",
             "PaymentReceipt(quote, transaction_hash)\n--\n\n"
             "A payment receipt.\n\n"
             "Payment receipt are used to indicate that you made the payment for a price quote.\n\n"
             "Arguments\n---------\nquote: PriceQuote\n    The quote that was paid.\n"
             "transaction_hash: str\n    The hash of the payment transaction.\n\n"
             "Example\n-------\n\n.. code-block:: py3\n\n"
             "    quote = await client.request_price_quote(cluster_id, operation)\n"
             "    receipt = PaymentReceipt(quote, transaction_hash)\n")
      .constructor(&new_receipt)
      .build();
}

// A copy of the payload when `value` is of the class `type`; TypeError naming `name` otherwise.
template <class T>
std::optional<T> copy_out(PyObject* value, PyObject* type, const char* name, const char* expected) {
  // A null type means the accessor failed, so this leaves without raising a TypeError: the value
  // was never looked at and cannot be blamed.
  if (!type) return std::nullopt;
  const auto* p = payload_if<T>(value, type);
  if (!p) {
    raise_wrong_kind(name, expected, value);
    return std::nullopt;
  }
  // Returning a copy frees the caller from the Python object, which may be released or used by
  // another thread while the C++ code goes on.
  return *p;
}

}  // namespace

PyObject* price_quote_type() { return singleton_type(price_quote_type_object, &make_quote_type); }
PyObject* operation_type() { return singleton_type(operation_type_object, &make_operation_type); }
PyObject* payment_receipt_type() { return singleton_type(payment_receipt_type_object, &make_receipt_type); }

// Entry point for quotes that come from the network client. The result is empty if the type object
// cannot be had.
OwnedRef wrap_price_quote(client::PriceQuote quote) {
  PyObject* type = price_quote_type();
  if (!type) return {};
  return wrap<PriceQuote>(type, std::move(quote));
}

std::optional<vzk_runtime::PaymentReceipt> to_payment_receipt(PyObject* value, const char* name) {
  return copy_out<PaymentReceipt>(value, payment_receipt_type(), name, "PaymentReceipt");
}

std::optional<client::Operation> to_operation(PyObject* value, const char* name) {
  return copy_out<Operation>(value, operation_type(), name, "Operation");
}

// Returns the bytes or a message ready for display, and raises nothing in Python, so the caller
// picks the exception. The caller must hold the GIL on entry, because it is released for the read
// and taken back afterwards.
platform::Result<std::vector<std::uint8_t>, std::string> read_program_file(const std::string& path, bool os_number) {
  auto read = [&] {
    // A large file, or one on a slow disk, keeps no other Python thread waiting.
    GilRelease released;
    // The size limit goes to the reader along with the path. Both are C++ values, which makes this
    // call possible without the GIL.
    return platform::read_regular_file(path, client::kMaxProgramFileBytes);
  }();
  if (read) return std::move(*read);
  const platform::FileReadError& error = read.error();
  // Handled before the choice of error text, so that the caller sees the limit in bytes whichever
  // value `os_number` has.
  if (error.kind == platform::FileReadError::Kind::TooLong) {
    return platform::fail(fmt::format(
        "file too large: more than {} bytes, the most a program sent to the nodes can take", client::kMaxProgramFileBytes));
  }
  return platform::fail(os_number ? error.os_error_text() : error.description());
}

}  // namespace python_bindings
