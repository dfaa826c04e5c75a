// Ways for the Python tests to make the quotes a cluster's leader would sign, to read back what a
// receipt or an operation holds, and to get a program file that passes the audit.

#include "payment_hooks.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler_backend/program_mir.h"
#include "encoding/codec.h"
#include "program_auditor/program_auditor_request.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/classes.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/payment_classes.h"
#include "python_bindings/values.h"

namespace python_bindings {

namespace {

// Makes signed price quotes for the Python tests, takes receipts and operations apart into tuples,
// and serializes a small program. price_quote turns checked Python arguments into an encoded
// envelope and reads it back through client::PriceQuote, while receipt_parts and operation_parts
// go the other way, from wrapped objects to plain values. The extract helpers return nothing with
// a Python error set, and the entry functions pass that on as an empty OwnedRef. Failures that do
// not come from an argument's kind or size are thrown as C++ exceptions instead.
std::optional<std::uint64_t> extract_u64(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) {
    raise_wrong_kind(name, "int", value);
    return std::nullopt;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  // A negative int or one above 2**64-1 is caught here, since the returned number alone cannot
  // show the failure.
  if (PyErr_Occurred()) return std::nullopt;
  return v;
}

// The bytes are copied, so the result does not depend on the Python object's lifetime. The length
// comes from the object, so zero bytes inside are kept; a bytearray is refused.
std::optional<std::vector<std::uint8_t>> extract_bytes(PyObject* value, const char* name) {
  if (!PyBytes_Check(value)) {
    raise_wrong_kind(name, "bytes", value);
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(value));
  return std::vector<std::uint8_t>(data, data + PyBytes_Size(value));
}

// Python copies the span, so it only has to be valid during the call. An empty span gives an empty
// bytes object.
OwnedRef bytes_object(std::span<const std::uint8_t> bytes) {
  return OwnedRef::steal(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

// price_quote(nonce, expires_at, cost, signature, trailer) -> (PriceQuote, payload): `cost` is the
// six amounts in getter order, `expires_at` whole seconds since the epoch. The signed payload is
// the quote's encoding followed by `trailer`, which a reader ignores, so that only a receipt that
// keeps the payload's bytes as received carries the trailer on.
OwnedRef price_quote(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<5>("price_quote", args, kwargs, {"nonce", "expires_at", "cost", "signature", "trailer"});
  if (!a) return {};
  const auto [nonce_arg, expires_arg, cost_arg, signature_arg, trailer_arg] = *a;
  auto nonce = extract_bytes(nonce_arg, "nonce");
  if (!nonce) return {};
  if (!PyLong_Check(expires_arg)) {
    raise_wrong_kind("expires_at", "int", expires_arg);
    return {};
  }
  // Read as signed, unlike the amounts, so a test can give a time before the epoch: -1 is one
  // second before it.
  const long long expires_at = PyLong_AsLongLong(expires_arg);
  if (PyErr_Occurred()) return {};
  // The exact size is settled first, so PyTuple_GetItem below cannot run out of range. A list of
  // six is refused too.
  if (!PyTuple_Check(cost_arg) || PyTuple_Size(cost_arg) != 6) {
    raise_wrong_kind("cost", "tuple of six int", cost_arg);
    return {};
  }
  std::uint64_t fees[6];
  for (Py_ssize_t i = 0; i < 6; ++i) {
    auto fee = extract_u64(PyTuple_GetItem(cost_arg, i), "cost");
    if (!fee) return {};
    fees[i] = *fee;
  }
  auto signature = extract_bytes(signature_arg, "signature");
  if (!signature) return {};
  vzk_runtime::Signed<vzk_runtime::Quote> envelope;
  // The envelope's signature field has a fixed size, so the length must match exactly before the
  // std::copy below may write into it.
  if (signature->size() != envelope.signature.size()) {
    PyErr_SetString(PyExc_ValueError, "a signature has 64 bytes");
    return {};
  }
  auto trailer = extract_bytes(trailer_arg, "trailer");
  if (!trailer) return {};

  vzk_runtime::Quote quote;
  quote.nonce.bytes = std::move(*nonce);
  quote.expires_at = platform::rfc3339::TimePoint(std::chrono::seconds(expires_at));
  quote.cost = {fees[0], fees[1], fees[2], fees[3], fees[4], fees[5]};
  auto payload = encoding::MessageCodec{}.encode(quote);
  // The arguments have passed their checks by now, so a failure here is not reported as a caller's
  // mistake but thrown out to the entry_kw wrapper.
  if (!payload) throw std::runtime_error("a quote could not be encoded");
  envelope.payload = std::move(*payload);
  // The trailer becomes part of the payload itself: an encoding of 80 bytes with a trailer of 3
  // gives a payload of 83, and those 83 bytes are also what the caller gets back.
  envelope.payload.insert(envelope.payload.end(), trailer->begin(), trailer->end());
  std::copy(signature->begin(), signature->end(), envelope.signature.begin());
  // This copy has to be taken before the envelope is moved into try_from.
  OwnedRef payload_object = bytes_object(envelope.payload);
  if (!payload_object) return {};
  auto read = client::PriceQuote::try_from(std::move(envelope));
  if (!read) throw std::runtime_error("a quote just encoded could not be read");
  OwnedRef object = wrap_price_quote(std::move(*read));
  if (!object) return {};
  return OwnedRef::steal(PyTuple_Pack(2, object.get(), payload_object.get()));
}

// (signature, payload, transaction_hash) of a PaymentReceipt.
OwnedRef receipt_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("receipt_parts", args, kwargs, {"receipt"});
  if (!a) return {};
  auto receipt = to_payment_receipt((*a)[0], "receipt");
  if (!receipt) return {};
  OwnedRef signature = bytes_object(receipt->signed_quote.signature);
  OwnedRef payload = bytes_object(receipt->signed_quote.payload);
  if (!signature || !payload) return {};
  // Each O adds a reference, so the local ones can be released on return. The s# unit takes a
  // pointer and a Py_ssize_t length and makes a str, whereas signature and payload stay bytes.
  return OwnedRef::steal(Py_BuildValue("(OOs#)", signature.get(), payload.get(), receipt->transaction_hash.data(),
                                       static_cast<Py_ssize_t>(receipt->transaction_hash.size())));
}

// PyDict_SetItemString takes its own reference, so each value object is released at the end of its
// turn. The first failure drops the partly filled dict and leaves the Python error set.
OwnedRef values_dict(const client::Operation::Values& values) {
  OwnedRef out = OwnedRef::steal(PyDict_New());
  if (!out) return {};
  for (const auto& [name, value] : values) {
    OwnedRef object = to_value_object(value);
    if (!object || PyDict_SetItemString(out.get(), name.c_str(), object.get()) < 0) return {};
  }
  return out;
}

// The operation's case name, then its fields: (name,), ("StoreValues", {name: value}, ttl_days),
// ("Compute", program_id, {name: value}), ("StoreProgram", program_size, memory_size),
// ("StoreEncryptedBlob", ttl_days).
OwnedRef operation_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("operation_parts", args, kwargs, {"operation"});
  if (!a) return {};
  auto operation = to_operation((*a)[0], "operation");
  if (!operation) return {};
  using O = client::Operation;
  // The branches are chosen at compile time because the fields they read exist only in some
  // alternatives. The explicit return type gives each instantiation the same result type, as
  // std::visit requires.
  return std::visit(
      [](const auto& c) -> OwnedRef {
        using C = std::decay_t<decltype(c)>;
        // These two cases carry the same fields and differ only in the name: an update with a ttl
        // of 7 gives ("UpdateValues", {...}, 7). The cast matches the k unit, since variadic
        // arguments are not converted to fit the format.
        if constexpr (std::is_same_v<C, O::StoreValues> || std::is_same_v<C, O::UpdateValues>) {
          OwnedRef values = values_dict(c.values);
          if (!values) return {};
          const char* name = std::is_same_v<C, O::StoreValues> ? "StoreValues" : "UpdateValues";
          return OwnedRef::steal(Py_BuildValue("(sOk)", name, values.get(), static_cast<unsigned long>(c.ttl_days)));
        } else if constexpr (std::is_same_v<C, O::Compute>) {
          OwnedRef values = values_dict(c.values);
          if (!values) return {};
          return OwnedRef::steal(Py_BuildValue("(ss#O)", "Compute", c.program_id.data(),
                                               static_cast<Py_ssize_t>(c.program_id.size()), values.get()));
        } else if constexpr (std::is_same_v<C, O::StoreProgram>) {
          return OwnedRef::steal(Py_BuildValue("(sKK)", "StoreProgram",
                                               static_cast<unsigned long long>(c.program.program_size),
                                               static_cast<unsigned long long>(c.program.request().memory_size)));
        } else if constexpr (std::is_same_v<C, O::StoreEncryptedBlob>) {
          return OwnedRef::steal(Py_BuildValue("(sk)", "StoreEncryptedBlob", static_cast<unsigned long>(c.ttl_days)));
        } else if constexpr (std::is_same_v<C, O::RetrieveValue>) {
          return OwnedRef::steal(Py_BuildValue("(s)", "RetrieveValue"));
        } else if constexpr (std::is_same_v<C, O::RetrievePermissions>) {
          return OwnedRef::steal(Py_BuildValue("(s)", "RetrievePermissions"));
        } else if constexpr (std::is_same_v<C, O::UpdatePermissions>) {
          return OwnedRef::steal(Py_BuildValue("(s)", "UpdatePermissions"));
        } else {
          // This branch takes whatever alternative is not named above, so a new one needs its own
          // branch or it will be reported under this name.
          return OwnedRef::steal(Py_BuildValue("(s)", "QueryPoolStatus"));
        }
      },
      operation->value);
}

// The bytes of a compiled program that adds two secret inputs of one party: three memory cells.
OwnedRef sum_program_file(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("sum_program_file", args, kwargs, {})) return {};
  namespace cb = compiler_backend;
  const auto secret = ludra_value::LudraType::new_secret_integer();
  // One source index serves for the whole program.
  const cb::SourceRefIndex at(0);
  cb::ProgramMIR program;
  program.parties.push_back(cb::Party{"p", at});
  // Each input appears twice: as a declaration owned by party "p" and as an operation that reads
  // it by name. Id 1 stands for "a" and id 2 for "b", so the two entries must use the same name.
  for (std::int64_t id : {1, 2}) {
    const std::string name = id == 1 ? "a" : "b";
    program.inputs.push_back(cb::Input{secret, "p", name, "", at});
    program.operations.insert_or_assign(cb::OperationId(id),
                                        cb::Operation(cb::InputReference{cb::OperationId(id), name, secret, at}));
  }
  // Operation 3 refers to its operands by id, adding the results of 1 and 2; the output "o" then
  // names 3 as its source. These three operations are the three cells.
  program.operations.insert_or_assign(
      cb::OperationId(3),
      cb::Operation(cb::Addition{cb::OperationId(3), cb::OperationId(1), cb::OperationId(2), secret, at}));
  program.outputs.push_back(cb::Output{"o", cb::OperationId(3), "p", secret, at});
  return bytes_object(program.to_bytes());
}

// Both flags are needed because the functions receive a positional tuple and a keyword dict.
constexpr int kPaymentFunction = METH_VARARGS | METH_KEYWORDS;

PyMethodDef payment_functions[] = {
    {"price_quote", as_cfunction(&entry_kw<&price_quote>), kPaymentFunction, nullptr},
    {"receipt_parts", as_cfunction(&entry_kw<&receipt_parts>), kPaymentFunction, nullptr},
    {"operation_parts", as_cfunction(&entry_kw<&operation_parts>), kPaymentFunction, nullptr},
    {"sum_program_file", as_cfunction(&entry_kw<&sum_program_file>), kPaymentFunction, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// PyModule_AddFunctions returns -1 with an error set on failure, which becomes false here.
bool add_payment_hooks(PyObject* testing) { return PyModule_AddFunctions(testing, payment_functions) == 0; }

}  // namespace python_bindings
