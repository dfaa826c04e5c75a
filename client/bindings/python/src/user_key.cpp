/*
 * Puts user key pairs in Python's hands as the UserKey class and gives other C++ code a way to get
 * the pair back out of a Python object. The class methods check their arguments, obtain a
 * PublicPrivateKey and pass it to wrap_key, which makes an instance of the class that was called.
 * A failing step returns an empty OwnedRef at once, so later steps can dereference their inputs.
 * The type object lives in one file-level slot that user_key_type and user_key_of share.
 */
#include <cstdint>
#include <span>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/classes.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/user_key.h"

namespace python_bindings {

namespace {

using user_keypair::PublicPrivateKey;

// Takes the key by value and moves it on, so the callers hand over their pair instead of keeping a
// second one.
OwnedRef wrap_key(PyObject* cls, PublicPrivateKey key) { return wrap<PublicPrivateKey>(cls, std::move(key)); }

OwnedRef generate(PyObject* cls, PyObject* args, PyObject* kwargs) {
  // With no parameters to read, the result serves just as a check that the caller passed nothing.
  if (!arguments<0>("generate", args, kwargs, {})) return {};
  return wrap_key(cls, PublicPrivateKey::generate());
}

OwnedRef from_file(PyObject* cls, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("from_file", args, kwargs, {"path"});
  if (!a) return {};
  auto path = extract_str((*a)[0], "path");
  if (!path) return {};
  // The loader's result is turned into either a key or an empty value; the text names the
  // operation for the error. The empty case must be tested before the key is dereferenced below.
  auto key = into_py_with_context(PublicPrivateKey::load_from_file(*path), "loading user key from file");
  if (!key) return {};
  return wrap_key(cls, std::move(*key));
}

OwnedRef from_base58(PyObject* cls, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("from_base58", args, kwargs, {"contents"});
  if (!a) return {};
  auto text = extract_str((*a)[0], "contents");
  if (!text) return {};
  auto key = into_py_with_context(PublicPrivateKey::load_from_base58(*text), "loading user key from base58");
  if (!key) return {};
  return wrap_key(cls, std::move(*key));
}

OwnedRef from_seed(PyObject* cls, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("from_seed", args, kwargs, {"seed"});
  if (!a) return {};
  auto seed = extract_str((*a)[0], "seed");
  if (!seed) return {};
  // The span is a view of the characters held by seed and owns nothing, so seed has to stay alive
  // and unchanged until the key has been generated.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(seed->data()), seed->size());
  auto key = into_py_with_context(PublicPrivateKey::generate_from_seed(bytes), "generating user key from seed");
  if (!key) return {};
  return wrap_key(cls, std::move(*key));
}

// METH_CLASS makes Python pass the class instead of an instance as the first argument, which is
// how cls reaches wrap_key.
constexpr int kUserKeyClassMethod = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

// Python keeps pointers into this table, so it must have static lifetime, and the null entry marks
// its end. In the doc strings, the first line up to the "--" line is the signature that Python
// shows as __text_signature__; changing that layout turns it into ordinary text.
PyMethodDef user_key_methods[] = {
    {"generate", as_cfunction(&entry_kw<&generate>), kUserKeyClassMethod,
     "generate($cls)\n--\n\nGenerates a random public and private key.\n\n"
     "Returns\n-------\nUserKey\n    A new key pair.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    user_key = UserKey.generate()\n"},
    {"from_file", as_cfunction(&entry_kw<&from_file>), kUserKeyClassMethod,
     "from_file($cls, path)\n--\n\nLoads public and private key from a file.\n\n"
     "Arguments\n---------\npath: str\n    File holding the Base58 text of the key and nothing else.\n\n"
     "Returns\n-------\nUserKey\n    The key pair.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    user_key = UserKey.from_file('user.key')\n"},
    {"from_base58", as_cfunction(&entry_kw<&from_base58>), kUserKeyClassMethod,
     "from_base58($cls, contents)\n--\n\nLoads public and private key from base 58 encoded data.\n\n"
     "Arguments\n---------\ncontents: str\n    Base58 text of the 32-byte private key.\n\n"
     "Returns\n-------\nUserKey\n    The key pair.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    user_key = UserKey.from_base58(text)\n"},
    {"from_seed", as_cfunction(&entry_kw<&from_seed>), kUserKeyClassMethod,
     "from_seed($cls, seed)\n--\n\nGenerates a public and private key from a seed.\n\n"
     "Arguments\n---------\nseed: str\n    The seed; the same seed gives the same key.\n\n"
     "Returns\n-------\nUserKey\n    The key pair.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    user_key = UserKey.from_seed('my_seed')\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kUserKeyDoc =
    "This is a :py:class:`UserKey` class that contains the public and private keys for the user.\n"
    "This class is used by :py:class:`TavrixClient` class to initialize a client.\n\n"
    "This object's constructors can be used via the following class methods:\n\n"
    "1. From Base58 (:py:meth:`from_base58`);\n"
    "2. From a file (:py:meth:`from_file`);\n"
    "3. From scratch (:py:meth:`generate`);\n"
    "4. From seed (:py:meth:`from_seed`).\n";

OwnedRef make_user_key_type() {
  return builder_for<PublicPrivateKey>("builtins.UserKey", kUserKeyDoc).methods(user_key_methods).build();
}

// Slot for the type object, handed to singleton_type together with the function that builds it.
PyObject* user_key_type_object = nullptr;

}  // namespace

// May return null when the type cannot be obtained. The reference stays with the slot: user_key_of
// uses the result without releasing it, and other callers must not release it either.
PyObject* user_key_type() { return singleton_type(user_key_type_object, &make_user_key_type); }

// Null covers two outcomes: the type object could not be obtained, or payload_if found no key pair
// in value. The result is a plain pointer that owns nothing, so keep value alive while using it.
const user_keypair::PublicPrivateKey* user_key_of(PyObject* value) {
  PyObject* type = user_key_type();
  if (!type) return nullptr;
  return payload_if<user_keypair::PublicPrivateKey>(value, type);
}

}  // namespace python_bindings
