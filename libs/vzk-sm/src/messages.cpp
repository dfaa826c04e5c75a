#include "protocols/closed_set_wire.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_sm::sm {

namespace store_value::dealer {
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreDealerStateMachineMessage)
}  // namespace store_value::dealer
namespace store_value::compute {
TAVRIX_PROTOCOLS_DEFINE_WIRE(StoreComputeStateMachineMessage)
}  // namespace store_value::compute
namespace update_value::dealer {
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateDealerStateMachineMessage)
}  // namespace update_value::dealer
namespace update_value::compute {
TAVRIX_PROTOCOLS_DEFINE_WIRE(UpdateComputeStateMachineMessage)
}  // namespace update_value::compute
namespace retrieve::dealer {
TAVRIX_PROTOCOLS_DEFINE_WIRE(RetrieveDealerStateMachineMessage)
}  // namespace retrieve::dealer
namespace compute::dealer {
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeDealerStateMachineMessage)
}  // namespace compute::dealer
namespace compute::result {
TAVRIX_PROTOCOLS_DEFINE_WIRE(ComputeResultStateMachineMessage)
}  // namespace compute::result

}  // namespace vzk_sm::sm
