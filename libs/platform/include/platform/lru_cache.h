#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A bounded map that forgets the least recently used entry when a new key would exceed its
// capacity. Inserting or reading an entry makes it the most recently used; `contains` and `peek`
// leave the order alone. A capacity of 0 keeps nothing. Not synchronised.
template <class K, class V = std::monostate, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;
  LruCache(LruCache&&) noexcept = default;
  LruCache& operator=(LruCache&&) noexcept = default;

  // Returns whether the key was already present; its value is then replaced.
  bool insert(K key, V value = V{}) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return true;
    }
    if (capacity_ == 0) return false;
    if (order_.size() == capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
    return false;
  }

  // The value, made the most recently used.
  V* get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  [[nodiscard]] const V* peek(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  [[nodiscard]] bool contains(const K& key) const { return index_.contains(key); }

  std::optional<V> remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    auto value = std::move(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
    return value;
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  [[nodiscard]] std::size_t size() const { return order_.size(); }
  [[nodiscard]] bool empty() const { return order_.empty(); }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Keys from the most to the least recently used.
  [[nodiscard]] std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(order_.size());
    for (const auto& [k, v] : order_) out.push_back(k);
    return out;
  }

 private:
  using Order = std::list<std::pair<K, V>>;
  std::size_t capacity_;
  Order order_;
  std::unordered_map<K, typename Order::iterator, Hash, Eq> index_;
};

}  // namespace platform
