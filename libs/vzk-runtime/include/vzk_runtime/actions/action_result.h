#pragma once

// One party's final outcome of one action: the operation's success value or its error. Every node
// ends its part of an operation with one; the client sends its own when its side fails, times out
// or, for retrievals, finishes.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

// T = void for an operation whose success carries nothing (deletion).
template <class T, class E>
class ActionResult {
 public:
  using Outcome = platform::Result<T, E>;

  ActionResult() = default;
  // Wraps a success value, or an error given as platform::fail(error).
  ActionResult(Outcome outcome) : result(std::move(outcome)) {}  // NOLINT: a plain wrapper

  Outcome result;
};

// The outcome as a two-case enum: 0 with the success value (nothing at all for void), 1 with the
// error.
template <encoding::WireWriter W, class T, class E>
void encode(W& w, const ActionResult<T, E>& a) {
  if (a.result.has_value()) {
    w.put_variant(0);
    if constexpr (!std::is_void_v<T>) w.put(*a.result);
  } else {
    w.put_variant(1);
    w.put(a.result.error());
  }
}

template <encoding::WireReader R, class T, class E>
platform::Result<void, encoding::DecodeError> decode(R& r, ActionResult<T, E>& out) {
  auto index = r.variant(2);
  if (!index) return platform::fail(std::move(index.error()));
  if (*index == 0) {
    if constexpr (std::is_void_v<T>) {
      out.result = {};
    } else {
      T value{};
      if (auto ok = r.get(value); !ok) return ok;
      out.result = std::move(value);
    }
    return {};
  }
  E error{};
  if (auto ok = r.get(error); !ok) return ok;
  out.result = platform::fail(std::move(error));
  return {};
}

}  // namespace vzk_runtime
