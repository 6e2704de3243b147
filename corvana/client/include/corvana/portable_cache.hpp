#pragma once

// The client's keyed in-memory cache: optional bound, time to live, time to idle and eviction
// guard, and an initialising lookup that runs one initialiser per key at a time.
//
// The table sits behind a read-write lock that is held only for one short step and never across
// a suspension, so lookups, insertions and removals complete at once; only the initialising
// lookups wait (for a key's init lock and for the initialiser).

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace portable_cache_detail {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    // A fresh key from the system's random source.
    static HashKey random();
};

std::uint64_t hash_bytes(const HashKey& key, std::string_view bytes);

// Stops the program: a cache was built with a guard and a time limit.
[[noreturn]] void guard_with_time_limit();
// Stops the program: an init-lock clean-up was taken twice.
[[noreturn]] void cleanup_disarmed_twice();

// A key whose hash is already known, for lookups that must not hash again.
template <class K>
struct Prehashed {
    const K* key;
    std::size_t hash;
};

// A keyed hash with a key drawn per table: texts are hashed over their bytes; any other key
// through its standard hash, re-keyed.
template <class K>
struct KeyedHash {
    using is_transparent = void;
    HashKey key = HashKey::random();

    std::size_t operator()(const K& k) const {
        if constexpr (std::is_convertible_v<const K&, std::string_view>) {
            return static_cast<std::size_t>(hash_bytes(key, std::string_view(k)));
        } else {
            const std::uint64_t plain = std::hash<K>{}(k);
            return static_cast<std::size_t>(hash_bytes(
                key, std::string_view(reinterpret_cast<const char*>(&plain), sizeof plain)));
        }
    }
    std::size_t operator()(const Prehashed<K>& k) const { return k.hash; }
};

template <class K>
struct KeyEqual {
    using is_transparent = void;
    bool operator()(const K& a, const K& b) const { return a == b; }
    bool operator()(const Prehashed<K>& a, const K& b) const { return *a.key == b; }
    bool operator()(const K& a, const Prehashed<K>& b) const { return a == *b.key; }
};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace portable_cache_detail

// The settings a cache is built with.
template <class V>
struct PortableCacheConfig {
    static constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

    // Most entries kept; absent or `unbounded` for no bound; 0 stores nothing.
    std::optional<std::uint64_t> max_capacity = std::nullopt;
    // An entry expires this long after it was stored or last replaced.
    std::optional<std::chrono::nanoseconds> time_to_live = std::nullopt;
    // An entry expires this long after it was last read (reads are recorded coarsely).
    std::optional<std::chrono::nanoseconds> time_to_idle = std::nullopt;
    // True when the entry holding the value may be evicted for capacity now. A cache with a
    // guard holds live coordination objects and must not expire by time.
    std::function<bool(const V&)> evict_guard = nullptr;
    // The monotonic clock; absent: the process-wide time provider. Read only by caches with a
    // time limit.
    std::shared_ptr<const corvana_runtime::TimeProvider> clock = nullptr;
};

// Counters of a cache's capacity evictions.
struct PortableCacheStats {
    std::uint64_t evictions = 0;
    // Insertions that found the cache still full after eviction and went ahead anyway.
    std::uint64_t over_capacity_inserts = 0;
};

template <class K, class V>
class PortableCache {
  public:
    using Config = PortableCacheConfig<V>;
    using Hash = portable_cache_detail::KeyedHash<K>;
    using Equal = portable_cache_detail::KeyEqual<K>;
    using InitLock = std::shared_ptr<corvana_runtime::Mutex>;

    enum class Mode : std::uint8_t { Plain, Tracked, GuardOnly };

    explicit PortableCache(Config config = {})
        : capacity_(config.max_capacity.value_or(Config::unbounded)),
          time_to_live_(config.time_to_live),
          time_to_idle_(config.time_to_idle),
          guard_(std::move(config.evict_guard)),
          clock_(std::move(config.clock)) {
        const bool timed = time_to_live_.has_value() || time_to_idle_.has_value();
        if (guard_ && timed) portable_cache_detail::guard_with_time_limit();
        if (capacity_ == Config::unbounded && !timed)
            mode_ = guard_ ? Mode::GuardOnly : Mode::Plain;
        else
            mode_ = Mode::Tracked;
    }
    PortableCache(const PortableCache&) = delete;
    PortableCache& operator=(const PortableCache&) = delete;

