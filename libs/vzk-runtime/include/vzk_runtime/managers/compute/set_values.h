#pragma once

// The values the compute dealer supplies to one node, signed for it: that node's share or particle
// of each value, by name. Exists on the wire only inside signed bytes (fixed-width configuration),
// its map written in its own iteration order.

#include <string>
#include <unordered_map>

#include "encoding/serialize.h"
#include "ludra_value/encrypted.h"

namespace vzk_runtime {

struct SetValues {
  std::unordered_map<std::string, ludra_value::EncodedValue> values;
};

void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const SetValues& value);
void encode(::encoding::Writer<::encoding::ConfigC>& w, const SetValues& value);

}  // namespace vzk_runtime
