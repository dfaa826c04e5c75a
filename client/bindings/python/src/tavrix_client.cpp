/*
 * Exposes the network client and the cluster descriptor to Python, and parses UUID text.
 * Constructing a client converts the arguments, reads the signing context, builds the core inside
 * the module's runtime and keeps it beside the stream of computation events. An operation converts
 * its arguments on the calling thread, then passes a coroutine with C++ values alone to
 * `future_into_py`. The coroutine awaits the core and ends in an error or in a `PyValue`, which
 * makes the Python result later. Starting a computation gives an id; its outcome arrives through
 * the event stream, which the awaiters of one client share under a lock.
 */
#include "python_bindings/tavrix_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "client/signing_context.h"
#include "platform/async_mutex.h"
#include "platform/file_read.h"
#include "platform/runtime.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/bridge.h"
#include "python_bindings/events.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/node_key.h"
#include "python_bindings/payment_classes.h"
#include "python_bindings/permissions.h"
#include "python_bindings/program_bindings.h"
#include "python_bindings/user_key.h"
#include "python_bindings/values.h"
#include "vzk_runtime/actions/compute/errors.h"

namespace python_bindings {

namespace {

using client::result::ComputeStreamEvent;
using vzk_runtime::cluster_descriptor::ClusterDescriptor;

constexpr const char* kClientName = "python-client";

// The client's computation events, taken one at a time: the lock is fair and held across the wait
// for the next event, so each event goes to exactly one awaiter, in the order they asked.
struct ComputeEvents {
  explicit ComputeEvents(client::result::ComputeEventReceiver r) : receiver(std::move(r)) {}
  platform::AsyncMutex lock;
  client::result::ComputeEventReceiver receiver;
};

// The C++ value inside a Python client object. Both ids are kept as text, so the property getters
// need nothing from the core. The core and the events are shared pointers because coroutines take
// copies of them: work in flight keeps what it uses alive even after the Python object is gone.
struct PyTavrixClient {
  std::string party_id;
  std::string user_id;
  std::shared_ptr<const client::TavrixClient> client;
  std::shared_ptr<ComputeEvents> compute_events;
};

// The length is passed along, so text with a null byte in it is not cut short. Bytes that are not
// valid UTF-8 give an empty reference with the decoding error set.
OwnedRef text(const std::string& s) {
  return OwnedRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Passes on what `PendingError::raise` returns, so a function that returns an OwnedRef can set the
// exception and leave in one statement.
OwnedRef raise(ExceptionClass type, std::string message) { return PendingError{type, std::move(message)}.raise(); }

// Raises the ValueError of an argument that does not parse: "<context>: <description>".
void raise_argument_error(std::string description, const char* context) {
  into_py_error(errors::ValueError{std::move(description)}, context).raise();
}

// UUID text parsed; ValueError "<context>: <fault>" otherwise.
std::optional<boost::uuids::uuid> parsed_uuid(const std::string& text, const char* context) {
  auto parsed = parse_uuid(text);
  if (!parsed) {
    raise_argument_error(std::move(parsed.error()), context);
    return std::nullopt;
  }
  return *parsed;
}

// A `str` parsed as a UUID; TypeError for anything but a `str`.
std::optional<boost::uuids::uuid> uuid_argument(PyObject* value, const char* name, const char* context) {
  // Reads and parses in one go, which suits `cluster_information` with its single argument.
  // Operations with more arguments call `extract_str` and `parsed_uuid` apart, so that the kinds
  // of all arguments are checked before a text is parsed.
  auto s = extract_str(value, name);
  if (!s) return std::nullopt;
  return parsed_uuid(*s, context);
}

// Any sequence of `str` but a `str` itself, of at most `max_items` (ValueError naming `what`
// past that, read up to one item past it).
std::optional<std::vector<std::string>> extract_str_sequence(PyObject* value, const char* name,
                                                             std::size_t max_items = SIZE_MAX,
                                                             const char* what = "") {
  // A `str` is itself a sequence of one-character strings, so without the first test 'abc' would
  // pass as the three items 'a', 'b' and 'c'. Sets and generators fail the second test, as they
  // have no access by index.
  if (PyUnicode_Check(value) || !PySequence_Check(value)) {
    raise_wrong_kind(name, "sequence of str", value);
    return std::nullopt;
  }
  auto items = iterate_items(value, max_items);
  if (!items) return std::nullopt;
  // With the default bound of SIZE_MAX this is never true, so `what` matters only to callers that
  // give a bound.
  if (items->size() > max_items) {
    PyErr_Format(PyExc_ValueError, "argument '%s': more than %zu %s cannot be sent to the nodes", name, max_items,
                 what);
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const OwnedRef& item : *items) {
    // Tested before `extract_str`, so that the error speaks of the whole argument and the sequence
    // it should be, rather than of a single `str`.
    if (!PyUnicode_Check(item.get())) {
      raise_wrong_kind(name, "sequence of str", value);
      return std::nullopt;
    }
    auto s = extract_str(item.get(), name);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// Goes in three stages: the arguments in the order they are declared, then the state of the
// process (fork, signing context, credentials, runtime), then the build itself. The first failure
// ends the call with its exception set. The keywords are copied first because an entry may be
// added to them, and the caller's own dict must stay as it was.
OwnedRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // `whitelist` alone is optional: it is filled in with None before the names are matched.
  OwnedRef keywords = OwnedRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
  if (!keywords) return {};
  // Five positional arguments already include the whitelist, and adding the keyword would then
  // give it twice. A call with four positional arguments and no keywords gets `whitelist=None`
  // added here, after which all five names can be matched.
  if (PyTuple_Size(args) < 5) {
    const int present = PyDict_Contains(keywords.get(), text("whitelist").get());
    // PyDict_Contains answers 1, 0 or -1, where -1 means that an exception is set. It has to be
    // sorted out before `present` is used as a truth value, since -1 would count as true.
    if (present < 0) return {};
    if (!present && PyDict_SetItemString(keywords.get(), "whitelist", Py_None) != 0) return {};
  }
  auto a = arguments<5>("TavrixClient", args, keywords.get(),
                        {"node_key", "bootnodes", "connection_mode", "user_key", "whitelist"});
  if (!a) return {};
  const auto [node_key_arg, bootnodes_arg, mode_arg, user_key_arg, whitelist_arg] = *a;
  const auto* node_key = node_key_of(node_key_arg);
  if (!node_key) {
    raise_wrong_kind("node_key", "NodeKey", node_key_arg);
    return {};
  }
  auto bootnodes = extract_str_sequence(bootnodes_arg, "bootnodes");
  if (!bootnodes) return {};
  const auto* mode = connection_mode_of(mode_arg);
  if (!mode) {
    raise_wrong_kind("connection_mode", "ConnectionMode", mode_arg);
    return {};
  }
  const auto* user_key = user_key_of(user_key_arg);
  if (!user_key) {
    raise_wrong_kind("user_key", "UserKey", user_key_arg);
    return {};
  }
  // An unset whitelist and an empty one are different: None leaves the optional unset, while an
  // empty set of peers is passed on as a whitelist with no entries.
  std::optional<std::set<std::string>> whitelist;
  if (whitelist_arg != Py_None) {
    auto peers = extract_str_set(whitelist_arg, "whitelist");
    if (!peers) return {};
    whitelist.emplace(peers->begin(), peers->end());
  }

  // Comes after the arguments, so a wrong argument is reported as such even in a forked child, and
  // before the runtime is asked for, whose threads a fork does not carry over.
  if (refuse_in_forked_child()) return {};
  // Read per client, so that a process can build clients for nodes of different contexts.
  auto context = client::read_signing_context();
  // A signing context or credentials that cannot be used raise ValueError; a failure to build the
  // client further down raises RuntimeError. The three share one message prefix.
  if (!context) return raise(ExceptionClass::ValueError, "creating Tavrix client: " + context.error().to_string());
  auto credentials = vzk_runtime::UserCredentials::create(*user_key, *context);
  if (!credentials) {
    return raise(ExceptionClass::ValueError, "creating Tavrix client: " + credentials.error().to_string());
  }

  auto rt = module_runtime();
  if (!rt) return rt.error().raise();
  // The guard lives only inside the lambda, so the runtime is entered just for the length of
  // `new_with_name` and left again before an error is raised or a Python object is made.
  client::TavrixClient::Built built = [&] {
    platform::Runtime::EnterGuard entered(**rt);
    return client::TavrixClient::new_with_name(*node_key, std::move(*bootnodes), *mode, std::move(*credentials),
                                               std::move(whitelist), kClientName);
  }();
  if (!built) return raise(ExceptionClass::RuntimeError, "creating Tavrix client: " + built.error().to_string());
  auto& [core, events] = *built;
  // Initialisers in braces are evaluated from left to right, so both id texts are read from `core`
  // before the third one moves it away. Moving `client` ahead of the ids in PyTavrixClient would
  // make them come from a moved-from core.
  PyTavrixClient payload{core.party_id().to_base58(), core.user_id().text(),
                         std::make_shared<const client::TavrixClient>(std::move(core)),
                         std::make_shared<ComputeEvents>(std::move(events))};
  return wrap<PyTavrixClient>(reinterpret_cast<PyObject*>(type), std::move(payload));
}

PyObject* construct_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct(type, args, kwargs); });
}

// In a child forked from a process with clients, their actors and the locks those held stayed in
// the parent: the C++ side of a client is left alone there rather than torn down through them.
void dealloc_client(PyObject* self) noexcept {
  // Asked when the object is freed rather than stored in it, because one object can be freed in
  // the usual way in the parent and, as its forked copy, in this way in the child.
  if (runtimes_lost_in_fork()) {
    free_instance(self);
    return;
  }
  dealloc_instance<PyTavrixClient>(self);
}

// Reads only the text stored at construction, so the property makes no call on the core and cannot
// wait on the network.
PyObject* get_party_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(payload<PyTavrixClient>(self).party_id); });
}

