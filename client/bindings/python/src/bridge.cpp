#include "python_bindings/bridge.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "python_bindings/barrier.h"
#include "python_bindings/call_state.h"
#include "python_bindings/gil.h"

namespace python_bindings {

namespace {

using namespace std::chrono_literals;

// How long the exit hook waits for workers already delivering an outcome.
constexpr auto kExitWait = 1s;

// ---- runtimes

std::mutex module_runtime_mutex;
std::atomic<platform::Runtime*> module_runtime_cell{nullptr};
std::mutex bridge_runtime_mutex;
std::atomic<platform::Runtime*> bridge_runtime_cell{nullptr};

// Set in every child forked once a runtime exists: fork copies only the forking thread.
std::atomic<bool> forked_from_runtimes{false};

void mark_forked_child() { forked_from_runtimes.store(true, std::memory_order_relaxed); }

// Called as a runtime is built. A child forked before that builds runtimes of its own.
void watch_forks() {
  static const bool watching = [] { return pthread_atfork(nullptr, nullptr, &mark_forked_child) == 0; }();
  static_cast<void>(watching);  // without the handler a forked child's calls hang as before
}

// Both runtimes are leaked: actors and bodies may run on while the process exits.
platform::Runtime& bridge_runtime() {
  if (auto* rt = bridge_runtime_cell.load(std::memory_order_acquire)) return *rt;
  std::lock_guard lock(bridge_runtime_mutex);
  if (auto* rt = bridge_runtime_cell.load(std::memory_order_acquire)) return *rt;
  watch_forks();
  auto* rt = new platform::Runtime();  // a failure is a fault of the calling method
  bridge_runtime_cell.store(rt, std::memory_order_release);
  return *rt;
}

// ---- one call

struct Completion;
// Holds raw pointers: see Mailbox on items left when it goes.
using MailboxPtr = std::shared_ptr<Mailbox<Completion*>>;

// Shared by the done-callback, the completion and the call's task. The Python references are
// touched only with the interpreter lock held and are dropped, under it, once the call is over.
struct CallState {
  CallCore core;
  MailboxPtr mailbox;
  OwnedRef future;
  OwnedRef loop;
  OwnedRef context;

  void clear() {
    future = {};
    loop = {};
    context = {};
  }
};
using StatePtr = std::shared_ptr<CallState>;

struct Fault {
  std::string message;
};
using TaskOutcome = std::variant<BodyOutcome, Fault>;

PyObject* body_fault_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc("py_tavrix_client.BodyFault",
                                     "A fault inside the asynchronous part of a call: a bug, not a failure of the operation.",
                                     PyExc_Exception, nullptr);
  }
  return type;
}

Fault fault(std::string_view what) { return Fault{"awaitable body failed: " + std::string(what)}; }

// Hands a capsule's pointee to whoever made the capsule.
template <class T>
T* capsule_item(PyObject* capsule) {
  return static_cast<T*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

template <class T>
OwnedRef make_capsule(T* item, const char* name) {
  OwnedRef capsule = OwnedRef::steal(PyCapsule_New(item, name, [](PyObject* c) {
    delete static_cast<T*>(PyCapsule_GetPointer(c, PyCapsule_GetName(c)));
  }));
  if (!capsule) delete item;
  return capsule;
}

// The future's `cancelled()`: 1, 0, or -1 with a Python error set.
int is_cancelled(PyObject* future) {
  OwnedRef answer = OwnedRef::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!answer) return -1;
  return PyObject_IsTrue(answer.get());
}

// The exception a pending error stands for, as an instance.
OwnedRef exception_instance(PyObject* type, const std::string& message) {
  OwnedRef text = OwnedRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return {};
  return OwnedRef::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
}

// The raised Python exception as an instance, taken out of the error indicator.
OwnedRef take_raised() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return OwnedRef::steal(value);
}

// The exception the awaitable gets for a failed outcome, or null with a Python error set.
OwnedRef exception_of(TaskOutcome& outcome) {
  if (auto* f = std::get_if<Fault>(&outcome)) {
    PyObject* type = body_fault_type();
    if (!type) return {};
    return exception_instance(type, f->message);
  }
  const auto& error = std::get<BodyOutcome>(outcome).error();
  return exception_instance(exception_type(error.type), error.message);
}

