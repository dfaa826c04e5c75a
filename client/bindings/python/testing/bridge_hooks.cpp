// The awaitable bridge's part of `_testing`: bodies that need no network, counters of the bodies
// and the runtimes' thread counts.

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/runtime.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/bridge.h"
#include "bridge_hooks.h"

namespace python_bindings {

namespace {

// Atomic because a body may run on a runtime's thread while Python reads the numbers from another.
// They are never reset, so compare readings taken before and after an action.
std::atomic<long> bodies_started{0};
std::atomic<long> bodies_alive{0};
// Raised as the last step before a body returns or throws, so a body that fails on schedule still
// counts. One dropped during its delay adds 1 to started and 0 to finished, and alive returns to
// its former value.
std::atomic<long> bodies_finished{0};

// Counts a body from its first step until its frame is gone, whether it ended or was dropped.
struct Live {
  Live() {
    ++bodies_started;
    ++bodies_alive;
  }
  ~Live() { --bodies_alive; }
  // A copy would lower bodies_alive a second time without having raised it.
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
};

std::optional<std::chrono::microseconds> extract_seconds(PyObject* value, const char* name) {
  const double seconds = PyFloat_AsDouble(value);
  // -1.0 is both the error signal of PyFloat_AsDouble and a legal float, so the pending exception
  // decides. A genuine -1.0 goes on and is refused by the range check.
  if (seconds == -1.0 && PyErr_Occurred()) return std::nullopt;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The upper bound also keeps the product below within long long.
  if (!(seconds >= 0.0 && seconds < 3600.0)) {
    PyErr_Format(PyExc_ValueError, "argument '%s': expected seconds in [0, 3600)", name);
    return std::nullopt;
  }
  // Fractions of a microsecond are cut off: 0.25 becomes 250000, and 0.0000005 becomes 0.
  return std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

std::optional<ExceptionClass> extract_class(PyObject* value) {
  // The stated size must match the number of entries. Too small a size does not compile, while too
  // large a size would add entries with an empty name that an empty string would match.
  static constexpr std::array<std::pair<std::string_view, ExceptionClass>, 11> kNames = {{
      {"AuthenticationError", ExceptionClass::AuthenticationError},
      {"DealerError", ExceptionClass::DealerError},
      {"ComputeError", ExceptionClass::ComputeError},
      {"ProgramError", ExceptionClass::ProgramError},
      {"TimeoutError", ExceptionClass::TimeoutError},
      {"PermissionError", ExceptionClass::PermissionError},
      {"PaymentError", ExceptionClass::PaymentError},
      {"ResultError", ExceptionClass::ResultError},
      {"TransportError", ExceptionClass::TransportError},
      {"ValueError", ExceptionClass::ValueError},
      {"RuntimeError", ExceptionClass::RuntimeError},
  }};
  auto name = extract_str(value, "type");
  if (!name) return std::nullopt;
  for (const auto& [n, c] : kNames) {
    if (n == *name) return c;
  }
  // A distinct error type, so a misspelled class name is not mistaken for the ValueError a test
  // may have asked for.
  PyErr_SetString(PyExc_LookupError, "no such exception class");
  return std::nullopt;
}

// Finishes without suspending, which covers the case of a body that is done as soon as it runs.
Body noop_body() {
  Live live;
  ++bodies_finished;
  co_return py_none();
}

// Parameters are taken by value because the coroutine frame then owns them; a reference could
// dangle once the caller has returned during the sleep.
Body sleep_then_body(std::chrono::microseconds delay, std::string value) {
  Live live;
  co_await platform::sleep_for(delay);
  ++bodies_finished;
  co_return py_str(std::move(value));
}

// Fails through the returned error value. throw_after_body covers the other route, an exception
// leaving the coroutine.
Body raise_after_body(std::chrono::microseconds delay, PendingError error) {
  Live live;
  co_await platform::sleep_for(delay);
  ++bodies_finished;
  co_return std::unexpected(std::move(error));
}

Body throw_after_body(std::chrono::microseconds delay, std::optional<std::string> text) {
  Live live;
  co_await platform::sleep_for(delay);
  ++bodies_finished;
  // An int does not derive from std::exception, so a handler for that class misses it and just a
  // catch-all handler can take it.
  if (!text) throw 42;  // carries no text
  throw std::runtime_error(*text);
}

Body failing_conversion_body(std::string message) {
  Live live;
  ++bodies_finished;
  // The body itself ends successfully here; the error appears when this function is called to
  // build the Python object. It owns its message, so it does not depend on the coroutine's frame.
  co_return PyValue([message = std::move(message)]() -> OwnedRef {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return {};
  });
}

Body pair_body(std::string first, std::string second) {
  Live live;
  ++bodies_finished;
  // Both strings are moved into the function, which can then build the tuple after the coroutine's
  // locals are gone.
  co_return PyValue([first = std::move(first), second = std::move(second)] {
    return OwnedRef::steal(Py_BuildValue("(ss)", first.c_str(), second.c_str()));
  });
}

OwnedRef noop(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("noop", args, kwargs, {})) return {};
  return future_into_py(noop_body());
}

// sleep_then(seconds, value): the awaitable of `value` (a str), after `seconds`.
OwnedRef sleep_then(PyObject*, PyObject* args, PyObject* kwargs) {
  // Arguments are read in full before the body is created. A bad one therefore raises from the
  // call itself and not from the awaitable, and no counter moves.
  auto a = arguments<2>("sleep_then", args, kwargs, {"seconds", "value"});
  if (!a) return {};
  auto delay = extract_seconds((*a)[0], "seconds");
  if (!delay) return {};
  auto value = extract_str((*a)[1], "value");
  if (!value) return {};
  return future_into_py(sleep_then_body(*delay, std::move(*value)));
}

// raise_after(seconds, type, message): the awaitable raises the module's `type` with `message`.
OwnedRef raise_after(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<3>("raise_after", args, kwargs, {"seconds", "type", "message"});
  if (!a) return {};
  auto delay = extract_seconds((*a)[0], "seconds");
  if (!delay) return {};
  auto type = extract_class((*a)[1]);
  if (!type) return {};
  auto message = extract_str((*a)[2], "message");
  if (!message) return {};
  return future_into_py(raise_after_body(*delay, PendingError{*type, std::move(*message)}));
}

// throw_after(seconds, text): the body throws a C++ exception with `text`, or one without any
// text when `text` is None.
OwnedRef throw_after(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("throw_after", args, kwargs, {"seconds", "text"});
  if (!a) return {};
  auto delay = extract_seconds((*a)[0], "seconds");
  if (!delay) return {};
  // Stays empty for None, which selects the throw without text. Inside the branch below, an empty
  // optional means instead that extract_str failed, so it has to be checked there.
  std::optional<std::string> text;
  if ((*a)[1] != Py_None) {
    text = extract_str((*a)[1], "text");
    if (!text) return {};
  }
  return future_into_py(throw_after_body(*delay, std::move(text)));
}

// pair(first, second): the awaitable of the tuple (first, second).
OwnedRef pair(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("pair", args, kwargs, {"first", "second"});
  if (!a) return {};
  auto first = extract_str((*a)[0], "first");
  if (!first) return {};
  auto second = extract_str((*a)[1], "second");
  if (!second) return {};
  return future_into_py(pair_body(std::move(*first), std::move(*second)));
}

// failing_conversion(message): the body succeeds but its value cannot become a Python object:
// building it raises OverflowError(message).
OwnedRef failing_conversion(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("failing_conversion", args, kwargs, {"message"});
  if (!a) return {};
  auto message = extract_str((*a)[0], "message");
  if (!message) return {};
  return future_into_py(failing_conversion_body(std::move(*message)));
}

// {"started", "alive", "finished"}: bodies that began, whose frames still exist, that ran to
// their end.
OwnedRef counters(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("counters", args, kwargs, {})) return {};
  // The three values are loaded one after another, not as one snapshot, so bodies running at that
  // moment can make them disagree slightly.
  return OwnedRef::steal(Py_BuildValue("{s:l,s:l,s:l}", "started", bodies_started.load(), "alive",
                                       bodies_alive.load(), "finished", bodies_finished.load()));
}

OwnedRef thread_count(platform::Runtime* rt) {
  // A null pointer stands for a runtime that has not been built and maps to None, which keeps it
  // distinct from a failure, reported by an empty OwnedRef.
  if (!rt) return OwnedRef::borrow(Py_None);
  return OwnedRef::steal(PyLong_FromSize_t(rt->threads()));
}

// (module runtime threads, bridge runtime threads), None for a runtime not built yet.
OwnedRef runtime_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("runtime_threads", args, kwargs, {})) return {};
  // Uses the built_ accessors and their null result, whereas enter_module_runtime calls
  // module_runtime, which makes sure the runtime exists.
  OwnedRef module = thread_count(built_module_runtime());
  OwnedRef bridge = thread_count(built_bridge_runtime());
  if (!module || !bridge) return {};
  // PyTuple_Pack takes its own references, so module and bridge still release theirs on return.
  return OwnedRef::steal(PyTuple_Pack(2, module.get(), bridge.get()));
}

