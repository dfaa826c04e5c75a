#pragma once

// The ids of the computations whose result actors have ended, the most recent ones only. Nodes
// announce one computation several times; an announcement that comes after its actor has ended
// must not start a new actor that would only time out.

#include <cstddef>
#include <mutex>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include "platform/lru_cache.h"

namespace client::result {

inline constexpr std::size_t kFinishedComputationsKept = 4096;

class FinishedComputations {
 public:
  explicit FinishedComputations(std::size_t capacity = kFinishedComputationsKept) : ids_(capacity) {}

  void record(const boost::uuids::uuid& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
  }
  [[nodiscard]] bool contains(const boost::uuids::uuid& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
  }

 private:
  mutable std::mutex mutex_;
  platform::LruCache<boost::uuids::uuid, std::monostate, boost::hash<boost::uuids::uuid>> ids_;
};

}  // namespace client::result
