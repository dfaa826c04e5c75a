#pragma once

// The bridge from tasks to Python awaitables. A method checks and copies its arguments, builds a
// body from C++ copies only, and hands it to `future_into_py`: the body starts at once on the
// bridge runtime and its outcome reaches a future of the caller's running event loop.

#include <functional>
#include <string>

#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/owned_ref.h"

namespace python_bindings {

// Makes a body's Python value. Runs on the loop's thread with the interpreter lock held; null
// with a Python error set makes that error the awaitable's exception.
using PyValue = std::move_only_function<OwnedRef()>;
// What a body ends in. A C++ exception escaping the body is a fault, raised as `BodyFault`.
using BodyOutcome = platform::Result<PyValue, PendingError>;
using Body = platform::Awaitable<BodyOutcome>;

PyValue py_none();
PyValue py_str(std::string text);

// The awaitable of `body`, a future of the calling thread's running event loop; null with a
// Python error set, in which case the body was dropped without having run. Needs the lock.
OwnedRef future_into_py(Body body);

// The failure to start the module runtime's threads.
struct RuntimeStartError {
  int code = 0;
  std::string text;
  // Sets the OSError (or its subclass for `code`); gives null for the caller.
  OwnedRef raise() const;
};

// The runtime that hosts every client's actors, created on the first successful call; a failed
// creation is tried again by the next call. Enter it with `enter()` while building a client.
platform::Result<platform::Runtime*, RuntimeStartError> module_runtime();

// Whether this process is a child forked after the module's runtimes were built: their threads
// did not follow it there, so nothing in it can run on them and locks they held stay held.
bool runtimes_lost_in_fork();
// In such a child, sets the RuntimeError that says so and gives true; false elsewhere.
bool refuse_in_forked_child();

// The runtimes as built so far, null before; for the module's own tests.
platform::Runtime* built_module_runtime();
platform::Runtime* built_bridge_runtime();

// Registers, with `atexit`, the hook that stops bridge workers from touching the interpreter once
// it starts finalising. False with a Python error set on failure.
bool register_exit_guard();

}  // namespace python_bindings
