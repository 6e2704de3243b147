#include "corvana_runtime/default_runtime.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/notify.hpp"
#include "log_records.hpp"

namespace corvana_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Waits on the test thread until `done` holds; outcome checks only, no timing.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 20'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(DefaultRuntime, ManyTasksContendingAMutexKeepTheCounterExact) {
    DefaultRuntime rt(4);
    Mutex mutex;
    constexpr int tasks = 16;
    constexpr int rounds = 200;
    long counter = 0;  // guarded by `mutex` only
    auto [done_tx, done_rx] = Channel<int>::make(tasks);
    auto worker = [&](Channel<int>::Sender done) -> Task<void> {
        for (int i = 0; i < rounds; ++i) {
            auto guard = co_await mutex.lock();
            const long seen = counter;
            // Suspend inside the critical section so that the others pile up on the lock.
            co_await rt.sleep(0s);
            counter = seen + 1;
        }
        co_await done.send(1);
    };
    for (int t = 0; t < tasks; ++t) rt.spawn_detached(worker(done_tx));
    auto wait_all = [](Channel<int>::Receiver done) -> Task<int> {
        int finished = 0;
        while (finished < tasks) {
            const auto received = co_await done.receive();
            if (!received) break;
            ++finished;
        }
        co_return finished;
    };
    EXPECT_EQ(rt.block_on(wait_all(std::move(done_rx))), tasks);
    EXPECT_EQ(counter, long{tasks} * rounds);
}

TEST(DefaultRuntime, ChannelBackPressureDeliversEveryValueOnceInProducerOrder) {
    DefaultRuntime rt(4);
    constexpr std::uint32_t producers = 6;
    constexpr std::uint32_t per_producer = 500;
    auto [tx, rx] = Channel<std::pair<std::uint32_t, std::uint32_t>>::make(8);
    for (std::uint32_t p = 0; p < producers; ++p) {
        rt.spawn_detached([](auto tx, std::uint32_t p) -> Task<void> {
            for (std::uint32_t i = 0; i < per_producer; ++i) {
                auto sent = co_await tx.send({p, i});
                if (!sent) throw std::runtime_error("send failed");
            }
        }(tx, p));
    }
    // The consumer sees the end only when every producer has dropped its sender.
    { auto drop = std::move(tx); }
    const auto received = rt.block_on(
        [](auto rx) -> Task<std::vector<std::pair<std::uint32_t, std::uint32_t>>> {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
            for (;;) {
                EXPECT_LE(rx.size(), 8u);
                auto value = co_await rx.receive();
                if (!value) break;
                out.push_back(*value);
            }
            co_return out;
        }(std::move(rx)));

    ASSERT_EQ(received.size(), std::size_t{producers} * per_producer);
    std::vector<std::uint32_t> next(producers, 0);
    for (const auto& [p, i] : received) {
        ASSERT_LT(p, producers);
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
    }
}

TEST(DefaultRuntime, AbortEndsASleepingTask) {
    DefaultRuntime rt(2);
    std::atomic<int> step = 0;
    auto body = [&]() -> Task<void> {
        step = 1;
        co_await rt.sleep(1h);
        step = 2;
    };
    auto handle = rt.spawn(body());
    ASSERT_TRUE(eventually([&] { return step.load() == 1; }));
    handle.abort();
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    EXPECT_EQ(step.load(), 1);
}

TEST(DefaultRuntime, AbortEndsATaskWaitingForALock) {
    DefaultRuntime rt(2);
    Mutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    auto body = [](Mutex& m) -> Task<void> { auto guard = co_await m.lock(); };
    auto handle = rt.spawn(body(mutex));
    handle.abort();
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    held.reset();
    // The aborted waiter left the queue: the lock is free again.
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(DefaultRuntime, SpawnBlockingRunsOnTheBlockingPoolAndContainsFailures) {
    DefaultRuntime rt(2);
    LogRecords records;
    auto body = [&]() -> Task<int> {
        co_await rt.spawn_blocking([] { throw std::runtime_error("job failed"); });
        co_return co_await run_blocking<int>(rt, [] { return 42; });
    };
    const int value = rt.block_on(body());
    const std::string log = records.text();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(log, "corvana_runtime: blocking job failed: job failed\n");
}

TEST(DefaultRuntime, SleepOrLockOnRealThreads) {
    DefaultRuntime rt(4);
    Mutex mutex;
    auto held = mutex.try_lock();
    auto race = [&](Duration timeout) -> Task<std::size_t> {
        auto outcome = co_await (rt.sleep(timeout) || mutex.lock());
        co_return outcome.index();
    };
    EXPECT_EQ(rt.block_on(race(1ms)), 0u);
    held.reset();
    EXPECT_EQ(rt.block_on(race(1h)), 1u);
    EXPECT_FALSE(mutex.is_locked());
}

TEST(DefaultRuntime, EscapingExceptionIsLoggedWithoutEndingTheProcess) {
    DefaultRuntime rt(2);
    LogRecords records;
    rt.spawn_detached([]() -> Task<void> {
        throw std::runtime_error("detached boom");
        co_return;
    }());
    auto handle = rt.spawn([]() -> Task<void> {
        throw std::logic_error("spawned boom");
        co_return;
    }());
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    const int after = rt.block_on([]() -> Task<int> { co_return 1; }());
    rt.shutdown();
    const std::string log = records.text();
    EXPECT_EQ(after, 1);
    // The detached task may still be queued at shutdown; the handle's task has been reported.
    EXPECT_NE(log.find("task failed: spawned boom\n"), std::string::npos);
}

TEST(DefaultRuntime, ShutdownDestroysTasksStillSuspended) {
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    Mutex mutex;  // outlives the runtime: a lock held by a destroyed task must come free
    Notify notify;
    auto [tx, rx] = Channel<int>::make(1);
    AbortHandle handle;
    std::atomic<int> started = 0;
    auto holder = [](std::atomic<int>& started, std::shared_ptr<int> keep,
                     Task<void> wait) -> Task<void> {
        ++started;
        co_await std::move(wait);
        (void)keep;
    };
    auto lock_and_sleep = [](Mutex& m, Runtime& rt) -> Task<void> {
        auto guard = co_await m.lock();
        co_await rt.sleep(1h);
    };
    auto receive = [](Channel<int>::Receiver rx) -> Task<void> { co_await rx.receive(); };
    {
        DefaultRuntime rt(2);
        rt.spawn_detached(holder(started, sentinel, lock_and_sleep(mutex, rt)));
        rt.spawn_detached(holder(started, sentinel, notify.notified()));
        rt.spawn_detached(holder(started, sentinel, receive(rx)));
        handle = rt.spawn(holder(started, sentinel, rt.sleep(1h)));
        ASSERT_TRUE(eventually([&] { return started.load() == 4 && mutex.is_locked(); }));
        sentinel.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(handle.is_finished());
    EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace corvana_runtime
