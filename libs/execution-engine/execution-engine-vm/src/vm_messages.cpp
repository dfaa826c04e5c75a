/*
 * Gives the execution machine's messages their encoding and decoding for two wire configurations.
 * The two closed sets get theirs from a macro, while StateMachineProtocolMessage goes through one
 * pair of templates shared by its overloads, so its layout is defined once.
 */
#include "execution_engine_vm/protocol_message.h"
#include "execution_engine_vm/vm_state_message.h"
#include "protocols/closed_set_wire.h"

namespace execution_engine_vm {

namespace {
template <class W>
void write_record(W& w, const StateMachineProtocolMessage& m) {
  // The address goes before the message, and read_record must read in the same order.
  w.put(m.address);
  w.put(m.message);
}
template <class R>
platform::Result<void, encoding::DecodeError> read_record(R& r, StateMachineProtocolMessage& out) {
  // Stops at the first error, leaving out.message unread.
  if (auto ok = r.get(out.address); !ok) return ok;
  return r.get(out.message);
}
}  // namespace

TAVRIX_PROTOCOLS_DEFINE_WIRE(ProtocolMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(VmStateMessage)

void encode(encoding::SizeCounter<encoding::ConfigA>& w, const StateMachineProtocolMessage& m) { write_record(w, m); }
// Uses the same function as the size counter, so the counted size covers the same fields as the
// written bytes.
void encode(encoding::Writer<encoding::ConfigA>& w, const StateMachineProtocolMessage& m) { write_record(w, m); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const StateMachineProtocolMessage& m) { write_record(w, m); }
void encode(encoding::Writer<encoding::ConfigC>& w, const StateMachineProtocolMessage& m) { write_record(w, m); }
platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigA>& r,
                                                     StateMachineProtocolMessage& out) {
  return read_record(r, out);
}
platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigC>& r,
                                                     StateMachineProtocolMessage& out) {
  return read_record(r, out);
}

}  // namespace execution_engine_vm