// ---- completion on the loop's thread

struct Completion {
  StatePtr state;
  TaskOutcome outcome;
};

// The checked completion, on the loop's thread: nothing reaches a cancelled or finished awaitable.
OwnedRef complete(Completion& c) {
  CallState& state = *c.state;
  OwnedRef future = state.future;
  if (!future) return OwnedRef::borrow(Py_None);
  const int cancelled = is_cancelled(future.get());
  if (cancelled < 0) return {};
  if (cancelled) return OwnedRef::borrow(Py_None);

  OwnedRef value;
  OwnedRef exception;
  auto* body = std::get_if<BodyOutcome>(&c.outcome);
  if (body && body->has_value()) {
    value = (**body)();
    if (!value) exception = take_raised();
  } else {
    exception = exception_of(c.outcome);
  }
  if (!value && !exception) return {};
  if (value) return OwnedRef::steal(PyObject_CallMethod(future.get(), "set_result", "(O)", value.get()));
  return OwnedRef::steal(PyObject_CallMethod(future.get(), "set_exception", "(O)", exception.get()));
}

std::vector<std::unique_ptr<Completion>> owned(std::vector<Completion*> items) {
  std::vector<std::unique_ptr<Completion>> out;
  out.reserve(items.size());
  for (Completion* c : items) out.emplace_back(c);
  return out;
}

OwnedRef drain(PyObject* capsule) {
  auto* mailbox = capsule_item<MailboxPtr>(capsule);
  if (!mailbox) return {};
  // One awaitable's failure does not hold up the others.
  for (auto& c : owned((*mailbox)->take_all())) {
    bool done;
    try {
      done = static_cast<bool>(complete(*c));
    } catch (const std::exception& e) {
      raise_binding_fault(e.what());
      done = false;
    }
    if (!done) PyErr_Print();
  }
  return OwnedRef::borrow(Py_None);
}

PyMethodDef drain_def = {
    "complete", [](PyObject* self, PyObject*) -> PyObject* { return guarded([&] { return drain(self); }); },
    METH_NOARGS, nullptr};

constexpr const char* kMailboxName = "py_tavrix_client.mailbox";
constexpr const char* kMailboxAttribute = "_py_tavrix_client_mailbox";

// The loop's mailbox, kept as an attribute of the loop. A loop that takes no attributes gets a
// mailbox per call.
MailboxPtr mailbox_of(PyObject* loop) {
  OwnedRef held = OwnedRef::steal(PyObject_GetAttrString(loop, kMailboxAttribute));
  if (held && PyCapsule_IsValid(held.get(), kMailboxName)) return *capsule_item<MailboxPtr>(held.get());
  PyErr_Clear();
  auto mailbox = std::make_shared<Mailbox<Completion*>>();
  OwnedRef capsule = make_capsule(new MailboxPtr(mailbox), kMailboxName);
  if (!capsule || PyObject_SetAttrString(loop, kMailboxAttribute, capsule.get()) < 0) PyErr_Clear();
  return mailbox;
}

// ---- the done-callback: a cancelled awaitable drops its body at once

OwnedRef on_done(PyObject* capsule, PyObject* future) {
  auto* state = capsule_item<StatePtr>(capsule);
  if (!state) return {};
  const int cancelled = is_cancelled(future);
  if (cancelled < 0) PyErr_Print();
  if (cancelled > 0) (*state)->core.cancel();
  // The awaitable is done: nothing is delivered to it any more.
  (*state)->clear();
  return OwnedRef::borrow(Py_None);
}

PyMethodDef on_done_def = {
    "on_done", [](PyObject* self, PyObject* future) -> PyObject* { return guarded([&] { return on_done(self, future); }); },
    METH_O, nullptr};

// ---- worker side

