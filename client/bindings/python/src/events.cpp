/*
 * Builds the Python objects that report a computation's progress: a scheduled event holding an id,
 * and a finished event holding an id plus either outputs or a failure text. The wrap functions at
 * the end put a C++ payload into a Python object, and the getters read it back when a script asks
 * for an attribute. Outputs stay as C++ values until `value` is read, so a failed computation
 * still arrives as an ordinary finished event and raises only at that read. Everything here calls
 * the Python C API, so the caller must hold the GIL.
 */
#include "python_bindings/classes.h"
#include "python_bindings/events.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "python_bindings/barrier.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/heap_type.h"

namespace python_bindings {

namespace {

// When failure is set, the value getter raises it and never looks at outputs. An empty outputs map
// without a failure is a valid result and reads as an empty dict.
struct FinalResultPayload {
  ClearValues outputs;
  // Set for a computation that ended without outputs.
  std::optional<std::string> failure;
};
struct ScheduledPayload {
  boost::uuids::uuid id;
};
// The result is nested as the whole payload of a FinalResult, so the result getter can wrap it as
// it stands.
struct FinishedPayload {
  boost::uuids::uuid id;
  FinalResultPayload result;
};

// The result is an empty reference, with the Python error set, if the string can't be created.
OwnedRef uuid_text(const boost::uuids::uuid& id) {
  return OwnedRef::steal(PyUnicode_FromString(boost::uuids::to_string(id).c_str()));
}

// A new dict per read; the first output that has no plain Python form stops it.
PyObject* final_result_value(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    const auto& result = payload<FinalResultPayload>(self);
    // Checked before the dict is built: a failed computation carries no outputs, so without this
    // test it would read as an empty dict and look like a success. raise() sets the Python error
    // and returns the empty reference that signals it.
    if (result.failure) return PendingError{ExceptionClass::ResultError, *result.failure}.raise();
    OwnedRef out = OwnedRef::steal(PyDict_New());
    if (!out) return {};
    for (const auto& [name, value] : payload<FinalResultPayload>(self).outputs) {
      OwnedRef item = into_py(value, name);
      // Returning here releases the partly filled dict, so a script gets either every output or an
      // exception.
      if (!item) return {};
      // The length is passed explicitly, so a name containing a null byte keeps its full text.
      // PyDict_SetItem takes its own references, which lets key and item release theirs at the end
      // of each pass.
      OwnedRef key = OwnedRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
      if (!key || PyDict_SetItem(out.get(), key.get(), item.get()) < 0) return {};
    }
    return out;
  });
}

PyObject* scheduled_uuid(PyObject* self, void*) noexcept {
  return guarded([&] { return uuid_text(payload<ScheduledPayload>(self).id); });
}

PyObject* finished_uuid(PyObject* self, void*) noexcept {
  return guarded([&] { return uuid_text(payload<FinishedPayload>(self).id); });
}

PyObject* finished_result(PyObject* self, void*) noexcept {
  // Wraps the stored result on each read. A failed computation passes through here without an
  // error, because the failure is raised by FinalResult's own getter.
  return guarded([&]() -> OwnedRef {
    PyObject* type = final_result_type();
    if (!type) return {};
    return wrap<FinalResultPayload>(type, payload<FinishedPayload>(self).result);
  });
}

// Shared tail of the docstrings for value, uuid and result, which is why those are joined at run
// time instead of being plain literals.
constexpr const char* kEventLoop =
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    uuid = await client.compute(cluster_id, bindings, store_ids, secrets, receipt)\n"
    "    while True:\n"
    "        event = await client.next_compute_event()\n"
    "        if isinstance(event, py_tavrix_client.ComputeFinishedEvent) and event.uuid == uuid:\n"
    "            print(event.result, event.result.value)\n"
    "            break\n";