// What a client's constructor does first: makes sure the module runtime exists.
OwnedRef enter_module_runtime(PyObject*, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("enter_module_runtime", args, kwargs, {})) return {};
  auto rt = module_runtime();
  if (!rt) return rt.error().raise();
  // The guard lasts until this function returns, so the runtime is entered for that short time and
  // left again before Python continues.
  auto guard = (*rt)->enter();
  return OwnedRef::borrow(Py_None);
}

// Matches the thread starter's signature but never returns a thread. EAGAIN in a system_error is
// what std::thread itself throws when the system has no resources for another thread.
std::thread refuse_thread(std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); }

// fail_thread_starts(flag): while set, no runtime can start a worker thread.
OwnedRef fail_thread_starts(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("fail_thread_starts", args, kwargs, {"flag"});
  if (!a) return {};
  // Accepts any object with a truth value. Working out the truth value can run Python code that
  // raises, which is reported as -1.
  const int flag = PyObject_IsTrue((*a)[0]);
  if (flag < 0) return {};
  // The replacement stays in force after this call returns, so a test that sets the flag has to
  // call again with a false value, which passes nullptr.
  platform::detail::exchange_thread_starter(flag ? &refuse_thread : nullptr);
  return OwnedRef::borrow(Py_None);
}

// Without METH_CLASS these are plain module functions; their first argument is the module, which
// the functions above leave unnamed.
constexpr int kBridgeFunction = METH_VARARGS | METH_KEYWORDS;