    Mode mode() const { return mode_; }

    // The live value, or nothing. Removes an entry found expired.
    std::optional<V> get(const K& key) const {
        std::shared_lock read(mutex_);
        if (mode_ == Mode::Plain) {
            auto it = plain_.find(key);
            if (it == plain_.end()) return std::nullopt;
            return it->second;
        }
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        const std::uint64_t now = now_nanos();
        Entry& entry = it->second;
        if (expired(entry, now)) {
            const std::uint64_t seq = entry.seq;
            const std::uint64_t inserted_at = entry.inserted_at;
            read.unlock();
            std::unique_lock write(mutex_);
            auto again = entries_.find(key);
            if (again != entries_.end() && again->second.seq == seq &&
                again->second.inserted_at == inserted_at && expired(again->second, now))
                erase(again);
            return std::nullopt;
        }
        if (mode_ == Mode::Tracked) entry.accessed.store(true, std::memory_order_relaxed);
        std::optional<V> value(entry.value);
        if (!idle_refresh_due(entry, now)) return value;
        read.unlock();
        std::unique_lock write(mutex_);
        auto again = entries_.find(key);
        if (again != entries_.end() && idle_refresh_due(again->second, now))
            again->second.last_access = now;
        return value;
    }

    // Stores or replaces; never refuses (a full cache whose entries are all guarded grows).
    void insert(K key, V value) {
        if (capacity_ == 0) return;
        const std::uint64_t now = now_nanos();
        std::unique_lock write(mutex_);
        store(std::move(key), std::move(value), now);
    }

    // Hands `update` the live value (a null pointer when there is none); what it returns, when
    // anything, replaces or adds the entry. Called under the write lock: keep it short.
    template <class F>
    requires std::invocable<F&, const V*>
    void upsert_with(const K& key, F update) {
        const std::uint64_t now = now_nanos();
        std::unique_lock write(mutex_);
        if (mode_ == Mode::Plain) {
            auto it = plain_.find(key);
            std::optional<V> next = update(it == plain_.end() ? nullptr : &it->second);
            if (!next) return;
            if (it != plain_.end())
                it->second = std::move(*next);
            else
                plain_.emplace(key, std::move(*next));
            return;
        }
        auto it = entries_.find(key);
        if (it != entries_.end() && expired(it->second, now)) {
            erase(it);
            it = entries_.end();
        }
        std::optional<V> next = update(it == entries_.end() ? nullptr : &it->second.value);
        if (!next) return;
        if (it != entries_.end()) {
            replace(it->second, std::move(*next), now);
        } else if (capacity_ != 0) {
            store(key, std::move(*next), now);
        }
    }
    // The same, under the name the retry paths know it by.
    template <class F>
    requires std::invocable<F&, const V*>
    void update(const K& key, F update) { upsert_with(key, std::move(update)); }

    // Removes the entry; its value when it had not expired.
    std::optional<V> remove(const K& key) {
        std::unique_lock write(mutex_);
        if (mode_ == Mode::Plain) {
            auto node = plain_.extract(key);
            if (node.empty()) return std::nullopt;
            return std::move(node.mapped());
        }
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        if (mode_ == Mode::Tracked) order_.erase(it->second.seq);
        auto node = entries_.extract(it);
        if (expired(node.mapped(), now_nanos())) return std::nullopt;
        return std::move(node.mapped().value);
    }

    void invalidate(const K& key) {
        std::unique_lock write(mutex_);
        if (mode_ == Mode::Plain) {
            plain_.erase(key);
            return;
        }
        auto it = entries_.find(key);
        if (it != entries_.end()) erase(it);
    }

