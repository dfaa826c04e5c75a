#pragma once

#include <string>
#include <unordered_map>

#include "ludra_value/clear.h"

namespace client::sm {

// An operation's clear values by name.
using Values = std::unordered_map<std::string, ludra_value::ClearValue>;

}  // namespace client::sm
