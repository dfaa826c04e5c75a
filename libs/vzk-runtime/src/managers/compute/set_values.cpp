/*
 * Encodes SetValues as its values field alone, the same for sizing and writing.
 */
#include "vzk_runtime/managers/compute/set_values.h"

namespace vzk_runtime {

void encode(encoding::SizeCounter<encoding::ConfigC>& w, const SetValues& value) { w.put(value.values); }
void encode(encoding::Writer<encoding::ConfigC>& w, const SetValues& value) { w.put(value.values); }

}  // namespace vzk_runtime