    // Drops every entry; counters, sequence numbers and init locks stay.
    void clear() {
        std::unique_lock write(mutex_);
        plain_.clear();
        order_.clear();
        entries_.clear();
    }
    // The same, under the name the connection teardown knows it by.
    void invalidate_all() { clear(); }

    // Every stored entry as (key, value), expired ones included until swept; no order.
    std::vector<std::pair<K, V>> keys() const {
        std::shared_lock read(mutex_);
        std::vector<std::pair<K, V>> out;
        out.reserve(mode_ == Mode::Plain ? plain_.size() : entries_.size());
        if (mode_ == Mode::Plain)
            for (const auto& [k, v] : plain_) out.emplace_back(k, v);
        else
            for (const auto& [k, e] : entries_) out.emplace_back(k, e.value);
        return out;
    }

    std::size_t size() const {
        std::shared_lock read(mutex_);
        return mode_ == Mode::Plain ? plain_.size() : entries_.size();
    }
    PortableCacheStats stats() const {
        std::shared_lock read(mutex_);
        return {evictions_, over_capacity_inserts_};
    }

    // The live value, or the initialiser's: of all callers that find the key missing, one at a
    // time runs its initialiser under the key's init lock; the others wait and take its value.
    // `init` is a callable giving a `Task<V>`; it runs on the caller's task.
    template <class Init>
    corvana_runtime::Task<V> get_or_init(K key, Init init) {
        std::shared_ptr<InitLockTable> table = init_table();
        const std::uint64_t hash = table->hash(key);
        InitCleanup cleanup(table, hash, begin_init(*table, hash));
        InitLock lock = cleanup.lock();
        auto held = co_await lock->lock();
        std::optional<V> found = get(key);
        if (!found) {
            auto produce = init();
            V made = co_await std::move(produce);
            if (capacity_ != 0) {
                const std::uint64_t now = now_nanos();
                std::unique_lock write(mutex_);
                store(key, made, now);
            }
            found.emplace(std::move(made));
        }
        held = {};
        lock.reset();
        finish_init(*table, hash, cleanup.disarm());
        co_return std::move(*found);
    }
    // A plain lookup first; the initialising lookup only on a miss.
    template <class Init>
    corvana_runtime::Task<V> get_with(K key, Init init) {
        if (std::optional<V> found = get(key)) co_return std::move(*found);
        auto slow = get_or_init(std::move(key), std::move(init));
        V value = co_await std::move(slow);
        co_return value;
    }
    template <class Init>
    corvana_runtime::Task<V> get_or_insert_with(K key, Init init) {
        auto slow = get_with(std::move(key), std::move(init));
        V value = co_await std::move(slow);
        co_return value;
    }

    // The maintenance sweep: drops expired entries and idle init locks.
    void evict_expired() {
        if (mode_ == Mode::Tracked && (time_to_live_ || time_to_idle_)) {
            const std::uint64_t now = now_nanos();
            std::unique_lock write(mutex_);
            std::vector<typename Order::iterator> gone;
            for (auto it = order_.begin(); it != order_.end(); ++it)
                if (expired(it->second->second, now)) gone.push_back(it);
            for (auto record : gone) {
                auto entry = find_node(*record->second);
                order_.erase(record);
                entries_.erase(entry);
            }
        }
        prune_init_locks();
    }

    // Drops every init lock that nobody holds or waits for.
    void prune_init_locks() {
        std::shared_ptr<InitLockTable> table;
        {
            std::lock_guard lock(init_table_mutex_);
            table = init_table_;
        }
        if (!table) return;
        std::lock_guard lock(table->mutex);
        std::erase_if(table->locks, [](const auto& item) { return item.second.use_count() < 2; });
    }

    // How many init locks the table holds (none before the first initialising lookup).
    std::size_t init_lock_count() const {
        std::shared_ptr<InitLockTable> table;
        {
            std::lock_guard lock(init_table_mutex_);
            table = init_table_;
        }
        if (!table) return 0;
        std::lock_guard lock(table->mutex);
        return table->locks.size();
    }

