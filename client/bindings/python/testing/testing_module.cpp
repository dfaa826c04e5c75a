// The private submodule `_testing` of the test build: ways for the Python tests to reach what no
// public call can produce without a network (every error case, a C++ exception at an entry point).

#include <stdexcept>
#include <thread>
#include <string>
#include <string_view>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/gil.h"
#include "python_bindings/module.h"
#include <boost/uuid/string_generator.hpp>

#include "python_bindings/events.h"
#include "python_bindings/node_key.h"
#include "python_bindings/program_bindings.h"
#include "python_bindings/values.h"
#include "bridge_hooks.h"
#include "client_hooks.h"
#include "payment_hooks.h"
#include "python_bindings/user_key.h"
#include "user_keypair/user_id.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/actions/delete_values/errors.h"
#include "vzk_runtime/actions/retrieve_permissions/errors.h"
#include "vzk_runtime/actions/retrieve_value/errors.h"
#include "vzk_runtime/actions/store_program/errors.h"
#include "vzk_runtime/actions/store_value/errors.h"
#include "vzk_runtime/actions/update_permissions/errors.h"
#include "vzk_runtime/actions/update_value/errors.h"

namespace python_bindings {

namespace {

namespace oe = vzk_runtime::operation_error;

// Builds any case of an error enum, with a fixed sample payload of the case's shape.
template <class E>
struct Maker : E {
  // Finds the row by name and uses its index as the variant number, so the rows must stand in the
  // order of the enum's values. A name found at index 2 gives variant 2 with a payload of row 2's
  // shape; an unknown name gives nothing.
  static std::optional<E> make(std::string_view case_name) {
    for (std::uint32_t i = 0; i < E::variant_count; ++i) {
      if (E::rows[i].name != case_name) continue;
      return E::from_parts(static_cast<typename E::Variant>(i), sample(E::rows[i].shape));
    }
    return std::nullopt;
  }
  // The values are fixed so that a test can compare whole messages: a text case, for instance, is
  // always built around "abc". The payload's type has to fit the shape, because from_parts
  // receives the two together.
  static oe::Payload sample(oe::Shape shape) {
    switch (shape) {
      case oe::Shape::Unit: return std::monostate{};
      case oe::Shape::Text:
      case oe::Shape::Msg: return std::string("abc");
      case oe::Shape::Authentication: return vzk_runtime::AuthenticationError::InvalidTimestamp;
      case oe::Shape::Encoding: return ludra_value::EncodingError::out_of_bounds();
      case oe::Shape::ResourcesRequest: return vzk_runtime::ResourcesRequestError::QuoteExpired();
      case oe::Shape::Transport: return vzk_runtime::services::transport::TransportError("x");
      case oe::Shape::TextList: return std::vector<std::string>{"a", "b"};
    }
    // Reached only by a value outside the listed shapes. With no default label in the switch, a
    // compiler can warn when a shape is added without a sample.
    return std::monostate{};
  }
};

// The conversion of the named case of the named error type, or nothing if there is no such case.
std::optional<PendingError> convert(std::string_view type, std::string_view case_name, std::string_view context) {
  // The type_identity argument carries only a type, from which E is deduced, so one lambda serves
  // each enum. Both the Maker used and the into_py_error overload follow from E.
  auto as = [&]<class E>(std::type_identity<E>) -> std::optional<PendingError> {
    auto e = Maker<E>::make(case_name);
    if (!e) return std::nullopt;
    return into_py_error(*e, context);
  };
  if (type == "StoreValueError") return as(std::type_identity<vzk_runtime::StoreValueError>{});
  if (type == "UpdateValueError") return as(std::type_identity<vzk_runtime::UpdateValueError>{});
  if (type == "ComputeError") return as(std::type_identity<vzk_runtime::ComputeError>{});
  if (type == "RetrieveValueError") return as(std::type_identity<vzk_runtime::RetrieveValueError>{});
  if (type == "RetrievePermissionsError") return as(std::type_identity<vzk_runtime::RetrievePermissionsError>{});
  if (type == "UpdatePermissionsError") return as(std::type_identity<vzk_runtime::UpdatePermissionsError>{});
  if (type == "DeleteValuesError") return as(std::type_identity<vzk_runtime::DeleteValuesError>{});
  if (type == "StoreProgramError") return as(std::type_identity<vzk_runtime::StoreProgramError>{});
  using user_keypair::PublicPrivateKeyError;
  // This error is built through its own factory functions rather than through Maker, so its case
  // names are matched by hand. A new case must be added here before a test can raise it.
  if (type == "PublicPrivateKeyError") {
    if (case_name == "KeypairDeserialization") return into_py_error(PublicPrivateKeyError::keypair_deserialization(), context);
    if (case_name == "FileRead") return into_py_error(PublicPrivateKeyError::file_read("Permission denied"), context);
    if (case_name == "SeedGeneration") return into_py_error(PublicPrivateKeyError::seed_generation("abc"), context);
    return std::nullopt;
  }
  // For these two types the case name is used as the message, so any text is accepted and the
  // lookup cannot fail.
  if (type == "PriceQuoteError") return into_py_error(vzk_runtime::PriceQuoteError{std::string(case_name)}, context);
  if (type == "ValueError") return into_py_error(errors::ValueError{std::string(case_name)}, context);
  return std::nullopt;
}

// raise_error(type, case, context): raises what the module raises for that case; for
// PriceQuoteError and ValueError the case is the error's text.
OwnedRef raise_error(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<3>("raise_error", args, kwargs, {"type", "case", "context"});
  if (!a) return {};
  auto type = extract_str((*a)[0], "type");
  // Once an extraction fails the later ones are skipped and stay empty, so testing context alone
  // is enough and the first error is the one raised.
  auto case_name = type ? extract_str((*a)[1], "case") : std::nullopt;
  auto context = case_name ? extract_str((*a)[2], "context") : std::nullopt;
  if (!context) return {};
  auto pending = convert(*type, *case_name, *context);
  // An unknown type and an unknown case both end here, so a misspelt name in a test shows up as
  // LookupError rather than as one of the converted errors.
  if (!pending) {
    PyErr_SetString(PyExc_LookupError, "no such error case");
    return {};
  }
  return pending->raise();
}

// Every case name of an operation error enum with its own text, in wire order.
OwnedRef error_cases(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("error_cases", args, kwargs, {"type"});
  if (!a) return {};
  auto type = extract_str((*a)[0], "type");
  if (!type) return {};
  // Builds a list of (name, text) pairs by going through the rows in order, making each case with
  // its sample payload and asking it for its message.
  auto list = [&]<class E>(std::type_identity<E>) -> OwnedRef {
    OwnedRef out = OwnedRef::steal(PyList_New(0));
    if (!out) return {};
    for (const auto& row : E::rows) {
      // The name comes from the same rows that make searches, so a case is always found and the
      // result can be used without a test.
      auto e = Maker<E>::make(row.name);
      std::string text = e->to_string();
      // Names and texts are passed with explicit lengths, so neither has to end in a zero byte.
      OwnedRef item = OwnedRef::steal(Py_BuildValue("(s#s#)", row.name.data(), static_cast<Py_ssize_t>(row.name.size()),
                                                    text.data(), static_cast<Py_ssize_t>(text.size())));
      // The list takes its own reference to the item. On failure the unfinished list is released
      // and the Python error stays set.
      if (!item || PyList_Append(out.get(), item.get()) < 0) return {};
    }
    return out;
  };
  // Only the enums with a table of rows can be listed. PublicPrivateKeyError, PriceQuoteError and
  // ValueError, which raise_error accepts, get LookupError here.
  if (*type == "StoreValueError") return list(std::type_identity<vzk_runtime::StoreValueError>{});
  if (*type == "UpdateValueError") return list(std::type_identity<vzk_runtime::UpdateValueError>{});
  if (*type == "ComputeError") return list(std::type_identity<vzk_runtime::ComputeError>{});
  if (*type == "RetrieveValueError") return list(std::type_identity<vzk_runtime::RetrieveValueError>{});
  if (*type == "RetrievePermissionsError") return list(std::type_identity<vzk_runtime::RetrievePermissionsError>{});
  if (*type == "UpdatePermissionsError") return list(std::type_identity<vzk_runtime::UpdatePermissionsError>{});
  if (*type == "DeleteValuesError") return list(std::type_identity<vzk_runtime::DeleteValuesError>{});
  if (*type == "StoreProgramError") return list(std::type_identity<vzk_runtime::StoreProgramError>{});
  PyErr_SetString(PyExc_LookupError, "no such error type");
  return {};
}

// The exception leaves the function on purpose, so that a test sees what the entry point makes of
// it. Python knows the function as "throw", which C++ reserves as a keyword. A wrong argument
// still gives an ordinary Python error before the throw.
OwnedRef throw_exception(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("throw", args, kwargs, {"text"});
  if (!a) return {};
  auto text = extract_str((*a)[0], "text");
  if (!text) return {};
  throw std::runtime_error(*text);
}

// The id is computed from the bytes of the public key alone. An object that is not a UserKey
// yields a null pointer, which is turned into a Python error here.
OwnedRef user_id_of(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("user_id_of", args, kwargs, {"key"});
  if (!a) return {};
  const auto* key = user_key_of((*a)[0]);
  if (!key) {
    raise_wrong_kind("key", "UserKey", (*a)[0]);
    return {};
  }
  auto id = user_keypair::UserId::from_public_key(key->public_key().as_bytes());
  return OwnedRef::steal(PyUnicode_FromString(id.text().c_str()));
}

// (program_id, {input name: party id}, {output name: [party ids]}), ids as Base58 text.
OwnedRef bindings_of(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("bindings_of", args, kwargs, {"bindings"});
  if (!a) return {};
  auto b = to_program_bindings((*a)[0], "bindings");
  if (!b) return {};
  OwnedRef inputs = OwnedRef::steal(PyDict_New());
  OwnedRef outputs = OwnedRef::steal(PyDict_New());
  // Both dicts are tested before either is filled, and whichever was created is released on
  // return.
  if (!inputs || !outputs) return {};
  for (const auto& [name, party] : b->input_map()) {
    OwnedRef id = OwnedRef::steal(PyUnicode_FromString(party.to_base58().c_str()));
    if (!id || PyDict_SetItemString(inputs.get(), name.c_str(), id.get()) < 0) return {};
  }
  for (const auto& [name, parties] : b->output_map()) {
    // An output can go to several parties, so its value is a list where an input's is a single id.
    // An output with no parties keeps its name with an empty list.
    OwnedRef list = OwnedRef::steal(PyList_New(0));
    if (!list) return {};
    for (const auto& party : parties) {
      OwnedRef id = OwnedRef::steal(PyUnicode_FromString(party.to_base58().c_str()));
      if (!id || PyList_Append(list.get(), id.get()) < 0) return {};
    }
    if (PyDict_SetItemString(outputs.get(), name.c_str(), list.get()) < 0) return {};
  }
  return OwnedRef::steal(Py_BuildValue("(sOO)", b->program_id().c_str(), inputs.get(), outputs.get()));
}

// A computation output from a value object, or from a tuple of two outputs.
std::optional<ClearValue> output_of(PyObject* object) {
  // Nested pairs are built from the inside out: ((a, b), c) first makes a tuple of a and b, then
  // pairs it with c. A tuple of any other size is not split and goes to from_value_object as it
  // is.
  if (PyTuple_Check(object) && PyTuple_Size(object) == 2) {
    auto left = output_of(PyTuple_GetItem(object, 0));
    // Returning before the right half is looked at keeps the left half's Python error as the one
    // reported.
    if (!left) return std::nullopt;
    auto right = output_of(PyTuple_GetItem(object, 1));
    if (!right) return std::nullopt;
    auto tuple = ClearValue::new_tuple(std::move(*left), std::move(*right));
    // A refused tuple is thrown as a C++ exception, while an empty return from this function means
    // that a Python error is set.
    if (!tuple) throw std::runtime_error("tuple too deep");
    return std::move(*tuple);
  }
  return from_value_object(object);
}

// Malformed text makes string_generator throw, so it leaves here as a C++ exception and not as an
// empty result.
OwnedRef scheduled_event(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("scheduled_event", args, kwargs, {"uuid"});
  if (!a) return {};
  auto text = extract_str((*a)[0], "uuid");
  if (!text) return {};
  return wrap_scheduled_event(boost::uuids::string_generator{}(*text));
}

// finished_event(uuid, {name: value object or (output, output)})
OwnedRef finished_event(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("finished_event", args, kwargs, {"uuid", "outputs"});
  if (!a) return {};
  auto text = extract_str((*a)[0], "uuid");
  if (!text) return {};
  if (!PyDict_Check((*a)[1])) {
    raise_wrong_kind("outputs", "dict", (*a)[1]);
    return {};
  }
  ClearValues outputs;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value without giving a reference, and the dict must not change size
  // while it is walked. The position is opaque and has to start at zero.
  while (PyDict_Next((*a)[1], &pos, &key, &value)) {
    auto name = extract_str(key, "outputs");
    if (!name) return {};
    auto output = output_of(value);
    if (!output) return {};
    outputs.insert_or_assign(std::move(*name), std::move(*output));
  }
  // The uuid is parsed only after all outputs are converted, so with both wrong the output's error
  // is the one seen.
  return wrap_finished_event(boost::uuids::string_generator{}(*text), std::move(outputs));
}

// Takes no arguments and always wraps the integer 7. The constructor can refuse a value, so its
// result is tested before use.
OwnedRef secret_non_zero_integer_object(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("secret_non_zero_integer_object", args, kwargs, {})) return {};
  auto value = ludra_value::new_secret_non_zero_integer(ludra_value::LudraInt(std::int64_t{7}));
  if (!value) throw std::runtime_error("a non-zero integer was refused");
  return to_value_object(*value);
}

// (kind, text) of a NodeKey: ("seed" | "file" | "base58", the text as given).
OwnedRef node_key_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("node_key_parts", args, kwargs, {"key"});
  if (!a) return {};
  const auto* key = node_key_of((*a)[0]);
  if (!key) {
    raise_wrong_kind("key", "NodeKey", (*a)[0]);
    return {};
  }
  using Kind = p2p_transport::PrivateKey::Kind;
  // Seed and File are matched by name, and any other kind is reported as "base58", so a further
  // kind would need its own test here.
  const char* kind = key->kind() == Kind::Seed ? "seed" : key->kind() == Kind::File ? "file" : "base58";
  return OwnedRef::steal(Py_BuildValue("(ss)", kind, key->value().c_str()));
}

