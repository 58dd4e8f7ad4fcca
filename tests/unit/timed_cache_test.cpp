/*
 * Drives the cache with a clock that the tests move by hand, so ages are exact and nothing sleeps.
 * Each test gets a new fixture with its own clock and an empty cache of 256 entries. A put stamps
 * the entry with the current instant, and a get compares its age with the limit passed in that
 * call. The tests also cover eviction by last use and the poisoned state.
 */
#include "market/timed_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tw::ManualClock;
using tw::market::TimedCache;

struct TimedCacheTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the clock because members are built in order and this one takes the clock.
    TimedCache<std::vector<int>> cache{256, clock};
};

TEST_F(TimedCacheTest, HitCarriesStoredInstantAndAge) {
    const auto stored = clock->now();
    cache.put("k", {1, 2});
    clock->advance(15s);
    auto hit = cache.get("k", 60s);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->value, (std::vector<int>{1, 2}));
    EXPECT_EQ(hit->stored, stored);
    EXPECT_EQ(hit->age, 15s);
}

TEST_F(TimedCacheTest, EntryAtTheLimitHitsAndOlderIsRemoved) {
    cache.put("k", {});
    clock->advance(60s);
    ASSERT_TRUE(cache.get("k", 60s));  // an empty value is a hit too
    clock->advance(1ns);
    EXPECT_FALSE(cache.get("k", 60s));
    // Removed, not just missed: a later read with a longer limit misses as well.
    EXPECT_FALSE(cache.get("k", 3600s));
}

TEST_F(TimedCacheTest, FreshAndStaleLimitsAreTheCallersChoice) {
    cache.put("k", {7});
    clock->advance(1801s);
    auto hit = cache.get("k", 86400s);
    ASSERT_TRUE(hit);
    EXPECT_GT(hit->age, 1800s);  // a stale candidate
    // The age is now 1801 + 86400 = 88201 seconds, beyond the limit; the earlier hit did not
    // restart it.
    clock->advance(86400s);
    EXPECT_FALSE(cache.get("k", 86400s));
}

TEST_F(TimedCacheTest, PutRestampsAnEntry) {
    cache.put("k", {1});
    clock->advance(50s);
    cache.put("k", {2});
    // The key was first stored 100 seconds ago, so the 60 second limit passes only because the
    // second put reset the stamp.
    clock->advance(50s);
    auto hit = cache.get("k", 60s);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->value, std::vector<int>{2});
    EXPECT_EQ(hit->age, 50s);
}

TEST_F(TimedCacheTest, The257thKeyEvictsTheLeastRecentlyUsed) {
    for (int i = 0; i < 256; ++i) {
        cache.put("k" + std::to_string(i), {i});
    }
    // A read counts as use, which moves k0 behind the others in eviction order.
    ASSERT_TRUE(cache.get("k0", 60s));  // k0 refreshed, k1 is now the oldest
    cache.put("k256", {256});
    EXPECT_TRUE(cache.get("k0", 60s));
    EXPECT_FALSE(cache.get("k1", 60s));
    EXPECT_TRUE(cache.get("k2", 60s));
    EXPECT_TRUE(cache.get("k256", 60s));
}

TEST_F(TimedCacheTest, PoisonedCacheMissesAndDropsStores) {
    cache.put("k", {1});
    EXPECT_FALSE(cache.poisoned());
    cache.poison();
    EXPECT_TRUE(cache.poisoned());
    // Poisoning hides entries stored before it as well as those put afterwards.
    EXPECT_FALSE(cache.get("k", 60s));
    cache.put("j", {2});
    EXPECT_FALSE(cache.get("j", 60s));
}

TEST_F(TimedCacheTest, ReturnsACopy) {
    cache.put("k", {1});
    auto hit = cache.get("k", 60s);
    hit->value.push_back(2);
    EXPECT_EQ(cache.get("k", 60s)->value, std::vector<int>{1});
}

}  // namespace
