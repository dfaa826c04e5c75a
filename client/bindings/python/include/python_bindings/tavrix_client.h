#pragma once

// The TavrixClient class, through which a Python program joins a cluster, and the classes its
// methods answer with.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "client/client.h"
#include "client/managers/result/compute_stream_event.h"
#include "platform/result.h"
#include "python_bindings/owned_ref.h"
#include "vzk_runtime/cluster_descriptor.h"

namespace python_bindings {

PyObject* tavrix_client_type();
PyObject* cluster_descriptor_type();

OwnedRef wrap_cluster_descriptor(vzk_runtime::cluster_descriptor::ClusterDescriptor descriptor);

// UUID text in any of its usual forms: hyphenated (any case), 32 digits, braced, or behind
// "urn:uuid:". Any version. The error is the description of the fault.
platform::Result<boost::uuids::uuid, std::string> parse_uuid(std::string_view text);

// A TavrixClient object over a client core and its event receiver, for the module's tests.
OwnedRef wrap_tavrix_client(client::TavrixClient client, client::result::ComputeEventReceiver events);

}  // namespace python_bindings
