/*
 * Checks least-recently-used eviction at capacity: a read or a repeated put makes an entry the
 * newest, and a put beyond capacity drops the oldest. Capacity 0 must fail an assertion.
 */
#include "sarnix-common/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace sarnix::common {
namespace {

TEST(LruCache, ForgetsTheLeastRecentlyUsedEntry) {
  LruCache<int, std::string> cache(2);
  cache.put(1, "one");
  cache.put(2, "two");
  // A successful get counts as a use, so 2 becomes the oldest entry.
  ASSERT_NE(cache.get(1), nullptr);  // 1 is now the most recently used
  cache.put(3, "three");             // evicts 2
  EXPECT_TRUE(cache.contains(1));
  EXPECT_FALSE(cache.contains(2));
  EXPECT_EQ(*cache.get(3), "three");
  EXPECT_EQ(cache.size(), 2u);
}

TEST(LruCache, PuttingAPresentKeyReplacesItsValueAndRefreshesIt) {
  LruCache<int, std::string> cache(2);
  cache.put(1, "one");
  cache.put(2, "two");
  cache.put(1, "uno");  // 1 refreshed: 2 is now the oldest
  cache.put(3, "three");
  EXPECT_EQ(*cache.get(1), "uno");
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_EQ(cache.size(), 2u);
}

// With one slot, every put of a new key evicts the entry before it.
TEST(LruCache, CapacityOneKeepsOnlyTheLastEntry) {
  LruCache<int, int> cache(1);
  cache.put(1, 10);
  cache.put(2, 20);
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(*cache.get(2), 20);
}

// The death test passes only if the process dies with a message that contains the assertion text
// "capacity > 0".
TEST(LruCacheDeathTest, CapacityZeroIsABrokenCaller) {
  EXPECT_DEATH((LruCache<int, int>(0)), "capacity > 0");
}

}  // namespace
}  // namespace sarnix::common
