#pragma once

#include <cstddef>
#include <cstdint>

#include "actask/envelope.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"

// The fixed facts of the system's actors: queue capacities, the retry bound, and a compile-time
// check that an actor type receives exactly the kinds of message listed for it. Each actor type,
// where it is defined, states its row with `static_assert(actask::conforms<...>)`.
namespace actask {

inline constexpr std::size_t kOperationActorCapacity = 4096;  // every operation actor
inline constexpr std::size_t kLongLivedActorCapacity = 4000;  // transport, router, both managers
inline constexpr std::size_t kWatchdogCapacity = 10;
inline constexpr std::size_t kMockActorCapacity = 1024;
// kStopQueueCapacity (100) and kRetryBound (20) live beside the mechanisms they bound.

template <class... Ms>
struct OneWay {};
template <class... Ms>
struct Requests {};
template <class... Ms>
struct RetriedRequests {};

namespace detail {
template <class T, class List>
struct all_handled;
template <class T, class... Ms>
struct all_handled<T, OneWay<Ms...>> {
  static constexpr bool value = (Handles<T, Ms> && ...);
};
template <class T, class... Ms>
struct all_handled<T, Requests<Ms...>> {
  static constexpr bool value = (HandlesWithResponse<T, Ms> && ...);
};
template <class T, class... Ms>
struct all_handled<T, RetriedRequests<Ms...>> {
  static constexpr bool value = (HandlesWithResponseAndRetry<T, Ms> && ...);
};
}  // namespace detail

// True when T is an actor that handles every listed one-way message, request and retried request.
template <class T, class OneWayList, class RequestList = Requests<>, class RetriedList = RetriedRequests<>>
inline constexpr bool conforms = AcTask<T> && detail::all_handled<T, OneWayList>::value &&
                                 detail::all_handled<T, RequestList>::value &&
                                 detail::all_handled<T, RetriedList>::value;

}  // namespace actask