OwnedRef make_final_result() {
  // Static because the property table stores the pointer from c_str(), and Python reads that text
  // for as long as the type exists.
  static const std::string value_doc = std::string(
                                           "The resulting value of a computation.\n\n"
                                           "Returns\n-------\nDict\n    Result value from a computation.\n\n"
                                           "Raises\n------\nResultError\n    The computation failed or timed out without "
                                           "giving this client its outputs; the message tells why.\n\n") +
                                       kEventLoop;
  // Python's property descriptors point back into this table, so it must outlive the type. The
  // null setter makes the attribute read-only, and the row of nulls marks the end.
  static PyGetSetDef properties[] = {
      {"value", &final_result_value, nullptr, value_doc.c_str(), nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return builder_for<FinalResultPayload>(
             "builtins.FinalResult",
             "This is a :py:class:`FinalResult` class that is returned\nfrom a finished computation.\n\n"
             "This class has no public constructor; it is received from the method "
             ":py:meth:`ComputeFinishedEvent.result`.\n")
      .properties(properties)
      .build();
}

OwnedRef make_scheduled() {
  static PyGetSetDef properties[] = {
      {"uuid", &scheduled_uuid, nullptr,
       "The computation's UUID. This outputs the same UUID\nprovided by the :py:meth:`TavrixClient.compute` method.\n\n"
       "Returns\n-------\nstr\n    Computation UUID.\n\n"
       "Example\n-------\n\n.. code-block:: py3\n\n"
       "    await client.compute(cluster_id, bindings, store_ids, secrets, receipt)\n"
       "    event = await client.next_compute_event()\n"
       "    if isinstance(event, py_tavrix_client.ComputeScheduledEvent):\n"
       "        uuid = event.uuid\n",
       nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return builder_for<ScheduledPayload>(
             "builtins.ComputeScheduledEvent",
             "The :py:class:`ComputeScheduledEvent` class is\nreturned by an async computation when the computation "
             "is not finished yet.\n\nThis class has no public constructor; it is received from the method "
             ":py:meth:`TavrixClient.next_compute_event`.\n")
      .properties(properties)
      .build();
}

OwnedRef make_finished() {
  // Both joined strings must be initialised before the table below takes their pointers, and must
  // stay alive as long as it does.
  static const std::string uuid_doc =
      std::string("The computation's UUID.\n\nReturns\n-------\nstr\n    Uuid\n\n") + kEventLoop;
  static const std::string result_doc = std::string(
                                            "The computation's result, as a :py:class:`FinalResult` class.\n\n"
                                            "Use :py:attr:`FinalResult.value` to obtain the wrapped value.\n\n"
                                            "Returns\n-------\nFinalResult\n\n") +
                                        kEventLoop;
  static PyGetSetDef properties[] = {
      {"uuid", &finished_uuid, nullptr, uuid_doc.c_str(), nullptr},
      {"result", &finished_result, nullptr, result_doc.c_str(), nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return builder_for<FinishedPayload>(
             "builtins.ComputeFinishedEvent",
             "The :py:class:`ComputeFinishedEvent` class is\nreturned by an async computation when the computation\n"
             "has just finished.\n\nThis class has no public constructor; it is received from the method "
             ":py:meth:`TavrixClient.next_compute_event`.\n")
      .properties(properties)
      .build();
}

// One slot per type, handed to singleton_type together with the function that builds that type.
PyObject* final_result_object = nullptr;
PyObject* scheduled_object = nullptr;
PyObject* finished_object = nullptr;

}  // namespace

PyObject* final_result_type() { return singleton_type(final_result_object, &make_final_result); }
PyObject* compute_scheduled_event_type() { return singleton_type(scheduled_object, &make_scheduled); }
PyObject* compute_finished_event_type() { return singleton_type(finished_object, &make_finished); }

// An empty reference means that the type or the object could not be made.
OwnedRef wrap_scheduled_event(const boost::uuids::uuid& id) {
  PyObject* type = compute_scheduled_event_type();
  if (!type) return {};
  return wrap<ScheduledPayload>(type, ScheduledPayload{id});
}

// Success is recorded by leaving failure as nullopt, even when outputs is empty.
OwnedRef wrap_finished_event(const boost::uuids::uuid& id, ClearValues outputs) {
  PyObject* type = compute_finished_event_type();
  if (!type) return {};
  return wrap<FinishedPayload>(type, FinishedPayload{id, FinalResultPayload{std::move(outputs), std::nullopt}});
}

// Uses the same Python class as a successful finish, so a script waiting for ComputeFinishedEvent
// with its uuid also stops waiting on failure. An empty failure string still counts as a failure,
// since the getter tests whether the optional is set and not its text.
OwnedRef wrap_failed_event(const boost::uuids::uuid& id, std::string failure) {
  PyObject* type = compute_finished_event_type();
  if (!type) return {};
  return wrap<FinishedPayload>(type, FinishedPayload{id, FinalResultPayload{{}, std::move(failure)}});
}

}  // namespace python_bindings
