/*
 * Lets Python build, extend and query the permission set attached to stored values. A program
 * starts from default_for_user, adds users in place with the add methods and asks about single
 * users with the is_ methods. Each add method converts its whole argument into C++ sets or maps
 * before it touches the object, so bad input leaves the permissions as they were. Other C++ code
 * creates the Python object with wrap_permissions and takes a copy out of it with to_permissions.
 */
#include <string>
#include <utility>
#include <vector>

#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/classes.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/permissions.h"

namespace python_bindings {

namespace {

using vzk_runtime::Permissions;
using vzk_runtime::UserId;

// Py_True and Py_False are shared objects to which this code owns no reference, so they are
// borrowed. Using steal would give away a count that belongs to someone else.
OwnedRef to_bool(bool b) { return OwnedRef::borrow(b ? Py_True : Py_False); }

// Registered as a static method, so the first parameter carries no instance and is left unnamed.
// The result is a new object, and existing Permissions objects are not reset by it.
OwnedRef default_for_user(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("default_for_user", args, kwargs, {"user_id"});
  if (!a) return {};
  auto user = extract_str((*a)[0], "user_id");
  if (!user) return {};
  return wrap_permissions(Permissions::default_for_user(UserId(std::move(*user))));
}

// The three set-adding methods: all elements are read before anything changes.
template <class Entry, auto Add>
OwnedRef add_users(PyObject* self, PyObject* args, PyObject* kwargs, const char* function, const char* name) {
  // `name` is both the accepted keyword and the label for errors about the set or its elements.
  auto a = arguments<1>(function, args, kwargs, {name});
  if (!a) return {};
  auto users = extract_str_set((*a)[0], name);
  if (!users) return {};
  // Being a set, it keeps one of any entries that compare equal after conversion. An empty input
  // set gives an empty `entries` and the call still succeeds.
  std::unordered_set<Entry> entries;
  for (auto& u : *users) entries.insert(Entry::from_text(std::move(u)));
  // This is a reference to the value inside the Python object, so the change is seen through every
  // Python name bound to that object.
  Permissions& p = payload<Permissions>(self);
  // The add method is called on a moved-from expression and hands back the extended set, so the
  // result has to be assigned to `p`. Without the assignment the object could be left emptied by
  // the move.
  p = (std::move(p).*Add)(entries);
  return OwnedRef::borrow(Py_None);
}

// The entry type and the member function must belong together, since the template passes a set of
// exactly that entry type to the function. The two strings must match the method table and the
// documented keyword.
OwnedRef add_retrieve(PyObject* self, PyObject* args, PyObject* kwargs) {
  return add_users<vzk_runtime::RetrievePermission, &Permissions::add_retrieve_permissions>(
      self, args, kwargs, "add_retrieve_permissions", "retrieve");
}
OwnedRef add_update(PyObject* self, PyObject* args, PyObject* kwargs) {
  return add_users<vzk_runtime::UpdatePermission, &Permissions::add_update_permissions>(
      self, args, kwargs, "add_update_permissions", "update");
}
OwnedRef add_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
  return add_users<vzk_runtime::DeletePermission, &Permissions::add_delete_permissions>(
      self, args, kwargs, "add_delete_permissions", "delete");
}

// Needs its own function because the input is a dict and each user carries a set of programs. For
// example, {"u1": {"p1", "p2"}} becomes one map entry for u1 with two programs, and {"u1": set()}
// becomes an entry for u1 with none.
OwnedRef add_compute(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("add_compute_permissions", args, kwargs, {"compute"});
  if (!a) return {};
  PyObject* compute = (*a)[0];
  constexpr const char* kExpected = "dict of str to set of str";
  Permissions::ComputeMap entries;
  // The callback returns false to stop the walk, and `walked` is then false as well. The entries
  // gathered up to that point sit in a local map and are thrown away, so a bad fifth entry does
  // not leave the first four granted.
  const bool walked = walk_dict(compute, "compute", kExpected, [&](PyObject* key, PyObject* value) {
    // PyAnySet_Check accepts both set and frozenset, but a list of program ids is refused. The
    // error is about the whole `compute` argument, so it states the expected shape of the dict and
    // not which entry was wrong.
    if (!PyUnicode_Check(key) || !PyAnySet_Check(value)) {
      raise_wrong_kind("compute", kExpected, compute);
      return false;
    }
    auto user = extract_str(key, "compute");
    if (!user) return false;
    auto programs = extract_str_set(value, "compute");
    if (!programs) return false;
    vzk_runtime::ComputePermission permission;
    permission.programs.insert(programs->begin(), programs->end());
    // This assigns and does not merge: if two keys gave the same UserId, the programs of the later
    // one would replace those of the earlier one.
    entries[UserId(std::move(*user))] = std::move(permission);
    return true;
  });
  if (!walked) return {};
  Permissions& p = payload<Permissions>(self);
  // As in add_users, the result must be stored back, because the call works on the moved value.
  // The map is moved in too, so `entries` is not to be used after this.
  p = std::move(p).add_compute_permissions(std::move(entries));
  return OwnedRef::borrow(Py_None);
}

// Common body of the queries that take just a user id. The member function is chosen at compile
// time and is const, so asking does not change the permissions.
template <bool (Permissions::*Query)(const UserId&) const>
OwnedRef query_user(PyObject* self, PyObject* args, PyObject* kwargs, const char* function) {
  auto a = arguments<1>(function, args, kwargs, {"user_id"});
  if (!a) return {};
  auto user = extract_str((*a)[0], "user_id");
  if (!user) return {};
  return to_bool((payload<Permissions>(self).*Query)(UserId(std::move(*user))));
}

// Short parameter names stand for self, args and kwargs. Each of these functions binds one query
// to the name used in the parser's messages.
OwnedRef is_retrieve(PyObject* s, PyObject* a, PyObject* k) {
  return query_user<&Permissions::is_retrieve_allowed>(s, a, k, "is_retrieve_allowed");
}
OwnedRef is_update(PyObject* s, PyObject* a, PyObject* k) {
  return query_user<&Permissions::is_update_allowed>(s, a, k, "is_update_allowed");
}
OwnedRef is_delete(PyObject* s, PyObject* a, PyObject* k) {
  return query_user<&Permissions::is_delete_allowed>(s, a, k, "is_delete_allowed");
}
// Differs from is_retrieve in what is being accessed: this asks about reading the permissions
// themselves, and the other about retrieving what they protect. The same split holds between
// is_update_permissions and is_update.
OwnedRef is_retrieve_permissions(PyObject* s, PyObject* a, PyObject* k) {
  return query_user<&Permissions::is_retrieve_permissions_allowed>(s, a, k, "is_retrieve_permissions_allowed");
}
OwnedRef is_update_permissions(PyObject* s, PyObject* a, PyObject* k) {
  return query_user<&Permissions::is_update_permissions_allowed>(s, a, k, "is_update_permissions_allowed");
}

// Separate from query_user because the answer depends on a user and one program together.
// `program` is passed on as plain text, while the user id is first turned into a UserId.
OwnedRef is_compute(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("is_compute_allowed", args, kwargs, {"user_id", "program"});
  if (!a) return {};
  auto user = extract_str((*a)[0], "user_id");
  if (!user) return {};
  auto program = extract_str((*a)[1], "program");
  if (!program) return {};
  return to_bool(payload<Permissions>(self).is_compute_allowed(UserId(std::move(*user)), *program));
}

// Without a class or static flag, a method gets the instance as `self`, which CPython has checked
// to be of this type; the payload lookups above depend on that. default_for_user adds METH_STATIC
// to it in the table.
constexpr int kPermissionsMethod = METH_VARARGS | METH_KEYWORDS;

// `code` must be a string literal, since it is joined to its neighbours at compile time. The macro
// starts by ending the previous line and indents the code by four spaces, as a reStructuredText
// code block requires, so it suits one line of code.
#define EXAMPLE(code) "\n\nExample\n-------\n\n.. code-block:: py3\n\n    " code "\n"

// The signatures start with $self for instance methods, which CPython hides when it shows them,
// while the static default_for_user has none. The null entry ends the table.
PyMethodDef permissions_methods[] = {
    {"default_for_user", as_cfunction(&entry_kw<&default_for_user>), kPermissionsMethod | METH_STATIC,
     "default_for_user(user_id)\n--\n\nReturns the default permission set for the given user ID.\n\n"
     "Use it to start again when permissions granted before are to be cleared or revoked.\n\n"
     "Arguments\n---------\nuser_id: str\n    The owner.\n\nReturns\n-------\nPermissions"
     EXAMPLE("permissions = Permissions.default_for_user(client.user_id)")},
    {"add_retrieve_permissions", as_cfunction(&entry_kw<&add_retrieve>), kPermissionsMethod,
     "add_retrieve_permissions($self, retrieve)\n--\n\n"
     "Adds retrieve permissions to the instance for the given set of user IDs.\n\n"
     "Arguments\n---------\nretrieve: set of str\n    The user ids to add."
     EXAMPLE("permissions.add_retrieve_permissions({user_id})")},
    {"add_update_permissions", as_cfunction(&entry_kw<&add_update>), kPermissionsMethod,
     "add_update_permissions($self, update)\n--\n\n"
     "Adds update permissions to the instance for the given set of user IDs.\n\n"
     "Arguments\n---------\nupdate: set of str\n    The user ids to add."
     EXAMPLE("permissions.add_update_permissions({user_id})")},
    {"add_delete_permissions", as_cfunction(&entry_kw<&add_delete>), kPermissionsMethod,
     "add_delete_permissions($self, delete)\n--\n\n"
     "Adds delete permissions to the instance for the given set of user IDs.\n\n"
     "Arguments\n---------\ndelete: set of str\n    The user ids to add."
     EXAMPLE("permissions.add_delete_permissions({user_id})")},
    {"add_compute_permissions", as_cfunction(&entry_kw<&add_compute>), kPermissionsMethod,
     "add_compute_permissions($self, compute)\n--\n\n"
     "Adds compute permissions to the instance for the given user IDs and programs.\n\n"
     "Arguments\n---------\ncompute: dict of str to set of str\n    Per user id, the program ids allowed."
     EXAMPLE("permissions.add_compute_permissions({user_id: {program_id}})")},
    {"is_retrieve_allowed", as_cfunction(&entry_kw<&is_retrieve>), kPermissionsMethod,
     "is_retrieve_allowed($self, user_id)\n--\n\nReturns true if user has retrieve permissions.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_retrieve_allowed(user_id)")},
    {"is_update_allowed", as_cfunction(&entry_kw<&is_update>), kPermissionsMethod,
     "is_update_allowed($self, user_id)\n--\n\nReturns true if user has update permissions.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_update_allowed(user_id)")},
    {"is_delete_allowed", as_cfunction(&entry_kw<&is_delete>), kPermissionsMethod,
     "is_delete_allowed($self, user_id)\n--\n\nReturns true if user has delete permissions.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_delete_allowed(user_id)")},
    {"is_compute_allowed", as_cfunction(&entry_kw<&is_compute>), kPermissionsMethod,
     "is_compute_allowed($self, user_id, program)\n--\n\n"
     "Returns true if user has compute permissions for every single program.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_compute_allowed(user_id, program_id)")},
    {"is_retrieve_permissions_allowed", as_cfunction(&entry_kw<&is_retrieve_permissions>), kPermissionsMethod,
     "is_retrieve_permissions_allowed($self, user_id)\n--\n\nChecks if user is allowed to retrieve the permissions.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_retrieve_permissions_allowed(user_id)")},
    {"is_update_permissions_allowed", as_cfunction(&entry_kw<&is_update_permissions>), kPermissionsMethod,
     "is_update_permissions_allowed($self, user_id)\n--\n\nChecks if user is allowed to update the permissions.\n\n"
     "Returns\n-------\nbool" EXAMPLE("permissions.is_update_permissions_allowed(user_id)")},
    {nullptr, nullptr, 0, nullptr},
};

