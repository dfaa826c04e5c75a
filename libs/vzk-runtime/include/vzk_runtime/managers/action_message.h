#pragma once

// The shape shared by most manager message cases: the id of the action (one run of an operation)
// followed by a message of that operation's own family.

#include <utility>

#include <boost/uuid/uuid.hpp>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

using Uuid = boost::uuids::uuid;

template <class M>
struct ActionMessage {
  boost::uuids::uuid action_id{};
  M message{};
};

template <encoding::WireWriter W, class M>
void encode(W& w, const ActionMessage<M>& m) {
  w.put(m.action_id);
  w.put(m.message);
}
template <encoding::WireReader R, class M>
platform::Result<void, encoding::DecodeError> decode(R& r, ActionMessage<M>& out) {
  if (auto ok = r.get(out.action_id); !ok) return ok;
  return r.get(out.message);
}

}  // namespace vzk_runtime
