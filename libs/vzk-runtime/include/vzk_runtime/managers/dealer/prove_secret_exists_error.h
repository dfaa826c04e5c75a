#pragma once

#include <string>

#include "protocols/closed_set.h"

namespace vzk_runtime {

struct ProveSecretExistsError {
  std::string text;
};
// "failed to prove secret exists: <text>".
std::string to_string(const ProveSecretExistsError& error);

TAVRIX_PROTOCOLS_DECLARE_WIRE(ProveSecretExistsError)

}  // namespace vzk_runtime