#undef EXAMPLE

constexpr const char* kPermissionsDoc =
    "This is a :py:class:`Permissions` class used to manage permissions of stored secrets and compute.\n"
    "Permissions need to be set to allow users other than the secret's creator to use the secret.\n\n"
    "This class is used by :py:meth:`TavrixClient.store_values` and "
    ":py:meth:`TavrixClient.update_permissions`.\n\n"
    "The default instance is obtained with :py:meth:`default_for_user`.\n";

// No constructor is given to the builder, so default_for_user is how Python code obtains its first
// instance.
OwnedRef make_permissions_type() {
  return builder_for<Permissions>("builtins.Permissions", kPermissionsDoc).methods(permissions_methods).build();
}

// Null until permissions_type() has filled it. The functions below go through that accessor and
// test its result.
PyObject* permissions_type_object = nullptr;

}  // namespace

PyObject* permissions_type() { return singleton_type(permissions_type_object, &make_permissions_type); }

// Used by default_for_user above as well as by other C++ code, so both kinds of object have the
// same type and pass the check in to_permissions.
OwnedRef wrap_permissions(vzk_runtime::Permissions permissions) {
  PyObject* type = permissions_type();
  if (!type) return {};
  return wrap<Permissions>(type, std::move(permissions));
}

// An empty result means either that the type object could not be had or that `value` is of another
// class; the wrong-kind error naming `name` is raised in the second case only.
std::optional<vzk_runtime::Permissions> to_permissions(PyObject* value, const char* name) {
  PyObject* type = permissions_type();
  if (!type) return std::nullopt;
  auto* p = payload_if<Permissions>(value, type);
  if (!p) {
    raise_wrong_kind(name, "Permissions", value);
    return std::nullopt;
  }
  // The caller gets its own copy, so later add calls on the Python object do not alter permissions
  // that were already taken for a request.
  return *p;
}

}  // namespace python_bindings
