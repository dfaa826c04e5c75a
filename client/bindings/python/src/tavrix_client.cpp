#include "python_bindings/tavrix_client.h"

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "platform/async_mutex.h"
#include "platform/runtime.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/bridge.h"
#include "python_bindings/events.h"
#include "python_bindings/exceptions.h"
#include "python_bindings/heap_type.h"
#include "python_bindings/node_key.h"
#include "python_bindings/user_key.h"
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

struct PyTavrixClient {
  std::string party_id;
  std::string user_id;
  std::shared_ptr<const client::TavrixClient> client;
  std::shared_ptr<ComputeEvents> compute_events;
};

OwnedRef text(const std::string& s) {
  return OwnedRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

OwnedRef raise(ExceptionClass type, std::string message) { return PendingError{type, std::move(message)}.raise(); }

// A `str` parsed as a UUID; ValueError "<context>: <fault>" otherwise.
std::optional<boost::uuids::uuid> uuid_argument(PyObject* value, const char* name, const char* context) {
  auto s = extract_str(value, name);
  if (!s) return std::nullopt;
  auto parsed = parse_uuid(*s);
  if (!parsed) {
    raise(ExceptionClass::ValueError, fmt::format("{}: {}", context, parsed.error()));
    return std::nullopt;
  }
  return *parsed;
}

// Any sequence of `str` but a `str` itself.
std::optional<std::vector<std::string>> extract_str_sequence(PyObject* value, const char* name) {
  if (PyUnicode_Check(value) || !PySequence_Check(value)) {
    raise_wrong_kind(name, "sequence of str", value);
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    OwnedRef item = OwnedRef::steal(PySequence_GetItem(value, i));
    if (!item) return std::nullopt;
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

OwnedRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // `whitelist` alone is optional: it is filled in with None before the names are matched.
  OwnedRef keywords = OwnedRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
  if (!keywords) return {};
  if (PyTuple_Size(args) < 5) {
    const int present = PyDict_Contains(keywords.get(), text("whitelist").get());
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
  std::optional<std::set<std::string>> whitelist;
  if (whitelist_arg != Py_None) {
    auto peers = extract_str_set(whitelist_arg, "whitelist");
    if (!peers) return {};
    whitelist.emplace(peers->begin(), peers->end());
  }

  auto rt = module_runtime();
  if (!rt) return rt.error().raise();
  client::TavrixClient::Built built = [&] {
    platform::Runtime::EnterGuard entered(**rt);
    return client::TavrixClient::new_with_name(*node_key, std::move(*bootnodes), *mode,
                                               vzk_runtime::UserCredentials(*user_key), std::move(whitelist),
                                               kClientName);
  }();
  if (!built) return raise(ExceptionClass::RuntimeError, "creating Tavrix client: " + built.error().to_string());
  auto& [core, events] = *built;
  PyTavrixClient payload{core.party_id().to_base58(), core.user_id().text(),
                         std::make_shared<const client::TavrixClient>(std::move(core)),
                         std::make_shared<ComputeEvents>(std::move(events))};
  return wrap<PyTavrixClient>(reinterpret_cast<PyObject*>(type), std::move(payload));
}

PyObject* construct_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return construct(type, args, kwargs); });
}

PyObject* get_party_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(payload<PyTavrixClient>(self).party_id); });
}

PyObject* get_user_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(payload<PyTavrixClient>(self).user_id); });
}

Body next_event_body(std::shared_ptr<ComputeEvents> events) {
  // Released when the body ends, also when it is dropped by a cancel.
  auto held = co_await events->lock.lock();
  std::optional<ComputeStreamEvent> event = co_await events->receiver.recv();
  if (!event) {
    co_return platform::fail(
        into_py_error(vzk_runtime::ComputeError::ComputeUnexpectedFinish(), "fetching compute result"));
  }
  if (auto* scheduled = std::get_if<ComputeStreamEvent::Scheduled>(&event->value)) {
    co_return PyValue([id = scheduled->compute_id] { return wrap_scheduled_event(id); });
  }
  auto& finished = std::get<ComputeStreamEvent::Finished>(event->value);
  if (!finished.outcome) co_return platform::fail(into_py_error(finished.outcome.error(), "parsing compute result"));
  auto [id, outputs] = std::move(*finished.outcome);
  co_return PyValue([id, outputs = std::move(outputs)]() mutable { return wrap_finished_event(id, std::move(outputs)); });
}

OwnedRef next_compute_event(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!arguments<0>("next_compute_event", args, kwargs, {})) return {};
  return future_into_py(next_event_body(payload<PyTavrixClient>(self).compute_events));
}

