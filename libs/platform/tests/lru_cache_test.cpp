/*
 * Checks the cache's contract: what insert, get and remove report, which uses renew a key, and
 * which key goes when the cache is full. Order is tested by a table of steps run on a small cache,
 * whose keys are then compared from most to least recently used. Separate tests cover capacity
 * zero, values that own memory, and moving a cache.
 */
#include "platform/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace lru_cache_test {

using Cache = LruCache<std::string, int>;

TEST(LruCache, InsertSaysWhetherTheKeyWasPresentAndReplacesTheValue) {
  Cache cache(3);
  EXPECT_FALSE(cache.insert("a", 1));
  EXPECT_TRUE(cache.insert("a", 2));
  ASSERT_NE(cache.peek("a"), nullptr);
  EXPECT_EQ(*cache.peek("a"), 2);
  EXPECT_EQ(cache.size(), 1u);
}

// Each row runs its steps on a cache of capacity 3 and names the keys left, most recent first.
struct Step {
  enum Op { Insert, Get, Peek, Contains, Remove } op;
  std::string key;
};
// The name becomes part of the test's name, so it must be unique and without spaces or
// punctuation.
struct OrderCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> keys;
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
class LruOrder : public ::testing::TestWithParam<OrderCase> {};

// Steps discard their results, since only their effect on the order counts here.
TEST_P(LruOrder, EvictsTheLeastRecentlyUsed) {
  Cache cache(3);
  for (const auto& s : GetParam().steps) {
    switch (s.op) {
      case Step::Insert: cache.insert(s.key, 0); break;
      case Step::Get: (void)cache.get(s.key); break;
      case Step::Peek: (void)cache.peek(s.key); break;
      case Step::Contains: (void)cache.contains(s.key); break;
      case Step::Remove: (void)cache.remove(s.key); break;
    }
  }
  // The order is compared before contains is called on the keys, so those calls cannot influence
  // it.
  EXPECT_EQ(cache.keys(), GetParam().keys);
  for (const auto& k : GetParam().keys) EXPECT_TRUE(cache.contains(k)) << k;
  EXPECT_EQ(cache.size(), GetParam().keys.size());
}

using S = Step;
// In ReinsertRefreshes the order after three inserts is c, b, a; inserting a again makes it a, c,
// b, so d evicts b and leaves d, a, c. With peek and contains the order stays c, b, a, and a is
// evicted instead.
INSTANTIATE_TEST_SUITE_P(
    Steps, LruOrder,
    ::testing::Values(
        OrderCase{"FourthInsertEvictsTheFirst",
                  {{S::Insert, "a"}, {S::Insert, "b"}, {S::Insert, "c"}, {S::Insert, "d"}},
                  {"d", "c", "b"}},
        OrderCase{"ReinsertRefreshes",
                  {{S::Insert, "a"}, {S::Insert, "b"}, {S::Insert, "c"}, {S::Insert, "a"}, {S::Insert, "d"}},
                  {"d", "a", "c"}},
        OrderCase{"GetRefreshes",
                  {{S::Insert, "a"}, {S::Insert, "b"}, {S::Insert, "c"}, {S::Get, "a"}, {S::Insert, "d"}},
                  {"d", "a", "c"}},
        OrderCase{"PeekAndContainsDoNotRefresh",
                  {{S::Insert, "a"}, {S::Insert, "b"}, {S::Insert, "c"}, {S::Peek, "a"}, {S::Contains, "a"},
                   {S::Insert, "d"}},
                  {"d", "c", "b"}},
        OrderCase{"RemoveFreesASlot",
                  {{S::Insert, "a"}, {S::Insert, "b"}, {S::Insert, "c"}, {S::Remove, "b"}, {S::Insert, "d"}},
                  {"d", "c", "a"}},
        OrderCase{"MissesChangeNothing",
                  {{S::Insert, "a"}, {S::Get, "x"}, {S::Remove, "x"}, {S::Insert, "b"}},
                  {"b", "a"}}),
    [](const auto& info) { return info.param.name; });

// With room for two, c evicts a. The failed get changes nothing, so inserting a again reports a
// new key and evicts b, by then the oldest.
TEST(LruCache, AnEvictedKeyIsNewAgain) {
  Cache cache(2);
  cache.insert("a", 1);
  cache.insert("b", 2);
  cache.insert("c", 3);
  EXPECT_EQ(cache.get("a"), nullptr);
  EXPECT_FALSE(cache.insert("a", 4));
  EXPECT_FALSE(cache.contains("b"));
}

// The second removal yields nullopt, which tells an absent key from a stored value.
TEST(LruCache, RemoveHandsBackTheValue) {
  Cache cache(2);
  cache.insert("a", 7);
  EXPECT_EQ(cache.remove("a"), 7);
  EXPECT_EQ(cache.remove("a"), std::nullopt);
  EXPECT_TRUE(cache.empty());
}

// The second insert must also report a new key, as the first one left nothing behind.
TEST(LruCache, CapacityZeroKeepsNothing) {
  LruCache<int> cache(0);
  EXPECT_FALSE(cache.insert(1));
  EXPECT_FALSE(cache.insert(1));
  EXPECT_EQ(cache.size(), 0u);
}

// A set of 128 observed items: the 129th distinct one pushes out the oldest, and values that
// own memory are released on eviction (the sanitiser build checks for leaks).
TEST(LruCache, HoldsAtMostItsCapacityOfOwningValues) {
  LruCache<int, std::unique_ptr<std::string>> cache(128);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(cache.insert(i, std::make_unique<std::string>(64, 'x')));
  EXPECT_EQ(cache.size(), 128u);
  // Of the keys 0 to 999 the last 128 remain, and 1000 - 128 = 872 is the oldest of them.
  EXPECT_FALSE(cache.contains(871));
  EXPECT_TRUE(cache.contains(872));
  // Key 999 is already the newest, so replacing its value evicts nothing and both ends of the
  // order stay as they were.
  EXPECT_TRUE(cache.insert(999, nullptr));
  EXPECT_EQ(cache.keys().front(), 999);
  EXPECT_EQ(cache.keys().back(), 872);
}

// The insert after the move must evict a, the oldest before it, and b must still be found by
// lookup, so order and lookup both have to survive the move.
TEST(LruCache, AMovedCacheKeepsItsOrder) {
  Cache cache(2);
  cache.insert("a", 1);
  cache.insert("b", 2);
  Cache moved = std::move(cache);
  moved.insert("c", 3);
  EXPECT_EQ(moved.keys(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(*moved.get("b"), 2);
}

}  // namespace lru_cache_test
}  // namespace platform