PyObject* get_user_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(payload<PyTavrixClient>(self).user_id); });
}

// Takes the shared pointer by value because a coroutine keeps such parameters in its frame: the
// lock and the receiver outlive the Python client if it goes away during the wait. Locals are
// destroyed before parameters, so `held` lets go of the lock while the lock still exists.
Body next_event_body(std::shared_ptr<ComputeEvents> events) {
  // Released when the body ends, also when it is dropped by a cancel.
  auto held = co_await events->lock.lock();
  std::optional<ComputeStreamEvent> event = co_await events->receiver.recv();
  // An empty result means that the stream has ended and no further event can come. The awaiter
  // gets an error, and so does one that asks again later.
  if (!event) {
    co_return platform::fail(
        into_py_error(vzk_runtime::ComputeError::ComputeUnexpectedFinish(), "fetching compute result"));
  }
  // The closure runs after this body has ended, when `event` is gone, so it holds a copy of the id
  // and no reference into the event.
  if (auto* scheduled = std::get_if<ComputeStreamEvent::Scheduled>(&event->value)) {
    co_return PyValue([id = scheduled->compute_id] { return wrap_scheduled_event(id); });
  }
  // A failed computation is handed to Python as an event object, not raised as an exception. What
  // raises here is the end of the stream or a finished computation whose outputs could not be
  // parsed. The error is turned into text now, so the closure has no need of the error object.
  if (auto* failed = std::get_if<ComputeStreamEvent::Failed>(&event->value)) {
    co_return PyValue([id = failed->compute_id, text = failed->error.to_string()]() mutable {
      return wrap_failed_event(id, std::move(text));
    });
  }
  // std::get throws if the event holds another alternative, so a new kind of event needs its own
  // branch above this line.
  auto& finished = std::get<ComputeStreamEvent::Finished>(event->value);
  if (!finished.outcome) co_return platform::fail(into_py_error(finished.outcome.error(), "parsing compute result"));
  auto [id, outputs] = std::move(*finished.outcome);
  // Mutable because the outputs are moved out when it runs; such a closure can give its value only
  // once.
  co_return PyValue([id, outputs = std::move(outputs)]() mutable { return wrap_finished_event(id, std::move(outputs)); });
}

OwnedRef next_compute_event(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("next_compute_event", args, kwargs, {})) return {};
  // The body gets the event stream alone. Unlike the operations below, a pending wait does not
  // itself hold a reference to the core.
  return future_into_py(next_event_body(payload<PyTavrixClient>(self).compute_events));
}

// ---- The operations. Each checks and copies its arguments on the calling thread (kinds first,
// then the texts that must parse), and returns the awaitable of a body holding only C++ copies.

using Core = std::shared_ptr<const client::TavrixClient>;
using boost::uuids::uuid;
using vzk_runtime::PaymentReceipt;

// These texts become the prefix of the ValueError. For the cluster id 'abc', `parse_uuid` reports
// a length of 3 and Python sees "parsing cluster ID: invalid length: expected 32 hexadecimal
// digits or 36 characters, found 3".
constexpr const char* kParsingClusterId = "parsing cluster ID";
constexpr const char* kParsingStoreId = "parsing store ID";
constexpr const char* kParsingStoreIds = "parsing store IDs";
// A computation's store ids go to the nodes in one message, each in at least its 16 bytes.
constexpr std::size_t kMaxComputeStoreIds = client::kMaxNodeMessageBytes / 16;
// Put before whatever reason `read_program_file` gives for not delivering the file.
constexpr const char* kProgramNotFound = "program not found when storing a program to the network";

