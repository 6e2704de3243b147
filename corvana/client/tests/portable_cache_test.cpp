#include "corvana/portable_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <thread>

#include "corvana_runtime/test_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using corvana::PortableCache;
using corvana::PortableCacheConfig;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;

// A monotonic clock the test moves by hand.
class ManualClock final : public corvana_runtime::TimeProvider {
  public:
    std::int64_t unix_millis_now() const override { return 0; }
    corvana_runtime::Instant now() const override {
        return corvana_runtime::Instant{} + std::chrono::nanoseconds(nanos.load());
    }
    void advance(std::chrono::nanoseconds by) { nanos += by.count(); }
    std::atomic<std::int64_t> nanos{1'000'000'000};
};

using Cache = PortableCache<std::string, int>;

PortableCacheConfig<int> bound(std::uint64_t capacity) {
    PortableCacheConfig<int> config;
    config.max_capacity = capacity;
    return config;
}

std::vector<std::string> stored_keys(const Cache& cache) {
    std::vector<std::string> keys;
    for (auto& [k, v] : cache.keys()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(PortableCacheMode, ChosenBySettings) {
    using Mode = Cache::Mode;
    auto guard = [](const int&) { return true; };
    struct Case {
        const char* name;
        PortableCacheConfig<int> config;
        Mode mode;
    };
    Case cases[] = {
        {"nothing set", {}, Mode::Plain},
        {"largest bound is no bound", bound(PortableCacheConfig<int>::unbounded), Mode::Plain},
        {"bound", bound(10), Mode::Tracked},
        {"bound 0", bound(0), Mode::Tracked},
        {"time to live", {std::nullopt, 1s, std::nullopt, {}, {}}, Mode::Tracked},
        {"time to idle", {std::nullopt, std::nullopt, 1s, {}, {}}, Mode::Tracked},
        {"guard only", {std::nullopt, std::nullopt, std::nullopt, guard, {}}, Mode::GuardOnly},
        {"guard and bound", {5, std::nullopt, std::nullopt, guard, {}}, Mode::Tracked},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cache cache(std::move(c.config));
        EXPECT_EQ(cache.mode(), c.mode);
        cache.insert("a", 1);
        cache.insert("a", 2);
        if (c.mode == Mode::Tracked && cache.size() == 0) continue;  // bound 0
        EXPECT_EQ(cache.get("a"), 2);
        EXPECT_EQ(cache.remove("a"), 2);
        EXPECT_EQ(cache.get("a"), std::nullopt);
    }
}

TEST(PortableCacheDeathTest, GuardWithTimeLimitStops) {
    auto make = [] {
        PortableCacheConfig<int> config;
        config.time_to_live = 1s;
        config.evict_guard = [](const int&) { return true; };
        Cache cache(std::move(config));
    };
    EXPECT_DEATH(make(),
                 "a cache with an evict_guard holds live coordination objects and must "
                 "not expire by time");
}

TEST(PortableCacheCapacity, ZeroStoresNothing) {
    TestRuntime rt;
    Cache cache(bound(0));
    cache.insert("a", 1);
    EXPECT_EQ(cache.get("a"), std::nullopt);
    cache.upsert_with("a", [](const int*) { return std::optional<int>(3); });
    EXPECT_EQ(cache.size(), 0u);

    int runs = 0;
    auto init = [&runs]() -> Task<int> { co_return ++runs; };
    EXPECT_EQ(rt.block_on(cache.get_or_init("a", init)), 1);
    EXPECT_EQ(rt.block_on(cache.get_or_insert_with("a", init)), 2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(cache.init_lock_count(), 0u);
}

TEST(PortableCacheCapacity, ReadEntryGetsSecondChance) {
    Cache cache(bound(2));
    cache.insert("A", 1);
    cache.insert("B", 2);
    EXPECT_EQ(cache.get("A"), 1);
    cache.insert("C", 3);  // B goes; A moves behind B's place but before C
    EXPECT_EQ(stored_keys(cache), (std::vector<std::string>{"A", "C"}));
    cache.insert("D", 4);  // A used its second chance
    EXPECT_EQ(stored_keys(cache), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(cache.stats().evictions, 2u);
    EXPECT_EQ(cache.stats().over_capacity_inserts, 0u);
}

TEST(PortableCacheCapacity, ReadAgainSurvivesAgain) {
    Cache cache(bound(2));
    cache.insert("A", 1);
    cache.insert("B", 2);
    cache.get("A");
    cache.insert("C", 3);
    cache.get("A");
    cache.insert("D", 4);  // A read again: C goes
    EXPECT_EQ(stored_keys(cache), (std::vector<std::string>{"A", "D"}));
}

TEST(PortableCacheCapacity, AllReadThenOldestGoes) {
    Cache cache(bound(3));
    for (const char* k : {"A", "B", "C"}) cache.insert(k, 0);
    for (const char* k : {"A", "B", "C"}) cache.get(k);
    cache.insert("D", 0);
    EXPECT_EQ(stored_keys(cache), (std::vector<std::string>{"B", "C", "D"}));
}

TEST(PortableCacheCapacity, ReplacingKeepsPlaceAndEvictsNothing) {
    Cache cache(bound(2));
    cache.insert("A", 1);
    cache.insert("B", 2);
    cache.insert("A", 10);  // full, but a replacement
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.stats().evictions, 0u);
    cache.insert("C", 3);  // A is still the oldest
    EXPECT_EQ(stored_keys(cache), (std::vector<std::string>{"B", "C"}));
}

using LockCache = PortableCache<std::string, std::shared_ptr<int>>;

PortableCacheConfig<std::shared_ptr<int>> guarded(std::uint64_t capacity) {
    PortableCacheConfig<std::shared_ptr<int>> config;
    config.max_capacity = capacity;
    config.evict_guard = [](const std::shared_ptr<int>& v) { return v.use_count() < 2; };
    return config;
}

TEST(PortableCacheGuard, HeldValueIsNeverEvicted) {
    LockCache cache(guarded(1));
    auto held = std::make_shared<int>(1);
    cache.insert("A", held);
    cache.insert("B", std::make_shared<int>(2));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.stats().over_capacity_inserts, 1u);
    EXPECT_EQ(cache.get("A"), held);

    held.reset();
    cache.insert("C", std::make_shared<int>(3));  // both idle now: back under the bound
    auto keys = cache.keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, "C");
    EXPECT_EQ(cache.stats().evictions, 2u);
}

TEST(PortableCacheGuard, RefusingEveryEntryGrowsOnePerInsert) {
    PortableCacheConfig<int> config;
    config.max_capacity = 2;
    config.evict_guard = [](const int&) { return false; };
    Cache cache(std::move(config));
    for (int i = 0; i < 100; ++i) cache.insert(std::to_string(i), i);
    EXPECT_EQ(cache.size(), 100u);
    EXPECT_EQ(cache.stats().over_capacity_inserts, 98u);
    EXPECT_EQ(cache.stats().evictions, 0u);
}

TEST(PortableCacheGuard, WalkResumesPastHeldEntries) {
    // 100 held entries and one idle one at the back: the walk reaches it within two inserts.
    LockCache cache(guarded(101));
    std::vector<std::shared_ptr<int>> holders;
    for (int i = 0; i < 100; ++i) {
        holders.push_back(std::make_shared<int>(i));
        cache.insert("held" + std::to_string(i), holders.back());
    }
    cache.insert("idle", std::make_shared<int>(-1));
    cache.insert("new1", std::make_shared<int>(0));  // 64 held ones examined, none evicted
    EXPECT_EQ(cache.stats().evictions, 0u);
    // Resumes at 64: finds "idle", then the idle "new1" behind it, back under the bound.
    cache.insert("new2", std::make_shared<int>(0));
    EXPECT_EQ(cache.stats().evictions, 2u);
    EXPECT_EQ(cache.size(), 101u);
    EXPECT_FALSE(cache.get("idle"));
}

class PortableCacheTime : public ::testing::Test {
  protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PortableCacheConfig<int> config(std::optional<std::chrono::nanoseconds> ttl,
                                    std::optional<std::chrono::nanoseconds> tti) {
        PortableCacheConfig<int> c;
        c.time_to_live = ttl;
        c.time_to_idle = tti;
        c.clock = clock;
        return c;
    }
};

TEST_F(PortableCacheTime, LiveUntilExactlyTheTimeToLive) {
    Cache cache(config(1s, std::nullopt));
    cache.insert("a", 1);
    clock->advance(1s - 1ns);
    EXPECT_EQ(cache.get("a"), 1);
    clock->advance(1ns);
    EXPECT_EQ(stored_keys(cache), std::vector<std::string>{"a"});  // not swept yet
    EXPECT_EQ(cache.get("a"), std::nullopt);
    EXPECT_EQ(cache.size(), 0u);  // the read removed it
}

TEST_F(PortableCacheTime, ReplacingRestartsTheTimeToLive) {
    Cache cache(config(1s, std::nullopt));
    cache.insert("a", 1);
    clock->advance(600ms);
    cache.insert("a", 2);
    clock->advance(600ms);
    EXPECT_EQ(cache.get("a"), 2);
}

TEST_F(PortableCacheTime, RemoveOfExpiredGivesNothingButRemoves) {
    Cache cache(config(1s, std::nullopt));
    cache.insert("a", 1);
    clock->advance(2s);
    EXPECT_EQ(cache.remove("a"), std::nullopt);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(PortableCacheTime, SweepDropsOnlyExpired) {
    Cache cache(config(10s, std::nullopt));
    cache.insert("old", 1);
    clock->advance(6s);
    cache.insert("young", 2);
    clock->advance(5s);
    cache.evict_expired();
    EXPECT_EQ(stored_keys(cache), std::vector<std::string>{"young"});
}

TEST_F(PortableCacheTime, IdleRefreshOncePerSixteenth) {
    struct Case {
        const char* name;
        std::chrono::seconds read_at;
        bool live_at_165s;
    };
    const Case cases[] = {
        {"read within a sixteenth does not refresh", 5s, false},
        {"read at a sixteenth refreshes", 10s, true},
        {"read later refreshes", 100s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->nanos = 1'000'000'000;
        Cache cache(config(std::nullopt, 160s));
        cache.insert("a", 1);
        clock->advance(c.read_at);
        EXPECT_EQ(cache.get("a"), 1);
        clock->advance(165s - c.read_at);
        EXPECT_EQ(cache.get("a").has_value(), c.live_at_165s);
    }
}

TEST_F(PortableCacheTime, UpsertSeesExpiredAsAbsent) {
    Cache cache(config(1s, std::nullopt));
    cache.insert("a", 1);
    clock->advance(1s);
    bool saw_value = true;
    cache.upsert_with("a", [&](const int* v) {
        saw_value = v != nullptr;
        return std::optional<int>(7);
    });
    EXPECT_FALSE(saw_value);
    EXPECT_EQ(cache.get("a"), 7);
}

TEST(PortableCacheUpsert, SeesLiveValueAndMayLeaveItAlone) {
    Cache cache(bound(4));
    cache.insert("n", 1);
    cache.upsert_with("n", [](const int* v) { return std::optional<int>(*v + 1); });
    EXPECT_EQ(cache.get("n"), 2);
    cache.upsert_with("n", [](const int*) { return std::optional<int>(); });
    EXPECT_EQ(cache.get("n"), 2);
    cache.update("m",
                 [](const int* v) { return v ? std::optional<int>() : std::optional<int>(9); });
    EXPECT_EQ(cache.get("m"), 9);
}

TEST(PortableCacheClear, DropsEntriesKeepsCounters) {
    Cache cache(bound(1));
    cache.insert("a", 1);
    cache.insert("b", 2);
    cache.invalidate_all();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.stats().evictions, 1u);
    cache.insert("c", 3);
    cache.invalidate("c");
    cache.invalidate("absent");
    EXPECT_EQ(cache.get("c"), std::nullopt);
}

TEST(PortableCacheInit, TwoCallersOneInitialiser) {
    TestRuntime rt;
    PortableCache<std::string, std::shared_ptr<int>> cache;
    int runs = 0;
    auto init = [&]() -> Task<std::shared_ptr<int>> {
        ++runs;
        co_await rt.sleep(1s);
        co_return std::make_shared<int>(runs);
    };
    std::shared_ptr<int> first, second;
    auto ask = [&](std::shared_ptr<int>& out) -> Task<void> {
        out = co_await cache.get_or_insert_with("k", init);
    };
    rt.spawn(ask(first));
    rt.spawn(ask(second));
    rt.run_until_idle();
    EXPECT_EQ(cache.init_lock_count(), 1u);  // both wait on the key's init lock
    rt.advance(1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cache.init_lock_count(), 0u);
    EXPECT_EQ(cache.get("k"), first);
}

TEST(PortableCacheInit, InitialiserReplacesEntryStoredMeanwhile) {
    TestRuntime rt;
    Cache cache(bound(4));
    auto init = [&]() -> Task<int> {
        cache.insert("k", 1);
        co_return 2;
    };
    EXPECT_EQ(rt.block_on(cache.get_or_init("k", init)), 2);
    EXPECT_EQ(cache.get("k"), 2);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(PortableCacheInit, AbandonedWaiterLeavesNoInitLock) {
    TestRuntime rt;
    Cache cache;
    auto slow = [&]() -> Task<int> {
        co_await rt.sleep(10s);
        co_return 1;
    };
    auto ask = [&]() -> Task<void> { co_await cache.get_or_init("k", slow); };
    auto owner = rt.spawn(ask());
    auto waiter = rt.spawn(ask());
    rt.run_until_idle();
    waiter.abort();
    owner.abort();
    rt.run_until_idle();
    cache.evict_expired();
    EXPECT_EQ(cache.init_lock_count(), 0u);
    EXPECT_EQ(cache.get("k"), std::nullopt);
}

TEST(PortableCacheInit, FoundValueSkipsInitialiser) {
    TestRuntime rt;
    Cache cache;
    cache.insert("k", 5);
    bool ran = false;
    auto init = [&]() -> Task<int> {
        ran = true;
        co_return 0;
    };
    EXPECT_EQ(rt.block_on(cache.get_or_init("k", init)), 5);
    EXPECT_EQ(rt.block_on(cache.get_with("k", init)), 5);
    EXPECT_FALSE(ran);
    EXPECT_EQ(cache.init_lock_count(), 0u);
}

TEST(PortableCacheKeys, PlainAndTrackedListEverything) {
    Cache plain;
    Cache tracked(bound(10));
    for (auto* cache : {&plain, &tracked}) {
        cache->insert("a", 1);
        cache->insert("b", 2);
        auto keys = cache->keys();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
    }
}

TEST(PortableCacheThreads, ConcurrentUseKeepsTheBound) {
    // Readers refresh and remove expired entries while writers insert, replace and remove.
    auto clock = std::make_shared<ManualClock>();
    PortableCacheConfig<int> config;
    config.max_capacity = 64;
    config.time_to_idle = std::chrono::microseconds(160);
    config.clock = clock;
    Cache cache(std::move(config));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, &clock, t] {
            for (int i = 0; i < 20'000; ++i) {
                const std::string key = std::to_string((i * 7 + t) % 200);
                switch (i % 5) {
                    case 0:
                        cache.insert(key, i);
                        break;
                    case 1:
                        cache.get(key);
                        break;
                    case 2:
                        cache.upsert_with(
                            key, [](const int* v) { return std::optional<int>(v ? *v + 1 : 0); });
                        break;
                    case 3:
                        cache.remove(key);
                        break;
                    default:
                        clock->advance(std::chrono::microseconds(1));
                        cache.get(key);
                        break;
                }
                if (i % 1000 == 0) cache.evict_expired();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(cache.size(), 64u);
    EXPECT_EQ(cache.stats().over_capacity_inserts, 0u);
}

}  // namespace