// Function objects keep pointing at these entries, so the table must outlive the module. The name
// here and the one given to arguments in each function are separate strings and should be changed
// together.
PyMethodDef bridge_functions[] = {
    {"noop", as_cfunction(&entry_kw<&noop>), kBridgeFunction, nullptr},
    {"sleep_then", as_cfunction(&entry_kw<&sleep_then>), kBridgeFunction, nullptr},
    {"raise_after", as_cfunction(&entry_kw<&raise_after>), kBridgeFunction, nullptr},
    {"throw_after", as_cfunction(&entry_kw<&throw_after>), kBridgeFunction, nullptr},
    {"pair", as_cfunction(&entry_kw<&pair>), kBridgeFunction, nullptr},
    {"failing_conversion", as_cfunction(&entry_kw<&failing_conversion>), kBridgeFunction, nullptr},
    {"counters", as_cfunction(&entry_kw<&counters>), kBridgeFunction, nullptr},
    {"runtime_threads", as_cfunction(&entry_kw<&runtime_threads>), kBridgeFunction, nullptr},
    {"enter_module_runtime", as_cfunction(&entry_kw<&enter_module_runtime>), kBridgeFunction, nullptr},
    {"fail_thread_starts", as_cfunction(&entry_kw<&fail_thread_starts>), kBridgeFunction, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns false when Python could not add the functions; the exception is then set, and the caller
// should pass the failure on.
bool add_bridge_hooks(PyObject* testing) { return PyModule_AddFunctions(testing, bridge_functions) == 0; }

}  // namespace python_bindings