  private:
    struct Entry {
        Entry(V v, std::uint64_t now, std::size_t h)
            : value(std::move(v)), inserted_at(now), last_access(now), hash(h) {}
        V value;
        std::uint64_t inserted_at;
        std::uint64_t last_access;
        std::uint64_t seq = 0;
        // The key's hash under the table's key: eviction finds the entry without hashing again.
        std::size_t hash;
        // Set by reads, cleared by the eviction walk: the entry's second chance.
        mutable std::atomic<bool> accessed{false};
    };
    using Entries = std::unordered_map<K, Entry, Hash, Equal>;
    // Eviction queue: sequence number to the entry's node (nodes never move).
    using Order = std::map<std::uint64_t, typename Entries::value_type*>;

    struct InitLockTable {
        std::mutex mutex;
        Hash hasher;
        std::unordered_map<std::uint64_t, InitLock> locks;
        std::uint64_t hash(const K& key) const { return hasher(key); }
    };

    // Takes a key's init lock out of the table again when the initialising lookup is abandoned.
    class InitCleanup {
      public:
        InitCleanup(std::shared_ptr<InitLockTable> table, std::uint64_t hash, InitLock lock)
            : table_(std::move(table)), hash_(hash), lock_(std::move(lock)) {}
        InitCleanup(const InitCleanup&) = delete;
        InitCleanup& operator=(const InitCleanup&) = delete;
        ~InitCleanup() {
            if (!armed_) return;
            // Cannot wait here: a busy table leaves the entry to the next prune.
            std::unique_lock lock(table_->mutex, std::try_to_lock);
            if (lock.owns_lock()) drop_if_idle(*table_, hash_, lock_);
        }
        InitLock lock() const { return lock_; }
        InitLock disarm() {
            if (!armed_) portable_cache_detail::cleanup_disarmed_twice();
            armed_ = false;
            return std::move(lock_);
        }

      private:
        std::shared_ptr<InitLockTable> table_;
        std::uint64_t hash_;
        InitLock lock_;
        bool armed_ = true;
    };

    // Table lock held. Removes the hash's init lock when only the table and `mine` hold it.
    static void drop_if_idle(InitLockTable& table, std::uint64_t hash, const InitLock& mine) {
        auto it = table.locks.find(hash);
        if (it != table.locks.end() && it->second == mine && mine.use_count() <= 2)
            table.locks.erase(it);
    }

    static InitLock begin_init(InitLockTable& table, std::uint64_t hash) {
        std::lock_guard lock(table.mutex);
        auto& slot = table.locks[hash];
        if (!slot) slot = std::make_shared<corvana_runtime::Mutex>();
        return slot;
    }
    static void finish_init(InitLockTable& table, std::uint64_t hash, InitLock mine) {
        std::lock_guard lock(table.mutex);
        drop_if_idle(table, hash, mine);
    }

    std::shared_ptr<InitLockTable> init_table() {
        std::lock_guard lock(init_table_mutex_);
        if (!init_table_) init_table_ = std::make_shared<InitLockTable>();
        return init_table_;
    }

    std::uint64_t now_nanos() const {
        if (!time_to_live_ && !time_to_idle_) return 0;
        const auto& clock = clock_ ? *clock_ : corvana_runtime::time::provider();
        const auto since = clock.now().time_since_epoch();
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
    }
    static std::uint64_t elapsed(std::uint64_t now, std::uint64_t stamp) {
        return stamp > now ? 0 : now - stamp;
    }
    static bool reached(std::uint64_t elapsed, std::chrono::nanoseconds limit) {
        return limit.count() <= 0 || elapsed >= static_cast<std::uint64_t>(limit.count());
    }
    bool expired(const Entry& entry, std::uint64_t now) const {
        return (time_to_live_ && reached(elapsed(now, entry.inserted_at), *time_to_live_)) ||
               (time_to_idle_ && reached(elapsed(now, entry.last_access), *time_to_idle_));
    }
    bool idle_refresh_due(const Entry& entry, std::uint64_t now) const {
        return time_to_idle_ && reached(elapsed(now, entry.last_access), *time_to_idle_ / 16);
    }