// ("dialer", None) or ("direct", address).
OwnedRef connection_mode_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("connection_mode_parts", args, kwargs, {"mode"});
  if (!a) return {};
  const auto* mode = connection_mode_of((*a)[0]);
  if (!mode) {
    raise_wrong_kind("mode", "ConnectionMode", (*a)[0]);
    return {};
  }
  // The address is read only in the direct case, which is why this return comes first. The O unit
  // adds its own reference to None.
  if (!mode->is_direct()) return OwnedRef::steal(Py_BuildValue("(sO)", "dialer", Py_None));
  return OwnedRef::steal(Py_BuildValue("(ss)", "direct", mode->listen_address()->c_str()));
}

// Calls `function()` on a thread the interpreter has never seen, while this thread waits with the
// lock released; gives the call's result or raises its exception.
OwnedRef call_from_thread(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("call_from_thread", args, kwargs, {"function"});
  if (!a) return {};
  PyObject* function = (*a)[0];
  // The result and the three error slots are declared outside the block because the worker fills
  // them and this thread reads them after the join.
  OwnedRef result;
  PyObject* error_type = nullptr;
  PyObject* error_value = nullptr;
  PyObject* error_traceback = nullptr;
  {
    // Without this release the join would never end: the worker would wait for the interpreter
    // lock while this thread held it and waited for the worker.
    GilRelease released;
    std::thread worker([&] {
      // The guard must come before any Python call on this thread; it also covers the assignment
      // to result, which handles references.
      GilGuard gil;
      result = OwnedRef::steal(PyObject_CallNoArgs(function));
      // Python keeps the pending exception per thread, so it must be taken out here before the
      // worker ends or it would be lost with that thread.
      if (!result) PyErr_Fetch(&error_type, &error_value, &error_traceback);
    });
    // The join comes before the end of the block, so this thread takes the lock back only once the
    // worker is done with it.
    worker.join();
  }
  // Restoring hands the three references to this thread's error state, so they are not released
  // here. A successful call leaves them null and skips this step.
  if (!result) PyErr_Restore(error_type, error_value, error_traceback);
  return result;
}

