/*
 * Exposes the transport's private key and connection mode to Python as two classes, NodeKey and
 * ConnectionMode. A class method parses its arguments, turns a Python str into a C++ string where
 * it takes one, and wraps the resulting transport value in an object of the class it was called
 * on. C++ code goes the other way through node_key_of and connection_mode_of, which look for that
 * value inside a Python object. The way back needs the type objects, which sit in two file-wide
 * slots and are reached through accessors that can return null.
 */
#include "python_bindings/classes.h"
#include "python_bindings/node_key.h"

#include <string>
#include <utility>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/heap_type.h"

namespace python_bindings {

namespace {

using p2p_transport::ConnectionMode;
using p2p_transport::PrivateKey;

// Nothing is read or checked here: the transport does that when a client is built.
template <PrivateKey (*Make)(std::string)>
OwnedRef node_key_from(PyObject* cls, PyObject* args, PyObject* kwargs, const char* function, const char* name) {
  // The same `name` serves as the keyword accepted here and as the label given to extract_str, so
  // an error about the value names the argument as the caller wrote it.
  auto a = arguments<1>(function, args, kwargs, {name});
  if (!a) return {};
  auto text = extract_str((*a)[0], name);
  if (!text) return {};
  // The METH_CLASS flag makes `cls` the class the method was called on, so the new object gets its
  // type from the call and not from node_key_type().
  return wrap<PrivateKey>(cls, Make(std::move(*text)));
}

// entry_kw takes its target as a template argument and expects three parameters, so the Make
// function and the two names are bound in a small function for each class method.
OwnedRef node_from_file(PyObject* c, PyObject* a, PyObject* k) {
  return node_key_from<&PrivateKey::file>(c, a, k, "from_file", "path");
}
OwnedRef node_from_base58(PyObject* c, PyObject* a, PyObject* k) {
  return node_key_from<&PrivateKey::base58>(c, a, k, "from_base58", "contents");
}
OwnedRef node_from_seed(PyObject* c, PyObject* a, PyObject* k) {
  return node_key_from<&PrivateKey::seed>(c, a, k, "from_seed", "seed");
}

OwnedRef mode_direct(PyObject* cls, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("direct", args, kwargs, {"listen_address"});
  if (!a) return {};
  auto address = extract_str((*a)[0], "listen_address");
  if (!address) return {};
  return wrap<ConnectionMode>(cls, ConnectionMode::direct(std::move(*address)));
}

// The transport knows no relay mode: a relay client is a dialer.
OwnedRef mode_dialer(PyObject* cls, PyObject* args, PyObject* kwargs) {
  // METH_KEYWORDS lets a caller pass anything, so the arguments go through the parser even though
  // none are expected.
  if (!arguments<0>("dialer", args, kwargs, {})) return {};
  return wrap<ConnectionMode>(cls, ConnectionMode::dialer());
}
// Holds the same value as mode_dialer; only the function name given to the parser differs. Code
// that receives the payload cannot tell which of the two methods made it.
OwnedRef mode_relay(PyObject* cls, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("relay", args, kwargs, {})) return {};
  return wrap<ConnectionMode>(cls, ConnectionMode::dialer());
}

// METH_CLASS makes these methods callable without an instance, which they must be, as they are
// what creates the instances.
constexpr int kClassMethod = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

// CPython keeps pointers into a method table, so it needs static storage, and it stops reading at
// the null entry. The text before "--" in a docstring becomes the signature shown by inspect and
// help.
PyMethodDef node_key_methods[] = {
    {"from_file", as_cfunction(&entry_kw<&node_from_file>), kClassMethod,
     "from_file($cls, path)\n--\n\nLoads a file containing a private key.\n\n"
     "Arguments\n---------\npath: str\n    The key file.\n\nReturns\n-------\nNodeKey\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_file('node.key')\n"},
    {"from_base58", as_cfunction(&entry_kw<&node_from_base58>), kClassMethod,
     "from_base58($cls, contents)\n--\n\nDecodes a private key from a string encoded in Base58.\n\n"
     "Arguments\n---------\ncontents: str\n    The Base58 text of the key.\n\nReturns\n-------\nNodeKey\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_base58(text)\n"},
    {"from_seed", as_cfunction(&entry_kw<&node_from_seed>), kClassMethod,
     "from_seed($cls, seed)\n--\n\nGenerates a private key using a seed.\n\n"
     "Arguments\n---------\nseed: str\n    The seed.\n\nReturns\n-------\nNodeKey\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_seed('my_seed')\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef mode_methods[] = {
    {"direct", as_cfunction(&entry_kw<&mode_direct>), kClassMethod,
     "direct($cls, listen_address)\n--\n\n"
     "Specifies a socket address structure for a listening client connection.\n\n"
     "Arguments\n---------\nlisten_address: str\n    The address to listen on.\n\nReturns\n-------\nConnectionMode\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.direct('0.0.0.0:11337')\n"},
    {"relay", as_cfunction(&entry_kw<&mode_relay>), kClassMethod,
     "relay($cls)\n--\n\nSpecifies that the client connects to the Tavrix Network in relay mode.\n\n"
     "Incoming connections then reach the client through a relay node.\n\nReturns\n-------\nConnectionMode\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.relay()\n"},
    {"dialer", as_cfunction(&entry_kw<&mode_dialer>), kClassMethod,
     "dialer($cls)\n--\n\nSpecifies the client should connect in dialer mode.\n\n"
     "The client only makes outgoing connections and cannot receive results as an output party.\n\n"
     "Returns\n-------\nConnectionMode\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    ConnectionMode.dialer()\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No constructor is given to the builder: the class methods in the table are the way to get a key.
// The part of the type name after the dot, NodeKey, is what add_class reads back as __name__ to
// name the module attribute.
OwnedRef make_node_key() {
  return builder_for<PrivateKey>(
             "builtins.NodeKey",
             "This is a :py:class:`NodeKey` class that contains the private key from which the peer-to-peer\n"
             "layer forms the client's identity and addresses. It is consumed by :py:class:`TavrixClient`\n"
             "to initialize a client.\n\n"
             "This object's constructors can be used via the following class methods:\n\n"
             "1. From a file (:py:meth:`from_file`);\n"
             "2. From Base58 (:py:meth:`from_base58`);\n"
             "3. From a seed (:py:meth:`from_seed`).\n\n"
             "Example\n-------\n\n.. code-block:: py3\n\n    node_key = NodeKey.from_seed('my_seed')\n")
      .methods(node_key_methods)
      .build();
}

OwnedRef make_connection_mode() {
  return builder_for<ConnectionMode>(
             "builtins.ConnectionMode",
             "This is a :py:class:`ConnectionMode` class. It designates the connection mode used in a\n"
             "client constructor. The modes are:\n\n"
             "1. Dialer (:py:meth:`dialer`);\n"
             "2. Direct (:py:meth:`direct`);\n"
             "3. Relay (:py:meth:`relay`).\n")
      .methods(mode_methods)
      .build();
}

// Process-wide slots for the two type objects, null until the accessors below have filled them.
// Use them through the accessors, with the GIL held, since a direct read may find null.
PyObject* node_key_object = nullptr;
PyObject* connection_mode_object = nullptr;

}  // namespace

PyObject* node_key_type() { return singleton_type(node_key_object, &make_node_key); }
PyObject* connection_mode_type() { return singleton_type(connection_mode_object, &make_connection_mode); }

// The pointer leads into the Python object, so it is good only while the caller keeps `value`
// alive. Null has two causes, a type object that could not be had or a value of another class, and
// this function adds no message of its own to tell them apart.
const PrivateKey* node_key_of(PyObject* value) {
  PyObject* type = node_key_type();
  return type ? payload_if<PrivateKey>(value, type) : nullptr;
}

const ConnectionMode* connection_mode_of(PyObject* value) {
  PyObject* type = connection_mode_type();
  return type ? payload_if<ConnectionMode>(value, type) : nullptr;
}

}  // namespace python_bindings