// The interpreter lock for a bridge worker. The worker's thread state is made once and kept:
// making and freeing one per delivery maps and unmaps its frame stack, which costs every thread
// of the process a TLB flush.
class WorkerGil {
 public:
  WorkerGil() {
    thread_local bool kept = false;
    if (!kept) {
      static_cast<void>(PyGILState_Ensure());
      PyEval_SaveThread();
      kept = true;
    }
    state_ = PyGILState_Ensure();
  }
  ~WorkerGil() { PyGILState_Release(state_); }
  WorkerGil(const WorkerGil&) = delete;
  WorkerGil& operator=(const WorkerGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// On a bridge worker: posts the outcome to the loop's mailbox and, if it was idle, schedules its
// drain on the loop, or prints why it cannot.
void deliver(StatePtr state, TaskOutcome outcome) {
  Delivery delivery(DeliveryGate::process());
  if (!delivery.admitted()) {
    // The interpreter is finalising: its objects may not be touched, not even released.
    static_cast<void>(new StatePtr(std::move(state)));
    return;
  }
  auto& mailbox = *state->mailbox;
  if (!mailbox.post(new Completion{state, std::move(outcome)})) return;  // the pending drain takes it

  WorkerGil gil;
  // The loop and context of a waiting awaitable; this call's own may be gone if it is done.
  OwnedRef loop;
  OwnedRef context;
  std::vector<Completion*> unwanted;
  const bool waiting = mailbox.pick_or_take_all(
      [&](Completion* c) {
        if (!c->state->loop) return false;
        loop = c->state->loop;
        context = c->state->context;
        return true;
      },
      unwanted);
  if (!waiting) {
    static_cast<void>(owned(std::move(unwanted)));  // every awaitable posted here is done: free them
    return;
  }
  OwnedRef capsule = make_capsule(new MailboxPtr(state->mailbox), kMailboxName);
  OwnedRef function = capsule ? OwnedRef::steal(PyCFunction_New(&drain_def, capsule.get())) : OwnedRef();
  OwnedRef schedule_fn = function ? OwnedRef::steal(PyObject_GetAttrString(loop.get(), "call_soon_threadsafe")) : OwnedRef();
  OwnedRef args = schedule_fn ? OwnedRef::steal(PyTuple_Pack(1, function.get())) : OwnedRef();
  OwnedRef kwargs = args ? OwnedRef::steal(PyDict_New()) : OwnedRef();
  bool scheduled = kwargs && PyDict_SetItemString(kwargs.get(), "context", context.get()) == 0 &&
                   OwnedRef::steal(PyObject_Call(schedule_fn.get(), args.get(), kwargs.get()));
  if (!scheduled) {
    // For example a closed loop: the awaitables stay pending and the outcomes are lost.
    if (PyErr_Occurred()) PyErr_Print();
    for (auto& c : owned(mailbox.take_all())) c->state->clear();
  }
}

platform::Awaitable<TaskOutcome> run_body(Body body) {
  try {
    co_return TaskOutcome(co_await std::move(body));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    co_return fault(e.what());
  } catch (...) {
    co_return fault("unknown error");
  }
}

// One task per call: the body, then the delivery. Cancelling the task drops the body; once the
// body has its outcome the task runs to its end without another suspension, so a late cancel
// cannot cut a delivery in half.
platform::Awaitable<void> run_call(StatePtr state, Body body) {
  TaskOutcome outcome = co_await run_body(std::move(body));
  // A cancelled awaitable gets nothing, even an outcome made before the cancel.
  if (state->core.cancelled()) co_return;
  deliver(std::move(state), std::move(outcome));
}

// ---- Python helpers cached at first use

PyObject* get_running_loop() {
  static PyObject* function = [] {
    OwnedRef asyncio = OwnedRef::steal(PyImport_ImportModule("asyncio"));
    return asyncio ? PyObject_GetAttrString(asyncio.get(), "get_running_loop") : nullptr;
  }();
  return function;
}

PyObject* copy_context() {
  static PyObject* function = [] {
    OwnedRef contextvars = OwnedRef::steal(PyImport_ImportModule("contextvars"));
    return contextvars ? PyObject_GetAttrString(contextvars.get(), "copy_context") : nullptr;
  }();
  return function;
}

OwnedRef call(PyObject* function) {
  if (!function) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "asyncio support is missing");
    return {};
  }
  return OwnedRef::steal(PyObject_CallNoArgs(function));
}