// Copies the shared pointer. The coroutine then has its own share in the client, which lasts until
// the operation ends even if Python drops the client object in the meantime.
Core core_of(PyObject* self) { return payload<PyTavrixClient>(self).client; }

// The id is formatted at once, within the calling coroutine; only the making of the Python `str`
// is left to the PyValue.
PyValue py_uuid(const uuid& id) { return py_str(boost::uuids::to_string(id)); }

// A `PaymentReceipt` object's record; TypeError naming `name` for anything else.
std::optional<PaymentReceipt> receipt_argument(PyObject* value, const char* name) {
  return to_payment_receipt(value, name);
}

// Sets ValueError for a share longer than one message to its node can carry.
void raise_share_too_long(const char* name) {
  PyErr_Format(PyExc_ValueError, "argument '%s': a share longer than %zu bytes cannot be sent to its node", name,
               client::kMaxBlobShareBytes);
}

// One share's bytes: `bytes`, `bytearray`, or a sequence of `int` from 0 to 255, at most
// `client::kMaxBlobShareBytes` of them (ValueError past that, after reading one item more at the
// most). A `str` is refused with TypeError, an `int` out of range with OverflowError.
std::optional<std::vector<std::uint8_t>> extract_byte_values(PyObject* value, const char* name) {
  constexpr std::size_t kMax = client::kMaxBlobShareBytes;
  // Both types would also get through the loop below with the same bytes, one int object at a
  // time. Here the length is known before anything is copied, and the copy is made in one step.
  if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    const bool is_bytes = PyBytes_Check(value);
    const char* data = is_bytes ? PyBytes_AsString(value) : PyByteArray_AsString(value);
    const Py_ssize_t size = is_bytes ? PyBytes_Size(value) : PyByteArray_Size(value);
    // The negative size that marks an error must be caught before the cast: as a std::size_t, -1
    // becomes the largest value there is and would be reported as a share that is too long.
    if (!data || size < 0) return std::nullopt;
    if (static_cast<std::size_t>(size) > kMax) {
      raise_share_too_long(name);
      return std::nullopt;
    }
    // The bytes are copied, so a later change to a `bytearray` does not reach the share. Where
    // char is signed, the byte 0xFF is read as -1 and converts to 255, so values above 127 come
    // through unchanged.
    return std::vector<std::uint8_t>(data, data + size);
  }
  // Without the test for `str`, a non-empty one would fail on its first item, but the empty string
  // has no items and would pass as an empty share.
  if (PyUnicode_Check(value) || !PySequence_Check(value)) {
    raise_wrong_kind(name, "a sequence of byte values", value);
    return std::nullopt;
  }
  // Item by item, so that a sequence without end stops at the bound.
  OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(value));
  if (!iterator) return std::nullopt;
  std::vector<std::uint8_t> out;
  while (OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()))) {
    // A `bool` gets through, being a subclass of int in Python: True is stored as 1 and False as
    // 0.
    if (!PyLong_Check(item.get())) {
      raise_wrong_kind(name, "a sequence of byte values", item.get());
      return std::nullopt;
    }
    const long byte = PyLong_AsLong(item.get());
    // PyLong_AsLong returns -1 both for the number -1 and for a failure, such as an int too large
    // for a long, so the pending exception decides. A genuine -1 goes on to the range test, and in
    // both cases the caller sees OverflowError.
    if (byte == -1 && PyErr_Occurred()) return std::nullopt;
    if (byte < 0 || byte > 255) {
      PyErr_Format(PyExc_OverflowError, "argument '%s': byte value %ld is not in 0 to 255", name, byte);
      return std::nullopt;
    }
    // Tested before the byte is stored, so a share of exactly kMax bytes is accepted and one more
    // valid item raises. An item past the bound that is not a byte value fails on its own fault
    // first.
    if (out.size() == kMax) {
      raise_share_too_long(name);
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  // PyIter_Next returns null at the end of the items and also when the iterator raises. Without
  // this test, an iterator that failed halfway would yield a shortened share that looks complete.
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

using ShareTexts = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A `dict` from `str` to one share's bytes, in the dict's order; the keys are not decoded here.
std::optional<ShareTexts> extract_shares(PyObject* value, const char* name) {
  // Pairs in a vector keep the order of the dict, which lets `decode_shares` report the first bad
  // key as the caller wrote them. A map ordered by key would lose that.
  ShareTexts out;
  // The callback returns false to stop the walk once an exception is set. The `walked` test below
  // then drops the entries gathered so far.
  const bool walked = walk_dict(value, name, "dict", [&](PyObject* key, PyObject* bytes) {
    auto party = extract_str(key, name);
    if (!party) return false;
    auto share = extract_byte_values(bytes, name);
    if (!share) return false;
    out.emplace_back(std::move(*party), std::move(*share));
    return true;
  });
  if (!walked) return std::nullopt;
  return out;
}

// Each key as a party id, in order; the first that fails raises RuntimeError with the party-id
// error's own text.
std::optional<std::map<basic_types::PartyId, std::vector<std::uint8_t>>> decode_shares(ShareTexts shares) {
  std::map<basic_types::PartyId, std::vector<std::uint8_t>> out;
  for (auto& [text, bytes] : shares) {
    auto party = basic_types::PartyId::from_base58(text);
    if (!party) {
      // The returned reference is ignored, as this function returns an optional; the exception
      // that the call sets is what counts.
      raise(ExceptionClass::RuntimeError, basic_types::to_string(party.error()));
      return std::nullopt;
    }
    // Should two different texts decode to the same party id, one entry remains and holds the
    // share that came later in the dict.
    out.insert_or_assign(std::move(*party), std::move(bytes));
  }
  return out;
}

// The operation bodies share this shape. The parameters live in the coroutine's frame, so the core
// stays alive for as long as the operation it started; the request is moved into the await; a
// failure is turned into a Python error under a context that names the operation. No Python object
// is touched here, since the body does not run as part of the Python call.
Body store_values_body(Core core, uuid cluster_id, ClearValues values,
                       std::optional<vzk_runtime::Permissions> permissions, PaymentReceipt receipt) {
  auto operation = core->store_values(cluster_id, std::move(values), std::move(permissions), std::move(receipt));
  auto stored = co_await std::move(operation);
  if (!stored) co_return platform::fail(into_py_error(stored.error(), "storing values"));
  co_return py_uuid(*stored);
}

// Shows the order of checks that the operations keep. Given both a malformed cluster id and a
// receipt of the wrong type, the caller gets the TypeError for the receipt, because the UUID is
// parsed only after the kinds of all arguments are known to be right.
OwnedRef store_values(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<4>("store_values", args, kwargs, {"cluster_id", "values", "permissions", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, values_arg, permissions_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto values = into_clear_values(values_arg, "values");
  if (!values) return {};
  std::optional<vzk_runtime::Permissions> permissions;
  // None is a valid choice and goes to the core as an unset optional.
  if (permissions_arg != Py_None) {
    permissions = to_permissions(permissions_arg, "permissions");
    // `to_permissions` also gives an unset optional when it fails. Testing inside this branch
    // keeps a failed conversion from being taken for None and stored with the default permissions.
    if (!permissions) return {};
  }
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  return future_into_py(
      store_values_body(core_of(self), *cluster_id, std::move(*values), std::move(permissions), std::move(*receipt)));
}

// The core gets the whole map of shares in one request and answers with a single id for the blob.
Body store_encrypted_blob_body(Core core, uuid cluster_id,
                               std::map<basic_types::PartyId, std::vector<std::uint8_t>> shares, PaymentReceipt receipt) {
  auto operation = core->store_encrypted_blob(cluster_id, std::move(shares), std::move(receipt));
  auto stored = co_await std::move(operation);
  if (!stored) co_return platform::fail(into_py_error(stored.error(), "storing encrypted blob"));
  co_return py_uuid(*stored);
}

// The party ids in the keys are decoded last, after the receipt and the cluster id. With a
// malformed cluster id and a malformed party id in one call, the caller sees the ValueError for
// the cluster, not the RuntimeError for the party.
OwnedRef store_encrypted_blob(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<3>("store_encrypted_blob", args, kwargs, {"cluster_id", "shares", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, shares_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto share_texts = extract_shares(shares_arg, "shares");
  if (!share_texts) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto shares = decode_shares(std::move(*share_texts));
  if (!shares) return {};
  return future_into_py(store_encrypted_blob_body(core_of(self), *cluster_id, std::move(*shares), std::move(*receipt)));
}

// Takes no payment receipt, unlike the bodies that store, update or retrieve values. Success
// carries nothing to report, so the awaitable yields None.
Body delete_values_body(Core core, uuid cluster_id, uuid store_id) {
  auto operation = core->delete_values(cluster_id, store_id);
  auto deleted = co_await std::move(operation);
  if (!deleted) co_return platform::fail(into_py_error(deleted.error(), "deleting values"));
  co_return py_none();
}

// Both ids are read as text before either is parsed, and the cluster id is parsed first. When both
// are malformed, the error is therefore about the cluster.
OwnedRef delete_values(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("delete_values", args, kwargs, {"cluster_id", "store_id"});
  if (!a) return {};
  const auto [cluster_arg, store_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto store_text = extract_str(store_arg, "store_id");
  if (!store_text) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto store_id = parsed_uuid(*store_text, kParsingStoreId);
  if (!store_id) return {};
  return future_into_py(delete_values_body(core_of(self), *cluster_id, *store_id));
}

// Gets the contents of the program file, not its path, so the coroutine does no file access, and a
// change to the file after the call has no effect on what is sent.
Body store_program_body(Core core, uuid cluster_id, std::string program_name, std::vector<std::uint8_t> program,
                        PaymentReceipt receipt) {
  auto operation = core->store_program(cluster_id, std::move(program_name), std::move(program), std::move(receipt));
  auto stored = co_await std::move(operation);
  if (!stored) co_return platform::fail(into_py_error(stored.error(), "storing program"));
  co_return py_str(std::move(*stored));
}

// The file is read on the calling thread before the awaitable exists. A path that cannot be read
// raises from the call itself rather than from the await, and the caller waits for as long as the
// reading takes.
OwnedRef store_program(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<4>("store_program", args, kwargs, {"cluster_id", "program_name", "program_mir_path", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, name_arg, path_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto program_name = extract_str(name_arg, "program_name");
  if (!program_name) return {};
  auto path = extract_str(path_arg, "program_mir_path");
  if (!path) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  // The file comes before the cluster id.
  auto read = read_program_file(*path, false);
  if (!read) {
    raise_argument_error(std::move(read.error()), kProgramNotFound);
    return {};
  }
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  return future_into_py(
      store_program_body(core_of(self), *cluster_id, std::move(*program_name), std::move(*read), std::move(*receipt)));
}

// Ends with the id of the computation, not its outputs. Those come through `next_event_body`, and
// the id is how a caller tells which of the events belongs to this computation.
Body compute_body(Core core, uuid cluster_id, basic_types::ProgramBindings bindings, std::vector<uuid> store_ids,
                  ClearValues values, PaymentReceipt receipt) {
  auto operation =
      core->compute(cluster_id, std::move(bindings), std::move(store_ids), std::move(values), std::move(receipt));
  auto computed = co_await std::move(operation);
  if (!computed) co_return platform::fail(into_py_error(computed.error(), "computing"));
  co_return py_uuid(*computed);
}

OwnedRef compute(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<5>("compute", args, kwargs, {"cluster_id", "bindings", "store_ids", "values", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, bindings_arg, store_ids_arg, values_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto bindings = to_program_bindings(bindings_arg, "bindings");
  if (!bindings) return {};
  // The bound is applied while the sequence is read, before a single id is parsed. If a node
  // message could hold 160 bytes, for example, the bound would be 160 / 16 = 10 ids, and a list of
  // eleven would raise ValueError here.
  auto store_texts = extract_str_sequence(store_ids_arg, "store_ids", kMaxComputeStoreIds, "store ids");
  if (!store_texts) return {};
  auto values = into_clear_values(values_arg, "values");
  if (!values) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  // The ids go on in the caller's order, with duplicates kept. The first text that does not parse
  // ends the call, and nothing has been sent by then.
  std::vector<uuid> store_ids;
  store_ids.reserve(store_texts->size());
  for (const auto& t : *store_texts) {
    auto id = parsed_uuid(t, kParsingStoreIds);
    if (!id) return {};
    store_ids.push_back(*id);
  }
  return future_into_py(compute_body(core_of(self), *cluster_id, std::move(*bindings), std::move(store_ids),
                                     std::move(*values), std::move(*receipt)));
}

// The core answers with a pair, the UUID and the value, and both halves reach Python as a tuple.
Body retrieve_value_body(Core core, uuid cluster_id, uuid store_id, std::string value_id, PaymentReceipt receipt) {
  auto operation = core->retrieve_value(cluster_id, store_id, std::move(value_id), std::move(receipt));
  auto retrieved = co_await std::move(operation);
  if (!retrieved) co_return platform::fail(into_py_error(retrieved.error(), "retrieving value"));
  // The return type is written out because `return {}` gives the compiler nothing to deduce it
  // from.
  co_return PyValue([id = retrieved->first, value = std::move(retrieved->second)]() -> OwnedRef {
    OwnedRef id_text = text(boost::uuids::to_string(id));
    if (!id_text) return {};
    OwnedRef object = to_value_object(value);
    if (!object) return {};
    // Both parts are tested before this call, as PyTuple_Pack needs real objects. It takes
    // references of its own, so the two local ones are still released when the closure ends.
    return OwnedRef::steal(PyTuple_Pack(2, id_text.get(), object.get()));
  });
}

// `value_id` is a plain name and is passed on as given; only the cluster and store ids have to
// parse as UUIDs.
OwnedRef retrieve_value(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<4>("retrieve_value", args, kwargs, {"cluster_id", "store_id", "value_id", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, store_arg, value_id_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto store_text = extract_str(store_arg, "store_id");
  if (!store_text) return {};
  auto value_id = extract_str(value_id_arg, "value_id");
  if (!value_id) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto store_id = parsed_uuid(*store_text, kParsingStoreId);
  if (!store_id) return {};
  return future_into_py(
      retrieve_value_body(core_of(self), *cluster_id, *store_id, std::move(*value_id), std::move(*receipt)));
}

// The values are moved all the way, from the call into the coroutine's frame and from there into
// the request, so a large set is not copied on the way.
Body update_values_body(Core core, uuid cluster_id, uuid store_id, ClearValues values, PaymentReceipt receipt) {
  auto operation = core->update_values(cluster_id, store_id, std::move(values), std::move(receipt));
  auto updated = co_await std::move(operation);
  if (!updated) co_return platform::fail(into_py_error(updated.error(), "updating values"));
  co_return py_uuid(*updated);
}

// Whether the store exists is not asked here. A refusal by the core comes out of the await under
// the context "updating values", while errors raised by the call itself are about the arguments.
OwnedRef update_values(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<4>("update_values", args, kwargs, {"cluster_id", "store_id", "values", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, store_arg, values_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto store_text = extract_str(store_arg, "store_id");
  if (!store_text) return {};
  auto values = into_clear_values(values_arg, "values");
  if (!values) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto store_id = parsed_uuid(*store_text, kParsingStoreId);
  if (!store_id) return {};
  return future_into_py(
      update_values_body(core_of(self), *cluster_id, *store_id, std::move(*values), std::move(*receipt)));
}

// As with `retrieve_value`, the core answers with a pair, but only its second half, the
// permissions, is handed to Python; the first half is dropped.
Body retrieve_permissions_body(Core core, uuid cluster_id, uuid store_id, PaymentReceipt receipt) {
  auto operation = core->retrieve_permissions(cluster_id, store_id, std::move(receipt));
  auto retrieved = co_await std::move(operation);
  if (!retrieved) co_return platform::fail(into_py_error(retrieved.error(), "retrieving permissions"));
  co_return PyValue([permissions = std::move(retrieved->second)]() mutable {
    return wrap_permissions(std::move(permissions));
  });
}

// The receipt is converted before either id is parsed, so a wrong receipt type is reported ahead
// of a malformed UUID.
OwnedRef retrieve_permissions(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<3>("retrieve_permissions", args, kwargs, {"cluster_id", "store_id", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, store_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto store_text = extract_str(store_arg, "store_id");
  if (!store_text) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto store_id = parsed_uuid(*store_text, kParsingStoreId);
  if (!store_id) return {};
  return future_into_py(retrieve_permissions_body(core_of(self), *cluster_id, *store_id, std::move(*receipt)));
}

Body update_permissions_body(Core core, uuid cluster_id, uuid store_id, vzk_runtime::Permissions permissions,
                             PaymentReceipt receipt) {
  auto operation = core->update_permissions(cluster_id, store_id, std::move(permissions), std::move(receipt));
  auto updated = co_await std::move(operation);
  if (!updated) co_return platform::fail(into_py_error(updated.error(), "updating permissions"));
  co_return py_uuid(*updated);
}

// None has no special meaning here, unlike in `store_values`: the argument goes straight to
// `to_permissions`, and there is no branch that leaves the permissions unset.
OwnedRef update_permissions(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<4>("update_permissions", args, kwargs, {"cluster_id", "store_id", "permissions", "receipt"});
  if (!a) return {};
  const auto [cluster_arg, store_arg, permissions_arg, receipt_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto store_text = extract_str(store_arg, "store_id");
  if (!store_text) return {};
  auto permissions = to_permissions(permissions_arg, "permissions");
  if (!permissions) return {};
  auto receipt = receipt_argument(receipt_arg, "receipt");
  if (!receipt) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  auto store_id = parsed_uuid(*store_text, kParsingStoreId);
  if (!store_id) return {};
  return future_into_py(update_permissions_body(core_of(self), *cluster_id, *store_id, std::move(*permissions),
                                                std::move(*receipt)));
}

// Here `operation` is the thing to be priced, not the pending call, which is why the call to the
// core is kept in `request` instead.
Body request_price_quote_body(Core core, uuid cluster_id, client::Operation operation) {
  auto request = core->request_price_quote(cluster_id, std::move(operation));
  auto quoted = co_await std::move(request);
  if (!quoted) co_return platform::fail(into_py_error(quoted.error(), "requesting price quote"));
  co_return PyValue([quote = std::move(*quoted)]() mutable { return wrap_price_quote(std::move(quote)); });
}

// No receipt is asked for, because the quote comes before the payment. `to_operation` turns the
// argument into a C++ value first, so the coroutine does not hold on to the Python object.
OwnedRef request_price_quote(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("request_price_quote", args, kwargs, {"cluster_id", "operation"});
  if (!a) return {};
  const auto [cluster_arg, operation_arg] = *a;
  auto cluster_text = extract_str(cluster_arg, "cluster_id");
  if (!cluster_text) return {};
  auto operation = to_operation(operation_arg, "operation");
  if (!operation) return {};
  auto cluster_id = parsed_uuid(*cluster_text, kParsingClusterId);
  if (!cluster_id) return {};
  return future_into_py(request_price_quote_body(core_of(self), *cluster_id, std::move(*operation)));
}

// Builds its error directly instead of going through `into_py_error`, so whatever the reason for
// the failure, the exception is a RuntimeError with this prefix.
Body cluster_information_body(std::shared_ptr<const client::TavrixClient> core, boost::uuids::uuid cluster_id) {
  auto lookup = core->cluster_information(cluster_id);
  auto found = co_await std::move(lookup);
  if (!found) {
    co_return platform::fail(
        PendingError{ExceptionClass::RuntimeError, "fetching cluster information: " + found.error().to_string()});
  }
  co_return PyValue([descriptor = std::move(*found)]() mutable { return wrap_cluster_descriptor(std::move(descriptor)); });
}

OwnedRef cluster_information(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("cluster_information", args, kwargs, {"cluster_id"});
  if (!a) return {};
  auto cluster_id = uuid_argument((*a)[0], "cluster_id", "parsing cluster ID");
  if (!cluster_id) return {};
  return future_into_py(cluster_information_body(payload<PyTavrixClient>(self).client, *cluster_id));
}

// With both flags the interpreter passes a tuple of positional arguments and a dict of keywords,
// which is null when the call has none. The entry functions are cast to fit the table, so the
// flags must agree with their real parameters.
constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

// A macro rather than a constant because it is joined to the string literals beside it, which the
// language does only for literals.
#define TAVRIX_EXAMPLE "Example\n-------\n\n.. code-block:: py3\n\n"

// In the order of the class's items.
PyMethodDef client_methods[] = {
    {"store_values", as_cfunction(&entry_kw<&store_values>), kMethod,
     "store_values($self, cluster_id, values, permissions, receipt)\n--\n\n"
     "Store values in the Tavrix Network.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster to store the values in.\n"
     "values: LudraValues\n    The values to store, by name.\n"
     "permissions: Permissions | None\n    Who may use the values; ``None`` gives the client's user the\n"
     "    default permissions.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nstr\n    The store id of the values, a UUID.\n\n" TAVRIX_EXAMPLE
     "    store_id = await client.store_values(cluster_id, values, None, receipt)\n"},
    {"store_encrypted_blob", as_cfunction(&entry_kw<&store_encrypted_blob>), kMethod,
     "store_encrypted_blob($self, cluster_id, shares, receipt)\n--\n\n"},
    {"delete_values", as_cfunction(&entry_kw<&delete_values>), kMethod,
     "delete_values($self, cluster_id, store_id)\n--\n\n"
     "Delete existing values.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster that holds the values.\n"
     "store_id: str\n    The store id of the values to delete.\n\n"
     "Returns\n-------\nNone\n\n" TAVRIX_EXAMPLE
     "    await client.delete_values(cluster_id, store_id)\n"},
    {"store_program", as_cfunction(&entry_kw<&store_program>), kMethod,
     "store_program($self, cluster_id, program_name, program_mir_path, receipt)\n--\n\n"
     "Store programs in the Tavrix Network.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster to store the program in.\n"
     "program_name: str\n    The name of the program.\n"
     "program_mir_path: str\n    The path of the compiled program file (``.ludra.bin``).\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nstr\n    The program id: the client's user id, ``/`` and the program name.\n\n" TAVRIX_EXAMPLE
     "    program_id = await client.store_program(cluster_id, 'addition', 'addition.ludra.bin', receipt)\n"},
    {"compute", as_cfunction(&entry_kw<&compute>), kMethod,
     "compute($self, cluster_id, bindings, store_ids, values, receipt)\n--\n\n"
     "Runs a compute action in the Tavrix Network for a program over a set of secrets. The result is\n"
     "the computation's id; its outputs come through :py:meth:`next_compute_event`.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster to compute in.\n"
     "bindings: ProgramBindings\n    The program and the parties of its inputs and outputs.\n"
     "store_ids: list of str\n    The store ids of the stored values the program computes on.\n"
     "values: LudraValues\n    Values given with the computation itself.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nstr\n    The computation id, a UUID.\n\n" TAVRIX_EXAMPLE
     "    compute_id = await client.compute(cluster_id, bindings, [store_id], values, receipt)\n"},
    {"retrieve_value", as_cfunction(&entry_kw<&retrieve_value>), kMethod,
     "retrieve_value($self, cluster_id, store_id, value_id, receipt)\n--\n\n"
     "Retrieve a value stored in the Tavrix Network.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster that holds the value.\n"
     "store_id: str\n    The store id of the values.\n"
     "value_id: str\n    The name of the value among them.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\ntuple of (str, value)\n    The operation's UUID and the value, e.g. a :py:class:`SecretInteger`.\n\n"
     TAVRIX_EXAMPLE
     "    _, value = await client.retrieve_value(cluster_id, store_id, 'my_secret', receipt)\n"
     "    print(value.value)\n"},
    {"update_values", as_cfunction(&entry_kw<&update_values>), kMethod,
     "update_values($self, cluster_id, store_id, values, receipt)\n--\n\n"
     "Update values already stored in the Tavrix Network.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster that holds the values.\n"
     "store_id: str\n    The store id of the values to update.\n"
     "values: LudraValues\n    The new values, by name.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nstr\n    The operation's UUID.\n\n" TAVRIX_EXAMPLE
     "    await client.update_values(cluster_id, store_id, values, receipt)\n"},
    {"retrieve_permissions", as_cfunction(&entry_kw<&retrieve_permissions>), kMethod,
     "retrieve_permissions($self, cluster_id, store_id, receipt)\n--\n\n"
     "Retrieve permissions for a group of secrets in the Tavrix Network\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster that holds the secrets.\n"
     "store_id: str\n    The store id of the secrets.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nPermissions\n\n" TAVRIX_EXAMPLE
     "    permissions = await client.retrieve_permissions(cluster_id, store_id, receipt)\n"},
    {"update_permissions", as_cfunction(&entry_kw<&update_permissions>), kMethod,
     "update_permissions($self, cluster_id, store_id, permissions, receipt)\n--\n\n"
     "Update permissions for a group of secrets in the Tavrix Network\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster that holds the secrets.\n"
     "store_id: str\n    The store id of the secrets.\n"
     "permissions: Permissions\n    The permissions that replace the current ones.\n"
     "receipt: PaymentReceipt\n    The payment for the operation.\n\n"
     "Returns\n-------\nstr\n    The operation's UUID.\n\n" TAVRIX_EXAMPLE
     "    await client.update_permissions(cluster_id, store_id, permissions, receipt)\n"},
    {"request_price_quote", as_cfunction(&entry_kw<&request_price_quote>), kMethod,
     "request_price_quote($self, cluster_id, operation)\n--\n\n"
     "Requests a price quote for an operation. Paying for it and submitting the operation are the\n"
     "caller's business, and must both happen before the quote expires.\n\n"
     "Arguments\n---------\n"
     "cluster_id: str\n    The UUID of the cluster to ask.\n"
     "operation: Operation\n    The operation to be quoted.\n\n"
     "Returns\n-------\nPriceQuote\n\n" TAVRIX_EXAMPLE
     "    quote = await client.request_price_quote(cluster_id, Operation.store_values(values, ttl_days=1))\n"},
    {"cluster_information", as_cfunction(&entry_kw<&cluster_information>), kMethod,
     "cluster_information($self, cluster_id)\n--\n\n"
     "Get information about a cluster by returning an instance of the :py:class:`ClusterDescriptor` class.\n\n"
     "Arguments\n---------\ncluster_id: str\n    The cluster's UUID.\n\n"
     "Returns\n-------\nClusterDescriptor\n\n"
     TAVRIX_EXAMPLE "    descriptor = await client.cluster_information(cluster_id)\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef TAVRIX_EXAMPLE

// Added after `build_version`, so that the class lists its items in their documented order:
// the operations, the two properties, the version text, then the event awaitable.
PyMethodDef next_compute_event_method = {"next_compute_event", as_cfunction(&entry_kw<&next_compute_event>), kMethod,
     "next_compute_event($self)\n--\n\n"
     "Returns the state of a computation of the network. For an ongoing computation the event holds\n"
     "only the computation's id, as :py:meth:`compute` returned it; for a finished one also its\n"
     "result (:py:class:`FinalResult`).\n\n"
     "Returns\n-------\nComputeScheduledEvent | ComputeFinishedEvent\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n"
     "    while True:\n"
     "        event = await client.next_compute_event()\n"
     "        if isinstance(event, ComputeFinishedEvent) and event.uuid == compute_id:\n"
     "            break\n"};


// The null in third place is the setter, so both properties are read-only and an assignment raises
// AttributeError. The type keeps pointers into the table, which therefore has static storage.
PyGetSetDef client_properties[] = {
    {"party_id", &get_party_id, nullptr,
     "The client's party id, used to build program bindings (:py:class:`ProgramBindings`). It is the\n"
     "peer id of the peer-to-peer layer, derived from the public key of the node key pair; not to be\n"
     "confused with :py:attr:`user_id`.\n\n"
     "Returns\n-------\nstr\n\nExample\n-------\n\n.. code-block:: py3\n\n    print(client.party_id)\n",
     nullptr},
    {"user_id", &get_user_id, nullptr,
     "The public user identifier, used to build a program id (see :py:meth:`store_program`) and to\n"
     "grant a user permissions (see :py:class:`Permissions`). It is derived from the public key of the\n"
     "user key pair; not to be confused with :py:attr:`party_id`.\n\n"
     "Returns\n-------\nstr\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Builds the type from its tables and then adds two attributes by hand. The deallocator is set to
// `dealloc_client`, since the usual one would destroy the C++ value in a forked child as well. If
// a later step fails, `type` releases the half-finished type and the exception stays set.
OwnedRef make_client_type() {
  OwnedRef type =
      builder_for<PyTavrixClient>(
          "builtins.TavrixClient",
          "TavrixClient(node_key, bootnodes, connection_mode, user_key, whitelist=None)\n--\n\n"
          "The :py:class:`TavrixClient` class is the primary tool for connecting to the Tavrix Network\n"
          "and running operations on it: store programs (:py:meth:`store_program`), store values\n"
          "(:py:meth:`store_values`), update values (:py:meth:`update_values`), retrieve values\n"
          "(:py:meth:`retrieve_value`), delete values (:py:meth:`delete_values`), compute a program over\n"
          "secrets (:py:meth:`compute`) and receive compute results (:py:meth:`next_compute_event`).\n\n"
          "An instance acts both as a dealer node, providing inputs, and as a result node, receiving\n"
          "computation outputs; it spawns a set of actors to act as a node of the network. Several\n"
          "instances may be used at the same time, but within one interpreter each must have its own\n"
          ":py:class:`NodeKey`.\n\n"
          "Arguments\n---------\n"
          "node_key: NodeKey\n    The key that gives the client its identity on the network.\n"
          "bootnodes: list of str\n    Multiaddresses of the nodes to join the network through.\n"
          "connection_mode: ConnectionMode\n    How the client connects to the network.\n"
          "user_key: UserKey\n    The user's key, which signs the client's requests.\n"
          "whitelist: set of str, optional\n    Peer ids to connect to and from.\n\n"
          "Returns\n-------\nTavrixClient\n\n"
          "Example\n-------\n\n.. code-block:: py3\n\n"
          "    node_key = NodeKey.from_file('node.key')\n"
          "    user_key = UserKey.from_file('user.key')\n"
          "    bootnodes = [os.environ['BOOTNODE_MULTIADDRESS']]\n"
          "    client = TavrixClient(node_key, bootnodes, ConnectionMode.relay(), user_key)\n")
          .methods(client_methods)
          .properties(client_properties)
          .constructor(&construct_entry)
          .slot(Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_client))
          .build();
  if (!type) return {};
  // A plain text computed once, at import: reachable on the class and every object, not callable.
  if (PyObject_SetAttrString(type.get(), "build_version", text(client::TavrixClient::build_version()).get()) != 0) {
    return {};
  }
  // A method descriptor binds the object when it is looked up, just as an entry in the method
  // table does. It keeps a pointer to its definition, so `next_compute_event_method` must live as
  // long as the type.
  OwnedRef next_event =
      OwnedRef::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.get()), &next_compute_event_method));
  if (!next_event || PyObject_SetAttrString(type.get(), "next_compute_event", next_event.get()) != 0) return {};
  return type;
}

// ---- ClusterDescriptor

const char* prime_name(math::EncodedModulo prime) {
  using math::EncodedModulo;
  // There is no default branch, so a compiler can warn when a new enumerator has no name here.
  switch (prime) {
    case EncodedModulo::U64SafePrime: return "U64SafePrime";
    case EncodedModulo::U64SophiePrime: return "U64SophiePrime";
    case EncodedModulo::U64SemiPrime: return "U64SemiPrime";
    case EncodedModulo::U128SafePrime: return "U128SafePrime";
    case EncodedModulo::U128SophiePrime: return "U128SophiePrime";
    case EncodedModulo::U128SemiPrime: return "U128SemiPrime";
    case EncodedModulo::U256SafePrime: return "U256SafePrime";
    case EncodedModulo::U256SophiePrime: return "U256SophiePrime";
    case EncodedModulo::U256SemiPrime: return "U256SemiPrime";
  }
  // Reached only for a value that matches no case. Without the throw, control would run off the
  // end of a function that must return a value, which is undefined behaviour.
  throw std::logic_error("unknown modulus");
}

// Formatted anew at each read from the stored UUID, whereas a client keeps its ids as text.
PyObject* descriptor_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(boost::uuids::to_string(payload<ClusterDescriptor>(self).id)); });
}

// Makes a new set at each read, so a caller who changes the set does not change the descriptor.
PyObject* descriptor_parties(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    OwnedRef out = OwnedRef::steal(PySet_New(nullptr));
    if (!out) return {};
    for (const auto& party : payload<ClusterDescriptor>(self).parties) {
      OwnedRef item = text(party.to_base58());
      // PySet_Add takes a reference of its own, and `item` gives up the first one at the end of
      // each round. On failure the partly filled set is released through `out`.
      if (!item || PySet_Add(out.get(), item.get()) != 0) return {};
    }
    return out;
  });
}

// `prime_name` throws for a value it does not know, so it is called inside `guarded`: an exception
// leaving this noexcept function would end the process.
PyObject* descriptor_prime(PyObject* self, void*) noexcept {
  return guarded([&] { return OwnedRef::steal(PyUnicode_FromString(prime_name(payload<ClusterDescriptor>(self).prime))); });
}

PyObject* descriptor_degree(PyObject* self, void*) noexcept {
  return guarded([&] {
    return OwnedRef::steal(PyLong_FromUnsignedLongLong(payload<ClusterDescriptor>(self).polynomial_degree));
  });
}

PyObject* descriptor_kappa(PyObject* self, void*) noexcept {
  return guarded([&] { return OwnedRef::steal(PyLong_FromUnsignedLong(payload<ClusterDescriptor>(self).kappa)); });
}

// As with the client, no property has a setter, so a descriptor reads as a fixed record from
// Python.
PyGetSetDef descriptor_properties[] = {
    {"id", &descriptor_id, nullptr, "The Cluster identifier.\n\nReturns\n-------\nstr\n    The cluster's UUID.\n",
     nullptr},
    {"parties", &descriptor_parties, nullptr,
     "Cluster's parties ids.\n\nReturns\n-------\nset of str\n    The party identifiers of the cluster.\n", nullptr},
    {"prime", &descriptor_prime, nullptr,
     "The prime number used in this cluster.\n\nReturns\n-------\nstr\n    The identifier of the prime.\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    descriptor.prime  # 'U256SafePrime'\n",
     nullptr},
    {"polynomial_degree", &descriptor_degree, nullptr,
     "The polynomial degree used by the cluster, directly related to the network's security\n"
     "threshold.\n\nReturns\n-------\nint\n",
     nullptr},
    {"kappa", &descriptor_kappa, nullptr,
     "The statistical security parameter kappa of the cluster.\n\nReturns\n-------\nint\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n    descriptor.kappa  # 40\n",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The builder is given neither methods nor a constructor; instances are made in C++ by
// `wrap_cluster_descriptor` when a lookup has succeeded.
OwnedRef make_descriptor_type() {
  return builder_for<ClusterDescriptor>(
             "builtins.ClusterDescriptor",
             "The :py:class:`ClusterDescriptor` describes a cluster's configuration: its identifier,\n"
             "security parameters, parties and preprocessing configuration. It is returned by\n"
             ":py:meth:`TavrixClient.cluster_information`.\n\n"
             "Example\n-------\n\n.. code-block:: py3\n\n"
             "    descriptor = await client.cluster_information(cluster_id)\n")
      .properties(descriptor_properties)
      .build();
}

// Each type has a pointer of its own, which begins as null and is handed to `singleton_type`
// together with the function that builds the type.
PyObject* client_type_object = nullptr;
PyObject* descriptor_type_object = nullptr;

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit. For 'b' the result is 'b'
// - 'a' + 10 = 11, and 'B' gives the same.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PyObject* tavrix_client_type() { return singleton_type(client_type_object, &make_client_type); }
PyObject* cluster_descriptor_type() { return singleton_type(descriptor_type_object, &make_descriptor_type); }

OwnedRef wrap_cluster_descriptor(ClusterDescriptor descriptor) {
  PyObject* type = cluster_descriptor_type();
  // When the type could not be built, its exception is left in place for the caller, and the
  // descriptor is simply dropped.
  if (!type) return {};
  return wrap<ClusterDescriptor>(type, std::move(descriptor));
}

// Wraps a client that C++ code has already built, so none of the argument, signing context or fork
// checks of `construct` happen here. The caller must pass the receiver that belongs to this core:
// the two are stored side by side without a check that they match.
OwnedRef wrap_tavrix_client(client::TavrixClient core, client::result::ComputeEventReceiver events) {
  PyObject* type = tavrix_client_type();
  if (!type) return {};
  // The same order as in `construct` applies: the ids have to be read from `core` before it is
  // moved.
  PyTavrixClient payload{core.party_id().to_base58(), core.user_id().text(),
                         std::make_shared<const client::TavrixClient>(std::move(core)),
                         std::make_shared<ComputeEvents>(std::move(events))};
  return wrap<PyTavrixClient>(type, std::move(payload));
}

// Accepts 32 digits, or 36 characters with hyphens, either of them bare, in braces or after
// `urn:uuid:`. Prefix and braces cannot be combined: after the prefix is taken off, a braced
// 36-character text still has 38 characters and fails on its length. The fault is returned as text
// and no exception is set, so the function needs no Python state.
platform::Result<boost::uuids::uuid, std::string> parse_uuid(std::string_view input) {
  std::string_view s = input;
  constexpr std::string_view kUrn = "urn:uuid:";
  // The size is tested first because std::equal reads nine characters of the input without a check
  // of its own. The input is lowered and the prefix already is, so 'URN:UUID:' matches too. The
  // cast is needed because std::tolower is undefined for a negative char.
  if (s.size() >= kUrn.size() && std::equal(kUrn.begin(), kUrn.end(), s.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    s.remove_prefix(kUrn.size());
  } else if (!s.empty() && s.front() == '{') {
    if (s.size() < 2 || s.back() != '}') return platform::fail(std::string("invalid group: a braced UUID must end in '}'"));
    // At least two characters are left after the test above, so the subtraction cannot wrap; '{}'
    // gives an empty text, which then fails on its length.
    s = s.substr(1, s.size() - 2);
  }
  // The length alone tells the two forms apart: 32 digits plus 4 hyphens make 36. A text of 36
  // characters must then have its hyphens in the fixed places, and one of 32 may have none.
  const bool hyphenated = s.size() == 36;
  if (!hyphenated && s.size() != 32) {
    return platform::fail(fmt::format("invalid length: expected 32 hexadecimal digits or 36 characters, found {}",
                                      s.size()));
  }
  // Must begin as all zeros, because the digits are merged into the bytes with a bitwise or.
  boost::uuids::uuid out{};
  // Counts digits only, while `i` counts characters. The hyphenated form skips four of its 36
  // places, so both forms end at 32 digits, and `digit / 2` goes no higher than 15, the last byte.
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The hyphens close groups of 8, 4, 4 and 4 digits and leave 12 for the last: 8, then 8 + 1 +
    // 4 = 13, then 18 and 23, counted from zero.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      // Positions in the messages count from one, within the text that is left after a prefix or a
      // brace was taken off.
      if (s[i] != '-') return platform::fail(fmt::format("invalid group separator at {}: expected '-'", i + 1));
      continue;
    }
    const int v = hex_value(s[i]);
    if (v < 0) return platform::fail(fmt::format("invalid character at {}: expected a hexadecimal digit", i + 1));
    // The first digit of a pair fills the high half of the byte and the second the low half. For
    // 'a7', the first step stores 10 << 4 = 160 and the second 160 | 7 = 167.
    out.data[digit / 2] = static_cast<std::uint8_t>(out.data[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  // The version and variant bits are not looked at, so any 32 hexadecimal digits make a UUID here,
  // all zeros included.
  return out;
}

}  // namespace python_bindings
