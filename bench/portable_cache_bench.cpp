// The client's portable cache and per-address locks against a standard map under a standard
// read-write lock, at 10,000 entries.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvana/portable_cache.hpp"
#include "corvana/store/store_locks.hpp"

namespace {

namespace asio = boost::asio;
constexpr std::size_t entries = 10'000;

std::vector<std::string> addresses(std::size_t n, std::string_view prefix = "") {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string address(prefix);
        address += std::to_string(15550000000 + i);
        address += ".1";
        out.push_back(std::move(address));
    }
    return out;
}

// A standard map behind a standard read-write lock: what the cache is measured against.
struct LockedMap {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<int>> map;

    std::shared_ptr<int> get(const std::string& key) {
        std::shared_lock lock(mutex);
        auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    }
    void insert_evicting(std::string key, std::shared_ptr<int> value) {
        std::unique_lock lock(mutex);
        if (map.size() >= entries) map.erase(map.begin());
        map.insert_or_assign(std::move(key), std::move(value));
    }
};

using Cache = corvana::PortableCache<std::string, std::shared_ptr<int>>;

corvana::PortableCacheConfig<std::shared_ptr<int>> bounded() {
    corvana::PortableCacheConfig<std::shared_ptr<int>> config;
    config.max_capacity = entries;
    return config;
}

void BM_PortableCacheHit(benchmark::State& state) {
    Cache cache(bounded());
    const auto keys = addresses(entries);
    for (const auto& k : keys) cache.insert(k, std::make_shared<int>(1));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(keys[i]));
        i = (i + 1) % entries;
    }
}
BENCHMARK(BM_PortableCacheHit);

void BM_LockedMapHit(benchmark::State& state) {
    LockedMap map;
    const auto keys = addresses(entries);
    for (const auto& k : keys) map.map.emplace(k, std::make_shared<int>(1));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.get(keys[i]));
        i = (i + 1) % entries;
    }
}
BENCHMARK(BM_LockedMapHit);

void BM_PortableCacheMissWithEviction(benchmark::State& state) {
    Cache cache(bounded());
    const auto full = addresses(entries);
    for (const auto& k : full) cache.insert(k, std::make_shared<int>(1));
    // Twice the capacity: each key comes back after it was evicted, so every lookup misses.
    const auto fresh = addresses(2 * entries, "9");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& key = fresh[i];
        if (!cache.get(key)) cache.insert(key, std::make_shared<int>(2));
        i = (i + 1) % fresh.size();
    }
    state.counters["evictions"] = benchmark::Counter(static_cast<double>(cache.stats().evictions),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PortableCacheMissWithEviction);

void BM_LockedMapMissWithEviction(benchmark::State& state) {
    LockedMap map;
    const auto full = addresses(entries);
    for (const auto& k : full) map.map.emplace(k, std::make_shared<int>(1));
    const auto fresh = addresses(2 * entries, "9");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& key = fresh[i];
        if (!map.get(key)) map.insert_evicting(key, std::make_shared<int>(2));
        i = (i + 1) % fresh.size();
    }
}
BENCHMARK(BM_LockedMapMissWithEviction);

// Every iteration takes one address's lock and releases it, walking 10,000 addresses.
corvana_runtime::Task<void> lock_addresses(benchmark::State& state, corvana::StoreLocks& locks,
                                           const std::vector<std::string>& keys) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto handle = co_await locks.session_lock(keys[i]);
        auto guard = co_await handle->lock();
        benchmark::DoNotOptimize(guard);
        i = (i + 1) % entries;
    }
}

void BM_SessionLockAndUnlock(benchmark::State& state) {
    corvana::StoreLocks locks;
    const auto keys = addresses(entries);
    asio::io_context io;
    asio::co_spawn(io, lock_addresses(state, locks, keys), asio::detached);
    io.run();
}
BENCHMARK(BM_SessionLockAndUnlock);

void BM_StdMutexTableLockAndUnlock(benchmark::State& state) {
    std::shared_mutex table_lock;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    const auto keys = addresses(entries);
    for (const auto& k : keys) table.emplace(k, std::make_unique<std::mutex>());
    std::size_t i = 0;
    for (auto _ : state) {
        std::mutex* m = nullptr;
        {
            std::shared_lock lock(table_lock);
            m = table.find(keys[i])->second.get();
        }
        std::lock_guard guard(*m);
        benchmark::DoNotOptimize(m);
        i = (i + 1) % entries;
    }
}
BENCHMARK(BM_StdMutexTableLockAndUnlock);

}  // namespace
