#include "python_bindings/module.h"

#include <atomic>

#include "python_bindings/barrier.h"
#include "python_bindings/bridge.h"
#include "python_bindings/classes.h"
#include "python_bindings/tavrix_client.h"

namespace python_bindings {

namespace {

constexpr const char* kVersion = "0.1.1";

OwnedRef version(PyObject*) { return OwnedRef::steal(PyUnicode_FromString(kVersion)); }

PyMethodDef module_functions[] = {
    {"version", as_cfunction(&entry_noargs<&version>), METH_NOARGS,
     "version()\n--\n\n"
     "Return the version of this SDK client.\n\n"
     "Returns\n-------\nstr\n    The version of this build.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    py_tavrix_client.version()\n"},
    {nullptr, nullptr, 0, nullptr},
};

using Step = bool (*)(PyObject* module);

template <PyObject* (*Type)()>
bool add_class(PyObject* module) {
  PyObject* type = Type();
  if (!type) return false;
  OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name) return false;
  return PyObject_SetAttr(module, name.get(), type) == 0;
}

bool add_version(PyObject* module) { return PyModule_AddFunctions(module, module_functions) == 0; }

// The module's attributes in the order a program sees them. The client classes join this table
// where they stand in it as they are built.
constexpr Step kSteps[] = {
    &add_class<&tavrix_client_type>,            // TavrixClient
    &add_class<&user_key_type>,                 // UserKey
    &add_class<&node_key_type>,                 // NodeKey
    &add_class<&final_result_type>,             // FinalResult
    &add_class<&compute_scheduled_event_type>,  // ComputeScheduledEvent
    &add_class<&compute_finished_event_type>,   // ComputeFinishedEvent
    &add_class<&program_bindings_type>,         // ProgramBindings
    &add_class<&connection_mode_type>,          // ConnectionMode
    &add_class<&permissions_type>,              // Permissions
    &add_class<&cluster_descriptor_type>,       // ClusterDescriptor
    &add_class<&price_quote_type>,              // PriceQuote
    &add_class<&operation_type>,                // Operation
    &add_class<&payment_receipt_type>,          // PaymentReceipt
    &add_version,                               // version
    &add_values_classes,
    &add_exceptions,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "py_tavrix_client", "Tavrix Client Python module.", 0, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

std::atomic<bool> initialized{false};

}  // namespace

bool initialize_module(PyObject* module) {
  for (Step step : kSteps) {
    if (!step(module)) return false;
  }
  if (!register_exit_guard()) return false;
  return add_testing_module(module);
}

}  // namespace python_bindings

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_py_tavrix_client() {
  using namespace python_bindings;
  return guarded([]() -> OwnedRef {
    // The type objects and exception classes are process-wide: a second interpreter or a forced
    // re-initialisation would share them, which the interpreter does not allow for heap types.
    if (initialized.exchange(true)) {
      PyErr_SetString(PyExc_ImportError,
                      "py_tavrix_client may be initialised only once per interpreter process");
      return {};
    }
    OwnedRef module = OwnedRef::steal(PyModule_Create(&module_def));
    if (!module) return {};
    if (!initialize_module(module.get())) return {};
    return module;
  });
}