    bool bounded() const { return capacity_ != Config::unbounded; }

    typename Entries::iterator find_node(const typename Entries::value_type& node) const {
        return entries_.find(portable_cache_detail::Prehashed<K>{&node.first, node.second.hash});
    }

    // Write lock held.
    void erase(typename Entries::iterator it) const {
        if (mode_ == Mode::Tracked) order_.erase(it->second.seq);
        entries_.erase(it);
    }
    static void replace(Entry& entry, V value, std::uint64_t now) {
        entry.value = std::move(value);
        entry.inserted_at = now;
        entry.last_access = now;
    }

    // Write lock held; capacity above 0.
    void store(K key, V value, std::uint64_t now) {
        if (mode_ == Mode::Plain) {
            plain_.insert_or_assign(std::move(key), std::move(value));
            return;
        }
        const std::size_t hash = entries_.hash_function()(key);
        if (auto it = entries_.find(portable_cache_detail::Prehashed<K>{&key, hash});
            it != entries_.end()) {
            replace(it->second, std::move(value), now);
            return;
        }
        if (bounded()) {
            evict_for_capacity();
            if (entries_.size() >= capacity_)
                over_capacity_inserts_ =
                    portable_cache_detail::saturating_add(over_capacity_inserts_, 1);
        }
        auto [it, added] = entries_.try_emplace(std::move(key), std::move(value), now, hash);
        it->second.seq = next_seq_++;
        if (mode_ == Mode::Tracked) order_.emplace(it->second.seq, &*it);
    }

    // Write lock held. Second chance over insertion order; with a guard, at most 64 candidates
    // per insertion, resuming where the last walk stopped.
    void evict_for_capacity() {
        constexpr std::uint64_t guarded_budget = 64;
        std::uint64_t budget = guarded_budget;
        std::vector<typename Order::iterator> requeue;
        while (entries_.size() >= capacity_) {
            requeue.clear();
            auto victim = order_.end();
            auto it = guard_ ? order_.lower_bound(evict_cursor_) : order_.begin();
            for (; it != order_.end(); ++it) {
                if (guard_) {
                    if (budget == 0) break;
                    --budget;
                    evict_cursor_ = portable_cache_detail::saturating_add(it->first, 1);
                }
                Entry& entry = it->second->second;
                if (guard_ && !guard_(entry.value)) continue;
                if (entry.accessed.exchange(false, std::memory_order_relaxed)) {
                    requeue.push_back(it);
                } else {
                    victim = it;
                    break;
                }
            }
            if (guard_ && it == order_.end() && budget > 0) evict_cursor_ = 0;
            for (auto record : requeue) {
                auto* node = record->second;
                order_.erase(record);
                node->second.seq = next_seq_++;
                order_.emplace(node->second.seq, node);
            }
            if (victim != order_.end()) {
                auto entry = find_node(*victim->second);
                order_.erase(victim);
                entries_.erase(entry);
                evictions_ = portable_cache_detail::saturating_add(evictions_, 1);
                continue;
            }
            if (requeue.empty()) break;
        }
    }

    const std::uint64_t capacity_;
    const std::optional<std::chrono::nanoseconds> time_to_live_;
    const std::optional<std::chrono::nanoseconds> time_to_idle_;
    const std::function<bool(const V&)> guard_;
    const std::shared_ptr<const corvana_runtime::TimeProvider> clock_;
    Mode mode_ = Mode::Plain;

    mutable std::shared_mutex mutex_;
    std::unordered_map<K, V, Hash, Equal> plain_;
    mutable Entries entries_;
    mutable Order order_;
    std::uint64_t next_seq_ = 0;
    std::uint64_t evict_cursor_ = 0;
    std::uint64_t evictions_ = 0;
    std::uint64_t over_capacity_inserts_ = 0;

    mutable std::mutex init_table_mutex_;
    std::shared_ptr<InitLockTable> init_table_;
};

}  // namespace corvana
