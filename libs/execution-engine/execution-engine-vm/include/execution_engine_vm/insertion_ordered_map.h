#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace execution_engine_vm {

// A map that iterates in the order in which keys were first inserted, with hashed look-up.
template <class K, class V, class Hash = std::hash<K>>
class InsertionOrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  [[nodiscard]] V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  [[nodiscard]] const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  // The key's value, appended at the end with its default when absent.
  V& entry(const K& key) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, V{});
    return entries_[it->second].second;
  }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Equal when both hold the same entries in the same order.
  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<value_type> entries_;
  std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace execution_engine_vm
