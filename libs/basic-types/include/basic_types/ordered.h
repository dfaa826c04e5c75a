#pragma once

#include <algorithm>
#include <vector>

#include "encoding/serialize.h"

// Writing hash maps and sets in ascending order, so that equal values always give equal bytes
// whatever the containers' iteration order. Reading back needs nothing special: the ordinary map
// and set decoding accepts any order.
namespace basic_types {

// The entry count, then each key and value in ascending key order.
template <encoding::WireWriter W, class Map>
void ordered_map(W& w, const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  w.put_len(entries.size());
  for (const auto* entry : entries) {
    encode(w, entry->first);
    encode(w, entry->second);
  }
}

// The element count, then each element in ascending order.
template <encoding::WireWriter W, class Set>
void ordered_set(W& w, const Set& set) {
  std::vector<const typename Set::value_type*> elements;
  elements.reserve(set.size());
  for (const auto& element : set) elements.push_back(&element);
  std::sort(elements.begin(), elements.end(), [](const auto* a, const auto* b) { return *a < *b; });
  w.put_len(elements.size());
  for (const auto* element : elements) encode(w, *element);
}

}  // namespace basic_types
