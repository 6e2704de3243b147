#include "corvana/store/store_locks.hpp"

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using corvana::GroupLockGuard;
using corvana::SharedLock;
using corvana::StoreLocks;
using corvana_binary::Jid;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;

TEST(StoreLocks, ConcurrentFirstUsersShareOneLock) {
    TestRuntime rt;
    StoreLocks locks;
    SharedLock a, b;
    auto ask = [&](SharedLock& out) -> Task<void> { out = co_await locks.session_lock("1.2"); };
    rt.spawn(ask(a));
    rt.spawn(ask(b));
    rt.run_until_idle();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a->is_locked());  // handed out unlocked
    EXPECT_EQ(locks.session_locks().init_lock_count(), 0u);

    // Both lock it: one waits for the other.
    auto first = a->try_lock();
    EXPECT_TRUE(first);
    EXPECT_FALSE(b->try_lock());
}

TEST(StoreLocks, HeldLockOutlivesTheBound) {
    TestRuntime rt;
    StoreLocks locks({.session_locks = 1, .group_locks = 1});
    SharedLock held = rt.block_on(locks.session_lock("a.1"));
    auto guard = held->try_lock();
    SharedLock other = rt.block_on(locks.session_lock("b.1"));
    EXPECT_NE(held, other);
    EXPECT_EQ(locks.session_locks().size(), 2u);
    // Asked again while in use: the very same lock, never a second one.
    EXPECT_EQ(rt.block_on(locks.session_lock("a.1")), held);

    guard.reset();
    held.reset();
    other.reset();
    rt.block_on(locks.session_lock("c.1"));
    EXPECT_EQ(locks.session_locks().size(), 1u);
    EXPECT_FALSE(locks.session_locks().get("a.1"));
}

TEST(StoreLocks, CapacitiesBelowOneCountAsOne) {
    TestRuntime rt;
    StoreLocks locks({.session_locks = 0, .group_locks = 0});
    rt.block_on(locks.session_lock("a.1"));
    rt.block_on(locks.session_lock("b.1"));
    EXPECT_EQ(locks.session_locks().size(), 1u);
    EXPECT_EQ(locks.group_locks().mode(), (corvana::PortableCache<Jid, SharedLock>::Mode::Tracked));

    StoreLocks unbounded({.session_locks = ~std::uint64_t{0}, .group_locks = ~std::uint64_t{0}});
    EXPECT_EQ(unbounded.session_locks().mode(),
              (corvana::PortableCache<std::string, SharedLock>::Mode::GuardOnly));
}

TEST(StoreLocks, GroupLockIsHeldUntilItsGuardGoes) {
    TestRuntime rt;
    StoreLocks locks;
    const Jid group = Jid::group("120363000000000001");
    std::optional<GroupLockGuard> first = rt.block_on(locks.group_lock(group));
    bool second_held = false;
    std::optional<GroupLockGuard> second;
    auto take = [&]() -> Task<void> {
        second.emplace(co_await locks.group_lock(group));
        second_held = true;
    };
    rt.spawn(take());
    rt.run_until_idle();
    EXPECT_FALSE(second_held);
    EXPECT_TRUE(first->lock()->is_locked());
    first.reset();
    rt.run_until_idle();
    EXPECT_TRUE(second_held);
    EXPECT_EQ(second->lock(), locks.group_locks().get(group));
}

}  // namespace
