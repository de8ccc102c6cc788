/*
 * Checks a small cache of three entries with a 100 s lifetime against a clock moved by hand, so
 * that expiry and eviction are exact and need no waiting.
 */
#include "host/ttl_cache.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/clock.hpp"

namespace {

class TtlCacheTest : public ::testing::Test {
 protected:
  host::ManualClock clock_;
  // Declared after the clock it refers to, so it is destroyed before that clock is.
  host::ClockOverride use_clock_{clock_};
  host::TtlCache<int> cache_{3, 100};
};

TEST_F(TtlCacheTest, EntriesExpireAfterTheirLifetime) {
  cache_.set("a", 1);
  clock_.advance(99);
  EXPECT_EQ(cache_.get("a"), 1);
  cache_.set("b", 2);
  clock_.advance(1);
  EXPECT_EQ(cache_.get("a"), std::nullopt) << "stored 100 s ago";
  EXPECT_EQ(cache_.get("b"), 2) << "a read does not extend the lifetime, a store does";
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(TtlCacheTest, AFullCacheDropsExpiredEntriesThenTheLeastRecentlyUsed) {
  cache_.set("a", 1);
  cache_.set("b", 2);
  cache_.set("c", 3);
  EXPECT_EQ(cache_.get("a"), 1);  // now b is the least recently used
  cache_.set("d", 4);
  EXPECT_EQ(cache_.get("b"), std::nullopt);
  EXPECT_EQ(cache_.get("a"), 1);
  clock_.advance(50);
  cache_.set("e", 5);  // evicts c, the least recently used of a, c, d
  EXPECT_EQ(cache_.get("c"), std::nullopt);
  // The clock stands at 110: a and d were stored at 0 and are past 100, while e was stored at 50
  // and is 60 old.
  clock_.advance(60);  // a and d expired, e fresh
  cache_.set("f", 6);
  cache_.set("g", 7);
  EXPECT_EQ(cache_.get("e"), 5) << "the expired entries made room, not e";
  EXPECT_EQ(cache_.size(), 3u);
  cache_.set("e", 50);
  EXPECT_EQ(cache_.get("e"), 50) << "a second store replaces the value";
}

}  // namespace
