// Ways for the Python tests to reach what a client shows only with a cluster behind it: cluster
// descriptors of any shape and a client whose computation events the test feeds.

#include "client_hooks.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/queue.h"
#include "platform/runtime.h"
#include "python_bindings/arguments.h"
#include "python_bindings/barrier.h"
#include "python_bindings/bridge.h"
#include "python_bindings/tavrix_client.h"

namespace python_bindings {

namespace {

// Builds cluster descriptors from plain Python values, and a client whose computation events are
// fed by hand. client_with_events opens a channel, gives its receiving end to the client wrapper
// and hands the sending end to Python in a capsule; push_event and close_events find that sender
// again through feeder_of. The capsule owns a heap-allocated optional, so closing empties the
// optional while the capsule stays usable, and a later push gets ValueError. Creation, lookup and
// destructor must all use the name below, because capsule access compares it.
constexpr const char* kFeederName = "py_tavrix_client._testing.feeder";
using Feeder = std::optional<client::result::ComputeEventSender>;

std::optional<unsigned long long> extract_unsigned(PyObject* value, const char* name) {
  if (!PyLong_Check(value)) {
    raise_wrong_kind(name, "int", value);
    return std::nullopt;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  // The failure value of the conversion is also the legal maximum, so only the error indicator
  // tells them apart: 2**64-1 passes, while -1 and 2**64 leave OverflowError set.
  if (PyErr_Occurred()) return std::nullopt;
  return v;
}

// cluster_descriptor(id, parties, prime, polynomial_degree, kappa): `prime` is the modulus's code.
OwnedRef cluster_descriptor(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<5>("cluster_descriptor", args, kwargs, {"id", "parties", "prime", "polynomial_degree", "kappa"});
  if (!a) return {};
  auto id_text = extract_str((*a)[0], "id");
  if (!id_text) return {};
  auto id = parse_uuid(*id_text);
  if (!id) {
    PyErr_SetString(PyExc_ValueError, id.error().c_str());
    return {};
  }
  // Each extraction runs only if the one before it succeeded, so no Python call is made with an
  // error pending and the single test of kappa covers all four.
  auto parties = extract_str_set((*a)[1], "parties");
  auto prime = parties ? extract_unsigned((*a)[2], "prime") : std::nullopt;
  auto degree = prime ? extract_unsigned((*a)[3], "polynomial_degree") : std::nullopt;
  auto kappa = degree ? extract_unsigned((*a)[4], "kappa") : std::nullopt;
  if (!kappa) return {};
  vzk_runtime::cluster_descriptor::ClusterDescriptor d;
  d.id = *id;
  for (const auto& text : *parties) {
    auto party = basic_types::PartyId::from_base58(text);
    if (!party) {
      PyErr_SetString(PyExc_ValueError, to_string(party.error()).c_str());
      return {};
    }
    d.parties.insert(std::move(*party));
  }
  // The leader is the first party in the container's own order, not in the caller's; with no
  // parties the field keeps its default.
  if (!d.parties.empty()) d.leader = *d.parties.begin();
  d.prime = static_cast<math::EncodedModulo>(*prime);
  d.polynomial_degree = *degree;
  d.kappa = static_cast<std::uint32_t>(*kappa);
  return wrap_cluster_descriptor(std::move(d));
}

// client_with_events(seed): a client built from the node key seed, dialing nobody, whose
// computation events come from the feeder returned beside it.
OwnedRef client_with_events(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("client_with_events", args, kwargs, {"seed"});
  if (!a) return {};
  auto seed = extract_str((*a)[0], "seed");
  if (!seed) return {};
  auto rt = module_runtime();
  if (!rt) return rt.error().raise();
  // The lambda limits the guard's scope: the runtime is entered only while the client is built,
  // and left before any Python object is made.
  auto built = [&] {
    platform::Runtime::EnterGuard entered(**rt);
    return client::TavrixClient::new_with_name(p2p_transport::PrivateKey::seed(*seed), {},
                                               p2p_transport::ConnectionMode::dialer(), {}, std::nullopt,
                                               "python-client");
  }();
  if (!built) {
    PyErr_SetString(PyExc_RuntimeError, built.error().to_string().c_str());
    return {};
  }
  auto [tx, rx] = platform::queue::channel<client::result::ComputeStreamEvent>(client::kClientQueueCapacity);
  OwnedRef object = wrap_tavrix_client(std::move(built->first), std::move(rx));
  if (!object) return {};
  auto* feeder = new Feeder(std::move(tx));
  OwnedRef capsule = OwnedRef::steal(PyCapsule_New(feeder, kFeederName, [](PyObject* c) {
    delete static_cast<Feeder*>(PyCapsule_GetPointer(c, kFeederName));
  }));
  // A capsule that was never created runs no destructor, so the feeder is still owned here and has
  // to be deleted by hand.
  if (!capsule) {
    delete feeder;
    return {};
  }
  // The tuple takes its own references; the two local ones are dropped on return.
  return OwnedRef::steal(PyTuple_Pack(2, object.get(), capsule.get()));
}

Feeder* feeder_of(PyObject* value) {
  auto* f = static_cast<Feeder*>(PyCapsule_GetPointer(value, kFeederName));
  return f;  // null with an error set for anything else
}

// push_event(feeder, uuid): a scheduled event of that computation.
OwnedRef push_event(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<2>("push_event", args, kwargs, {"feeder", "uuid"});
  if (!a) return {};
  Feeder* feeder = feeder_of((*a)[0]);
  if (!feeder) return {};
  auto id_text = extract_str((*a)[1], "uuid");
  if (!id_text) return {};
  auto id = parse_uuid(*id_text);
  // Both refusals are ValueError, and a malformed uuid is reported ahead of a closed feeder.
  // Testing the optional here is what allows the dereference at the send below.
  if (!id || !*feeder) {
    PyErr_SetString(PyExc_ValueError, id ? "the feeder is closed" : id.error().c_str());
    return {};
  }
  client::result::ComputeStreamEvent event{client::result::ComputeStreamEvent::Scheduled{*id}};
  if (!(*feeder)->try_send(std::move(event))) {
    PyErr_SetString(PyExc_RuntimeError, "the event channel refused the event");
    return {};
  }
  return OwnedRef::borrow(Py_None);
}

// close_events(feeder): the channel ends once its events are taken.
OwnedRef close_events(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = arguments<1>("close_events", args, kwargs, {"feeder"});
  if (!a) return {};
  Feeder* feeder = feeder_of((*a)[0]);
  if (!feeder) return {};
  // Only the sender is destroyed. The Feeder object lives until the capsule's destructor, so
  // closing twice does nothing the second time.
  feeder->reset();
  return OwnedRef::borrow(Py_None);
}

constexpr int kClientFunction = METH_VARARGS | METH_KEYWORDS;

// Function objects keep pointers into this table, so it needs static storage; the null row ends
// it.
PyMethodDef client_functions[] = {
    {"cluster_descriptor", as_cfunction(&entry_kw<&cluster_descriptor>), kClientFunction, nullptr},
    {"client_with_events", as_cfunction(&entry_kw<&client_with_events>), kClientFunction, nullptr},
    {"push_event", as_cfunction(&entry_kw<&push_event>), kClientFunction, nullptr},
    {"close_events", as_cfunction(&entry_kw<&close_events>), kClientFunction, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool add_client_hooks(PyObject* testing) { return PyModule_AddFunctions(testing, client_functions) == 0; }

}  // namespace python_bindings