Body cluster_information_body(std::shared_ptr<const client::TavrixClient> core, boost::uuids::uuid cluster_id) {
  auto found = co_await core->cluster_information(cluster_id);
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

constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

// The operations join this table in the order of the class's items as their requests exist.
PyMethodDef client_methods[] = {
    {"cluster_information", as_cfunction(&entry_kw<&cluster_information>), kMethod,
     "cluster_information($self, cluster_id)\n--\n\n"
     "Get information about a cluster by returning an instance of the :py:class:`ClusterDescriptor` class.\n\n"
     "Arguments\n---------\ncluster_id: str\n    The cluster's UUID.\n\n"
     "Returns\n-------\nClusterDescriptor\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n"
     "    descriptor = await client.cluster_information(cluster_id)\n"},
    {"next_compute_event", as_cfunction(&entry_kw<&next_compute_event>), kMethod,
     "next_compute_event($self)\n--\n\n"
     "Returns the state of a computation of the network. For an ongoing computation the event holds\n"
     "only the computation's id, as :py:meth:`compute` returned it; for a finished one also its\n"
     "result (:py:class:`FinalResult`).\n\n"
     "Returns\n-------\nComputeScheduledEvent | ComputeFinishedEvent\n\n"
     "Example\n-------\n\n.. code-block:: py3\n\n"
     "    while True:\n"
     "        event = await client.next_compute_event()\n"
     "        if isinstance(event, ComputeFinishedEvent) and event.uuid == compute_id:\n"
     "            break\n"},
    {nullptr, nullptr, 0, nullptr},
};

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
          .build();
  if (!type) return {};
  // A plain text computed once, at import: reachable on the class and every object, not callable.
  if (PyObject_SetAttrString(type.get(), "build_version", text(client::TavrixClient::build_version()).get()) != 0) {
    return {};
  }
  return type;
}

// ---- ClusterDescriptor

const char* prime_name(math::EncodedModulo prime) {
  using math::EncodedModulo;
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
  throw std::logic_error("unknown modulus");
}

PyObject* descriptor_id(PyObject* self, void*) noexcept {
  return guarded([&] { return text(boost::uuids::to_string(payload<ClusterDescriptor>(self).id)); });
}

PyObject* descriptor_parties(PyObject* self, void*) noexcept {
  return guarded([&]() -> OwnedRef {
    OwnedRef out = OwnedRef::steal(PySet_New(nullptr));
    if (!out) return {};
    for (const auto& party : payload<ClusterDescriptor>(self).parties) {
      OwnedRef item = text(party.to_base58());
      if (!item || PySet_Add(out.get(), item.get()) != 0) return {};
    }
    return out;
  });
}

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

PyObject* client_type_object = nullptr;
PyObject* descriptor_type_object = nullptr;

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
  if (!type) return {};
  return wrap<ClusterDescriptor>(type, std::move(descriptor));
}

OwnedRef wrap_tavrix_client(client::TavrixClient core, client::result::ComputeEventReceiver events) {
  PyObject* type = tavrix_client_type();
  if (!type) return {};
  PyTavrixClient payload{core.party_id().to_base58(), core.user_id().text(),
                         std::make_shared<const client::TavrixClient>(std::move(core)),
                         std::make_shared<ComputeEvents>(std::move(events))};
  return wrap<PyTavrixClient>(type, std::move(payload));
}

platform::Result<boost::uuids::uuid, std::string> parse_uuid(std::string_view input) {
  std::string_view s = input;
  constexpr std::string_view kUrn = "urn:uuid:";
  if (s.size() >= kUrn.size() && std::equal(kUrn.begin(), kUrn.end(), s.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    s.remove_prefix(kUrn.size());
  } else if (!s.empty() && s.front() == '{') {
    if (s.size() < 2 || s.back() != '}') return platform::fail(std::string("invalid group: a braced UUID must end in '}'"));
    s = s.substr(1, s.size() - 2);
  }
  const bool hyphenated = s.size() == 36;
  if (!hyphenated && s.size() != 32) {
    return platform::fail(fmt::format("invalid length: expected 32 hexadecimal digits or 36 characters, found {}",
                                      s.size()));
  }
  boost::uuids::uuid out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return platform::fail(fmt::format("invalid group separator at {}: expected '-'", i + 1));
      continue;
    }
    const int v = hex_value(s[i]);
    if (v < 0) return platform::fail(fmt::format("invalid character at {}: expected a hexadecimal digit", i + 1));
    out.data[digit / 2] = static_cast<std::uint8_t>(out.data[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return out;
}

}  // namespace python_bindings
