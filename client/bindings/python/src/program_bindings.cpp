/*
 * Exposes to Python a type that ties one program id to the parties behind its named inputs and
 * outputs. The constructor takes the program id alone; the two binding methods then change the
 * held C++ value in place, both going through one helper that reads and parses the arguments
 * first. Other C++ code gets the type object from an accessor, and a copy of the held value from a
 * checked conversion that refuses objects of another type.
 */
#include <string>
#include <utility>

#include "basic_types/party_id.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/classes.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/program_bindings.h"

namespace python_bindings {

namespace {

using basic_types::PartyId;
using basic_types::ProgramBindings;

// An empty reference returned here stands for a Python exception that the failing helper has set,
// so each step must be tested before the next one runs.
OwnedRef construct(PyObject* type, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("ProgramBindings", args, kwargs, {"program_id"});
  if (!a) return {};
  auto program_id = extract_str((*a)[0], "program_id");
  if (!program_id) return {};
  return wrap<ProgramBindings>(type, ProgramBindings(std::move(*program_id)));
}

// The interpreter calls this from C, which cannot carry a C++ exception. Since the function is
// noexcept, one that got past `guarded` would end the process.
PyObject* new_bindings(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct(reinterpret_cast<PyObject*>(type), args, kwargs); });
}

// Reads (name, id) and parses the id; nothing changes unless both are good.
std::optional<std::pair<std::string, PartyId>> name_and_party(const char* function, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>(function, args, kwargs, {"name", "id"});
  if (!a) return std::nullopt;
  auto name = extract_str((*a)[0], "name");
  if (!name) return std::nullopt;
  auto id = extract_str((*a)[1], "id");
  if (!id) return std::nullopt;
  // Parsed last: a call with a wrong kind of argument fails on the kind before the text of the id
  // is looked at.
  auto party = into_py_with_context(map_value_error(PartyId::from_base58(*id)), "parsing party id");
  if (!party) return std::nullopt;
  return std::pair{std::move(*name), std::move(*party)};
}

OwnedRef add_input_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto binding = name_and_party("add_input_party", args, kwargs);
  if (!binding) return {};
  payload<ProgramBindings>(self).add_input_party(std::move(binding->first), std::move(binding->second));
  // A method must hand the interpreter a reference of its own, even to None, so None too is
  // returned through the owning wrapper.
  return OwnedRef::borrow(Py_None);
}

OwnedRef add_output_party(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto binding = name_and_party("add_output_party", args, kwargs);
  if (!binding) return {};
  payload<ProgramBindings>(self).add_output_party(std::move(binding->first), std::move(binding->second));
  return OwnedRef::borrow(Py_None);
}

constexpr int kProgramMethod = METH_VARARGS | METH_KEYWORDS;

// The built type keeps pointers to these entries, so the table has static storage; the all-null
// entry marks its end. In each text, the part before `--` is what Python shows as the signature.
PyMethodDef program_bindings_methods[] = {
    {"add_input_party", as_cfunction(&entry_kw<&add_input_party>), kProgramMethod,
     "add_input_party($self, name, id)\n--\n\nBind an input party with a name to a specific program.\n\n"
     "Arguments\n---------\nname: str\n    The logical name of the input party in the Ludra program.\n"
     "id: str\n    The party identifier.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    bindings.add_input_party('Party1', client.party_id)\n"},
    {"add_output_party", as_cfunction(&entry_kw<&add_output_party>), kProgramMethod,
     "add_output_party($self, name, id)\n--\n\nBind an output party with a name to a specific program.\n\n"
     "Arguments\n---------\nname: str\n    The name of the output party in the Ludra program.\n"
     "id: str\n    The party identifier.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    bindings.add_output_party('Party1', client.party_id)\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc =
    "ProgramBindings(program_id)\n--\n\n"
    "This is a :py:class:`ProgramBindings` class that binds the compute parties of a program to explicit\n"
    "party ids, such as the one :py:attr:`TavrixClient.party_id` returns. Bindings must be set to use\n"
    "secrets in programs. This class is used by :py:meth:`TavrixClient.compute`.\n\n"
    "Arguments\n---------\nprogram_id: str\n    The identifier of the program to bind to.\n\n"
    "Returns\n-------\nProgramBindings\n    A ProgramBindings instance.\n\n"
    "Example\n-------\n\n.. code-block:: py3\n\n"
    "    bindings = ProgramBindings(f'{client.user_id}/my_program')\n"
    "    bindings.add_input_party('Party1', client.party_id)\n"
    "    bindings.add_output_party('Party1', client.party_id)\n"
    "    await client.compute(cluster_id, bindings, store_ids, secrets, receipt)\n";

OwnedRef make_program_bindings_type() {
  // In a CPython type name the part before the last dot gives `__module__` and the rest the class
  // name.
  return builder_for<ProgramBindings>("builtins.ProgramBindings", kDoc)
      .methods(program_bindings_methods)
      .constructor(&new_bindings)
      .build();
}

PyObject* program_bindings_type_object = nullptr;

}  // namespace

PyObject* program_bindings_type() {
  return singleton_type(program_bindings_type_object, &make_program_bindings_type);
}

// The caller gets its own copy, which `compute` moves into its coroutine while the Python object
// keeps its value and can be used again.
std::optional<basic_types::ProgramBindings> to_program_bindings(PyObject* value, const char* name) {
  PyObject* type = program_bindings_type();
  if (!type) return std::nullopt;
  auto* p = payload_if<ProgramBindings>(value, type);
  if (!p) {
    raise_wrong_kind(name, "ProgramBindings", value);
    return std::nullopt;
  }
  return *p;
}

}  // namespace python_bindings
