#include "corvana/store/store_locks.hpp"

#include "corvana/client/store_adapter.hpp"

#include <algorithm>
#include <utility>

namespace corvana {

namespace {

// Only the cache holds it: nobody holds, waits for or keeps the lock.
bool idle(const SharedLock& lock) {
    return lock.use_count() < 2;
}

PortableCacheConfig<SharedLock> lock_table(std::uint64_t capacity) {
    PortableCacheConfig<SharedLock> config;
    config.max_capacity = std::max<std::uint64_t>(capacity, 1);
    config.evict_guard = idle;
    return config;
}

corvana_runtime::Task<SharedLock> new_lock() {
    co_return ClientStoreAdapter::create_lock();
}

}  // namespace

StoreLocks::StoreLocks(Capacities capacities)
    : session_locks_(lock_table(capacities.session_locks)),
      group_locks_(lock_table(capacities.group_locks)) {}

corvana_runtime::Task<SharedLock> StoreLocks::session_lock(std::string address_text) {
    // The common case, a known address, needs no initialising lookup.
    if (std::optional<SharedLock> known = session_locks_.get(address_text))
        co_return std::move(*known);
    auto found = session_locks_.get_or_init(std::move(address_text), new_lock);
    SharedLock lock = co_await std::move(found);
    co_return lock;
}

corvana_runtime::Task<GroupLockGuard> StoreLocks::group_lock(corvana_binary::Jid group) {
    SharedLock lock;
    if (std::optional<SharedLock> known = group_locks_.get(group)) {
        lock = std::move(*known);
    } else {
        auto found = group_locks_.get_or_init(std::move(group), new_lock);
        lock = co_await std::move(found);
    }
    auto guard = co_await lock->lock();
    co_return GroupLockGuard(std::move(lock), std::move(guard));
}

}  // namespace corvana
