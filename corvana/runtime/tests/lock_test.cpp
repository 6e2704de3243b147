#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/rw_lock.hpp"
#include "corvana_runtime/semaphore.hpp"
#include "corvana_runtime/test_runtime.hpp"

namespace corvana_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(Mutex, WaitersGetTheLockInArrivalOrder) {
    TestRuntime rt;
    Mutex mutex;
    std::vector<std::string> order;
    auto take = [&](std::string name) -> Task<void> {
        auto guard = co_await mutex.lock();
        order.push_back(name);
        co_await rt.sleep(1s);
    };
    for (const char* name : {"a", "b", "c", "d"}) rt.spawn_detached(take(name));
    rt.run_until_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"a"}));
    // A newcomer may not jump the queue, even with try_lock.
    EXPECT_FALSE(mutex.try_lock().has_value());
    rt.advance(3s);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    rt.advance(1s);
    EXPECT_FALSE(mutex.is_locked());
}

TEST(Mutex, TryLockAndGuardRelease) {
    Mutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(mutex.is_locked());
    EXPECT_FALSE(mutex.try_lock().has_value());
    auto moved = std::move(*first);  // ownership moves with the guard
    first.reset();
    EXPECT_TRUE(mutex.is_locked());
    { auto drop = std::move(moved); }
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_TRUE(mutex.try_lock().has_value());
}

// A waiter that gives up, however it is cancelled, leaves the queue and never owns the lock:
// the next waiter gets it.
TEST(Mutex, CancelledWaiterLeavesTheQueue) {
    struct Case {
        const char* name;
        bool by_abort;  // else the waiter races a sleep with ||
    };
    const Case cases[] = {{"lost a race with a sleep", false}, {"aborted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        Mutex mutex;
        auto held = mutex.try_lock();
        std::vector<std::string> got;
        auto racer = [&]() -> Task<void> {
            auto outcome = co_await (rt.sleep(1s) || mutex.lock());
            if (outcome.index() == 1) got.push_back("racer");
        };
        auto plain = [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            got.push_back("plain");
        };
        AbortHandle handle;
        if (c.by_abort) {
            handle = rt.spawn(plain());
        } else {
            rt.spawn_detached(racer());
        }
        auto next = [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            got.push_back("next");
        };
        rt.spawn_detached(next());
        rt.run_until_idle();
        handle.abort();
        rt.advance(1s);
        EXPECT_TRUE(got.empty());
        held.reset();
        rt.run_until_idle();
        EXPECT_EQ(got, (std::vector<std::string>{"next"}));
        EXPECT_FALSE(mutex.is_locked());
    }
}

TEST(RwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
    TestRuntime rt;
    RwLock lock;
    std::vector<std::string> events;
    auto reader = [&](std::string name, Duration hold) -> Task<void> {
        auto guard = co_await lock.read();
        events.push_back(name + "+");
        co_await rt.sleep(hold);
        events.push_back(name + "-");
    };
    auto writer = [&](std::string name, Duration hold) -> Task<void> {
        auto guard = co_await lock.write();
        events.push_back(name + "+");
        co_await rt.sleep(hold);
        events.push_back(name + "-");
    };
    rt.spawn_detached(reader("r1", 2s));
    rt.spawn_detached(reader("r2", 1s));
    rt.run_until_idle();
    EXPECT_EQ(events, (std::vector<std::string>{"r1+", "r2+"}));  // readers share

    rt.spawn_detached(writer("w", 1s));
    rt.spawn_detached(reader("r3", 1s));
    rt.run_until_idle();
    // r3 came after the writer: it waits, so the writer cannot be starved by a stream of readers.
    EXPECT_FALSE(lock.try_read().has_value());
    EXPECT_FALSE(lock.try_write().has_value());

    rt.advance(4s);
    EXPECT_EQ(events,
              (std::vector<std::string>{"r1+", "r2+", "r2-", "r1-", "w+", "w-", "r3+", "r3-"}));
    EXPECT_TRUE(lock.try_write().has_value());
}

TEST(RwLock, CancelledWriterLetsTheReadersBehindItIn) {
    TestRuntime rt;
    RwLock lock;
    auto first_reader = lock.try_read();
    ASSERT_TRUE(first_reader.has_value());
    std::optional<std::size_t> writer_outcome;
    bool late_reader = false;
    auto writer = [&]() -> Task<void> {
        auto outcome = co_await (rt.sleep(1s) || lock.write());
        writer_outcome = outcome.index();
    };
    auto reader = [&]() -> Task<void> {
        auto guard = co_await lock.read();
        late_reader = true;
    };
    rt.spawn_detached(writer());
    rt.spawn_detached(reader());
    rt.run_until_idle();
    EXPECT_FALSE(late_reader);
    rt.advance(1s);
    EXPECT_EQ(writer_outcome, 0u);
    EXPECT_TRUE(late_reader);
}

TEST(Semaphore, TryAcquire) {
    struct Case {
        const char* name;
        std::size_t permits;
        std::size_t want;
        bool closed;
        std::optional<AcquireError> error;
    };
    const Case cases[] = {
        {"enough", 3, 2, false, std::nullopt},
        {"all of them", 3, 3, false, std::nullopt},
        {"too many", 3, 4, false, AcquireError::NoPermits},
        {"none wanted", 0, 0, false, std::nullopt},
        {"closed", 3, 1, true, AcquireError::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Semaphore semaphore(c.permits);
        if (c.closed) semaphore.close();
        auto permit = semaphore.try_acquire(c.want);
        if (c.error) {
            ASSERT_FALSE(permit.has_value());
            EXPECT_EQ(permit.error(), *c.error);
            EXPECT_EQ(semaphore.available_permits(), c.permits);
        } else {
            ASSERT_TRUE(permit.has_value());
            EXPECT_EQ(permit->count(), c.want);
            EXPECT_EQ(semaphore.available_permits(), c.permits - c.want);
        }
    }
    EXPECT_EQ(to_string(AcquireError::Closed), "semaphore closed");
    EXPECT_EQ(fmt::format("{}", AcquireError::NoPermits), "no permits available");
}

TEST(Semaphore, PermitGivesItsPermitsBackWhenDestroyed) {
    Semaphore semaphore(5);
    {
        auto a = semaphore.try_acquire(2);
        ASSERT_TRUE(a.has_value());
        auto b = std::move(*a);
        EXPECT_EQ(a->count(), 0u);
        EXPECT_EQ(semaphore.available_permits(), 3u);
        auto c = semaphore.try_acquire(3);
        ASSERT_TRUE(c.has_value());
        *c = std::move(b);  // assigning over a permit returns what it held
        EXPECT_EQ(semaphore.available_permits(), 3u);
    }
    EXPECT_EQ(semaphore.available_permits(), 5u);
    semaphore.try_acquire(1)->forget();
    EXPECT_EQ(semaphore.available_permits(), 4u);
    semaphore.add_permits(2);
    EXPECT_EQ(semaphore.available_permits(), 6u);
}

TEST(Semaphore, ServesWaitersInArrivalOrderEvenWhenASmallerOneWouldFit) {
    TestRuntime rt;
    Semaphore semaphore(3);
    auto held = semaphore.try_acquire(2);
    std::vector<std::string> order;
    auto want = [&](std::string name, std::size_t count) -> Task<void> {
        auto permit = co_await semaphore.acquire(count);
        EXPECT_TRUE(permit.has_value());
        order.push_back(name);
        co_await rt.sleep(1s);
    };
    rt.spawn_detached(want("big", 3));
    rt.spawn_detached(want("small", 1));
    rt.run_until_idle();
    // One permit is free, but "small" queues behind "big".
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(semaphore.available_permits(), 1u);
    EXPECT_FALSE(semaphore.try_acquire(1).has_value());

    { auto release = std::move(*held); }
    rt.run_until_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"big"}));
    rt.advance(1s);
    EXPECT_EQ(order, (std::vector<std::string>{"big", "small"}));
}