OwnedRef on_exit(PyObject*) {
  // No worker followed a forked child, and the gate's lock may have been held by one that was left.
  if (runtimes_lost_in_fork()) return OwnedRef::borrow(Py_None);
  GilRelease released;
  DeliveryGate::process().shut_down(kExitWait);
  return OwnedRef::borrow(Py_None);
}

PyMethodDef on_exit_def = {"_py_tavrix_client_exit_guard", as_cfunction(&entry_noargs<&on_exit>), METH_NOARGS,
                           nullptr};

}  // namespace

PyValue py_none() {
  return [] { return OwnedRef::borrow(Py_None); };
}

PyValue py_str(std::string text) {
  return [text = std::move(text)] {
    return OwnedRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  };
}

OwnedRef future_into_py(Body body) {
  if (refuse_in_forked_child()) return {};
  std::optional<platform::Runtime::EnterGuard> guard;
  if (auto rt = module_runtime()) guard.emplace(**rt);  // a failure here does not stop the call

  OwnedRef loop = call(get_running_loop());
  if (!loop) return {};
  OwnedRef context = call(copy_context());
  if (!context) return {};
  platform::Runtime& bridge = bridge_runtime();

  auto state = std::make_shared<CallState>();
  state->mailbox = mailbox_of(loop.get());
  OwnedRef future = OwnedRef::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return {};
  OwnedRef capsule = make_capsule(new StatePtr(state), "py_tavrix_client.call");
  if (!capsule) return {};
  OwnedRef callback = OwnedRef::steal(PyCFunction_New(&on_done_def, capsule.get()));
  if (!callback) return {};
  if (!OwnedRef::steal(PyObject_CallMethod(future.get(), "add_done_callback", "(O)", callback.get()))) return {};
  state->future = future;
  state->loop = std::move(loop);
  state->context = std::move(context);

  auto task = platform::spawn_on(bridge, run_call(state, std::move(body)));
  // Cancels come from the done-callback, which needs the lock this thread holds: none came yet.
  state->core.attach(task.abort_handle());
  std::move(task).detach();
  return future;
}

OwnedRef RuntimeStartError::raise() const {
  PyObject* error = PyObject_CallFunction(PyExc_OSError, "is", code, text.c_str());
  if (!error) return {};
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  return {};
}

platform::Result<platform::Runtime*, RuntimeStartError> module_runtime() {
  if (auto* rt = module_runtime_cell.load(std::memory_order_acquire)) return rt;
  std::lock_guard lock(module_runtime_mutex);
  if (auto* rt = module_runtime_cell.load(std::memory_order_acquire)) return rt;
  watch_forks();
  try {
    auto* rt = new platform::Runtime();
    module_runtime_cell.store(rt, std::memory_order_release);
    return rt;
  } catch (const std::system_error& e) {
    return std::unexpected(RuntimeStartError{e.code().value(), e.code().message()});
  }
}

bool runtimes_lost_in_fork() { return forked_from_runtimes.load(std::memory_order_relaxed); }

bool refuse_in_forked_child() {
  if (!runtimes_lost_in_fork()) return false;
  PyErr_SetString(PyExc_RuntimeError,
                  "py_tavrix_client cannot run in a process forked after its first use: its runtime threads do "
                  "not survive fork(); fork before using it, or start processes with \"spawn\" or \"forkserver\"");
  return true;
}

platform::Runtime* built_module_runtime() { return module_runtime_cell.load(std::memory_order_acquire); }
platform::Runtime* built_bridge_runtime() { return bridge_runtime_cell.load(std::memory_order_acquire); }

bool register_exit_guard() {
  OwnedRef atexit = OwnedRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  OwnedRef hook = OwnedRef::steal(PyCFunction_New(&on_exit_def, nullptr));
  if (!hook) return false;
  return static_cast<bool>(OwnedRef::steal(PyObject_CallMethod(atexit.get(), "register", "(O)", hook.get())));
}

}  // namespace python_bindings
