#pragma once

#include <memory>

#include "math/modulus.h"
#include "shamir/shamir_secret_sharer.h"

namespace vzk_sm {

// The cluster's sharer, shared read-only by the factory and every machine it builds.
template <math::SafePrime T>
using SecretSharerHandle = std::shared_ptr<const shamir::ShamirSecretSharer<T>>;

}  // namespace vzk_sm
