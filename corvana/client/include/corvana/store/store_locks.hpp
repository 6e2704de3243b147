#pragma once

// The locks around Signal work: one per remote Signal address and one per group, each kept in a
// bounded cache that never drops a lock somebody holds, waits for or keeps a handle to.

#include <cstdint>
#include <memory>
#include <string>

#include "corvana/portable_cache.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

using SharedLock = std::shared_ptr<corvana_runtime::Mutex>;

// A held group lock; keeps its own handle, so the lock stays in its table while held.
class GroupLockGuard {
  public:
    GroupLockGuard(SharedLock lock, corvana_runtime::Mutex::Guard guard)
        : lock_(std::move(lock)), guard_(std::move(guard)) {}
    GroupLockGuard(GroupLockGuard&&) noexcept = default;
    GroupLockGuard& operator=(GroupLockGuard&&) noexcept = default;

    const SharedLock& lock() const { return lock_; }

  private:
    SharedLock lock_;
    // Declared last: released before the handle goes.
    corvana_runtime::Mutex::Guard guard_;
};

// How many idle locks each table keeps; the largest value means no bound, below 1 counts as 1.
struct StoreLockCapacities {
    std::uint64_t session_locks = 10'000;
    std::uint64_t group_locks = 512;
};

class StoreLocks {
  public:
    using Capacities = StoreLockCapacities;

    explicit StoreLocks(Capacities capacities = {});

    // The lock of one Signal address ("name.device"), unlocked; two tasks asking at once for a
    // new address get the same lock. Callers lock several in the order of their list.
    corvana_runtime::Task<SharedLock> session_lock(std::string address_text);
    // Waits until it holds the group's lock.
    corvana_runtime::Task<GroupLockGuard> group_lock(corvana_binary::Jid group);

    PortableCache<std::string, SharedLock>& session_locks() { return session_locks_; }
    PortableCache<corvana_binary::Jid, SharedLock>& group_locks() { return group_locks_; }

  private:
    PortableCache<std::string, SharedLock> session_locks_;
    PortableCache<corvana_binary::Jid, SharedLock> group_locks_;
};

}  // namespace corvana