TEST(Semaphore, AddPermitsWakesWaiters) {
    TestRuntime rt;
    Semaphore semaphore(0);
    int served = 0;
    auto want = [&]() -> Task<void> {
        auto permit = co_await semaphore.acquire(2);
        if (permit) ++served;
        permit->forget();
    };
    rt.spawn_detached(want());
    rt.spawn_detached(want());
    rt.run_until_idle();
    semaphore.add_permits(3);
    rt.run_until_idle();
    EXPECT_EQ(served, 1);
    semaphore.add_permits(1);
    rt.run_until_idle();
    EXPECT_EQ(served, 2);
    EXPECT_EQ(semaphore.available_permits(), 0u);
}

TEST(Semaphore, CloseFailsWaitersAndLaterAcquirers) {
    TestRuntime rt;
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire(1);
    std::vector<std::optional<AcquireError>> outcomes;
    auto want = [&]() -> Task<void> {
        auto permit = co_await semaphore.acquire(1);
        outcomes.push_back(permit ? std::nullopt : std::optional(permit.error()));
    };
    rt.spawn_detached(want());
    rt.spawn_detached(want());
    rt.run_until_idle();
    semaphore.close();
    EXPECT_TRUE(semaphore.is_closed());
    rt.spawn_detached(want());
    rt.run_until_idle();
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, AcquireError::Closed);
    { auto release = std::move(*held); }  // handing a permit back after closing is harmless
    EXPECT_EQ(semaphore.try_acquire(1).error(), AcquireError::Closed);
}

TEST(Semaphore, CancelledWaiterGetsNothingAndTheNextOneIsServed) {
    TestRuntime rt;
    Semaphore semaphore(1);
    std::vector<std::string> served;
    // The holder lets go exactly when the impatient waiter gives up: the permit granted to the
    // impatient one in that instant goes back and on to the patient one.
    auto holder = [&]() -> Task<void> {
        auto permit = co_await semaphore.acquire(1);
        co_await rt.sleep(1s);
    };
    auto impatient = [&]() -> Task<void> {
        auto outcome = co_await (rt.sleep(1s) || semaphore.acquire(1));
        if (outcome.index() == 1) served.push_back("impatient");
    };
    auto patient = [&]() -> Task<void> {
        auto permit = co_await semaphore.acquire(1);
        served.push_back("patient");
        permit->forget();
    };
    rt.spawn_detached(holder());
    rt.spawn_detached(impatient());
    rt.spawn_detached(patient());
    rt.advance(2s);
    EXPECT_EQ(served, (std::vector<std::string>{"patient"}));
    EXPECT_EQ(semaphore.available_permits(), 0u);
}

}  // namespace
}  // namespace corvana_runtime