constexpr int kFunction = METH_VARARGS | METH_KEYWORDS;

// These functions come with the module definition; the bridge, client and payment hooks add theirs
// to the same module afterwards.
PyMethodDef functions[] = {
    {"raise_error", as_cfunction(&entry_kw<&raise_error>), kFunction, nullptr},
    {"error_cases", as_cfunction(&entry_kw<&error_cases>), kFunction, nullptr},
    {"throw", as_cfunction(&entry_kw<&throw_exception>), kFunction, nullptr},
    {"user_id_of", as_cfunction(&entry_kw<&user_id_of>), kFunction, nullptr},
    {"bindings_of", as_cfunction(&entry_kw<&bindings_of>), kFunction, nullptr},
    {"call_from_thread", as_cfunction(&entry_kw<&call_from_thread>), kFunction, nullptr},
    {"node_key_parts", as_cfunction(&entry_kw<&node_key_parts>), kFunction, nullptr},
    {"connection_mode_parts", as_cfunction(&entry_kw<&connection_mode_parts>), kFunction, nullptr},
    {"scheduled_event", as_cfunction(&entry_kw<&scheduled_event>), kFunction, nullptr},
    {"finished_event", as_cfunction(&entry_kw<&finished_event>), kFunction, nullptr},
    {"secret_non_zero_integer_object", as_cfunction(&entry_kw<&secret_non_zero_integer_object>), kFunction, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Python keeps using the definition after creation, so it is static. The size of 0 means that the
// module has no state of its own.
PyModuleDef testing_def = {
    PyModuleDef_HEAD_INIT, "py_tavrix_client._testing", "Hooks for the module's own tests.", 0, functions,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

bool add_testing_module(PyObject* module) {
  PyObject* testing = PyModule_Create(&testing_def);
  if (!testing) return false;
  // The hooks are added in turn and the first failure stops the rest. The new module is then
  // released, and the Python error stays set for the caller.
  if (!add_bridge_hooks(testing) || !add_client_hooks(testing) || !add_payment_hooks(testing)) {
    Py_DECREF(testing);
    return false;
  }
  // PyModule_AddObject takes over the reference only when it succeeds. On failure it is still
  // owned here, so the right-hand side releases it and the comma expression gives false.
  return PyModule_AddObject(module, "_testing", testing) == 0 || (Py_DECREF(testing), false);
}

}  // namespace python_bindings
