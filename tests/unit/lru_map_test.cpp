/*
 * Pins down a map of fixed capacity that drops its least recently used entry when a new key
 * arrives while it is full. Reading and writing both make an entry the most recent one. The order
 * of calls therefore decides what is evicted next, and lookups inside assertions count as reads.
 */
#include "util/lru_map.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tw::util::LruMap;

TEST(LruMap, EvictsLeastRecentlyUsedWhenFull) {
    LruMap<std::string, int> map(256);
    for (int i = 0; i < 256; ++i) {
        map.put("k" + std::to_string(i), i);
    }
    ASSERT_EQ(map.size(), 256u);
    map.put("k256", 256);
    EXPECT_EQ(map.size(), 256u);
    // The 257th key pushes out k0, the oldest, because nothing has been read before this point.
    EXPECT_EQ(map.get("k0"), nullptr);
    ASSERT_NE(map.get("k1"), nullptr);
    ASSERT_NE(map.get("k256"), nullptr);
    EXPECT_EQ(*map.get("k256"), 256);
}

TEST(LruMap, ReadRefreshesRecency) {
    LruMap<std::string, int> map(3);
    map.put("a", 1);
    map.put("b", 2);
    map.put("c", 3);
    ASSERT_NE(map.get("a"), nullptr);  // a becomes most recent; b is now the oldest
    map.put("d", 4);
    EXPECT_EQ(map.get("b"), nullptr);
    EXPECT_NE(map.get("a"), nullptr);
    EXPECT_NE(map.get("c"), nullptr);
    EXPECT_NE(map.get("d"), nullptr);
}

TEST(LruMap, ReplaceKeepsSizeAndRefreshes) {
    LruMap<std::string, int> map(2);
    map.put("a", 1);
    map.put("b", 2);
    map.put("a", 10);  // replace: a most recent, no eviction
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(*map.get("a"), 10);
    map.put("c", 3);  // evicts b, the least recent
    EXPECT_EQ(map.get("b"), nullptr);
    EXPECT_EQ(*map.get("a"), 10);
}

TEST(LruMap, EraseAndZeroCapacity) {
    LruMap<int, int> map(2);
    map.put(1, 1);
    EXPECT_TRUE(map.erase(1));
    // The second erase finds no entry and reports that with false.
    EXPECT_FALSE(map.erase(1));
    EXPECT_EQ(map.size(), 0u);
    map.put(2, 2);
    map.put(3, 3);
    map.put(4, 4);
    // Three puts into two places evict key 2, so the size stays at the capacity.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.capacity(), 2u);

    LruMap<int, int> none(0);
    // With capacity 0 the put is accepted but stores nothing.
    none.put(1, 1);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.get(1), nullptr);
}

TEST(LruMap, GetGivesMutableValue) {
    LruMap<std::string, std::string> map(1);
    map.put("a", "x");
    *map.get("a") += "y";
    EXPECT_EQ(*map.get("a"), "xy");
}

}  // namespace
