#include "corvana_runtime/test_runtime.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/time.hpp"
#include "log_records.hpp"

namespace corvana_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(TestRuntimeSleep, FiresInDeadlineOrderAndNeverEarly) {
    TestRuntime rt;
    struct Fired {
        std::string name;
        Duration at;
    };
    std::vector<Fired> fired;
    auto sleeper = [&](std::string name, Duration d) -> Task<void> {
        co_await rt.sleep(d);
        fired.push_back({name, rt.elapsed()});
    };
    rt.spawn_detached(sleeper("c", 30ms));
    rt.spawn_detached(sleeper("a", 10ms));
    rt.spawn_detached(sleeper("b", 20ms));
    rt.spawn_detached(sleeper("a2", 10ms));  // same deadline: in the order the sleeps began
    rt.run_until_idle();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(rt.pending_sleeps(), 4u);

    rt.advance(9ms);
    EXPECT_TRUE(fired.empty());

    rt.advance(16ms);  // to 25 ms
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].name, "a");
    EXPECT_EQ(fired[1].name, "a2");
    EXPECT_EQ(fired[2].name, "b");
    // Each sleeper woke at its own deadline, not at the end of the step.
    EXPECT_EQ(fired[0].at, 10ms);
    EXPECT_EQ(fired[2].at, 20ms);
    EXPECT_EQ(rt.elapsed(), 25ms);

    rt.advance(5ms);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[3].name, "c");
    EXPECT_EQ(rt.pending_sleeps(), 0u);
}

TEST(TestRuntimeSleep, LoopSleepingThirtySecondsRunsThreeTimesInNinety) {
    TestRuntime rt;
    int runs = 0;
    auto loop = [&]() -> Task<void> {
        for (;;) {
            co_await rt.sleep(30s);
            ++runs;
        }
    };
    rt.spawn_detached(loop());
    rt.advance(89s);
    EXPECT_EQ(runs, 2);
    rt.advance(1s);
    EXPECT_EQ(runs, 3);
}

TEST(TestRuntimeSleep, ZeroSleepCompletesWithoutTimeMoving) {
    TestRuntime rt;
    bool done = false;
    auto body = [&]() -> Task<void> {
        co_await rt.sleep(0s);
        co_await rt.sleep(-1s);
        done = true;
    };
    rt.spawn_detached(body());
    rt.run_until_idle();
    EXPECT_TRUE(done);
    EXPECT_EQ(rt.elapsed(), 0s);
}

// A race of a sleep against a lock finishes whichever side wins, and the loser leaves no trace.
TEST(TestRuntimeSleep, SleepOrLockFinishesEitherWay) {
    struct Case {
        const char* name;
        bool held;            // the mutex is held when the race starts
        Duration release_at;  // when the holder lets go (if held)
        std::size_t winner;   // 0: the sleep, 1: the lock
        Duration finished_at;
    };
    const Case cases[] = {
        {"free lock wins at once", false, 0s, 1, 0s},
        {"held lock times out", true, 5s, 0, 1s},
        {"lock released before the deadline wins", true, 500ms, 1, 500ms},
        // Both become ready in the same instant: the sleep began first and wins, and the lock
        // granted meanwhile goes back.
        {"tie goes to the sleep, lock returned", true, 1s, 0, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        Mutex mutex;
        std::optional<std::size_t> winner;
        Duration finished_at{};
        auto holder = [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            co_await rt.sleep(c.release_at);
        };
        auto racer = [&]() -> Task<void> {
            auto outcome = co_await (rt.sleep(1s) || mutex.lock());
            winner = outcome.index();
            finished_at = rt.elapsed();
        };
        if (c.held) {
            rt.spawn_detached(holder());
            rt.run_until_idle();
        }
        rt.spawn_detached(racer());
        rt.advance(10s);
        ASSERT_TRUE(winner.has_value());
        EXPECT_EQ(*winner, c.winner);
        EXPECT_EQ(finished_at, c.finished_at);
        // Whoever won, nothing holds or waits for the lock any more.
        EXPECT_FALSE(mutex.is_locked());
        EXPECT_EQ(rt.pending_sleeps(), 0u);
    }
}

TEST(TestRuntimeSpawn, AbortEndsTaskAtItsSuspensionPoint) {
    TestRuntime rt;
    int step = 0;
    auto body = [&]() -> Task<void> {
        step = 1;
        co_await rt.sleep(1h);
        step = 2;
    };
    auto handle = rt.spawn(body());
    EXPECT_FALSE(handle.is_finished());
    rt.run_until_idle();
    EXPECT_EQ(step, 1);
    EXPECT_FALSE(handle.is_finished());

    handle.abort();
    rt.run_until_idle();
    EXPECT_TRUE(handle.is_finished());
    EXPECT_EQ(step, 1);
    EXPECT_EQ(rt.pending_sleeps(), 0u);

    handle.abort();  // harmless once ended
    rt.advance(2h);
    EXPECT_EQ(step, 1);
}

TEST(TestRuntimeSpawn, AbortBeforeTheTaskRanStopsItAtItsFirstSuspension) {
    TestRuntime rt;
    int step = 0;
    auto body = [&]() -> Task<void> {
        step = 1;
        co_await rt.sleep(1s);
        step = 2;
    };
    auto handle = rt.spawn(body());
    handle.abort();
    rt.advance(2s);
    EXPECT_TRUE(handle.is_finished());
    EXPECT_LE(step, 1);
}

TEST(TestRuntimeSpawn, HandleOfFinishedTaskAndEmptyHandle) {
    TestRuntime rt;
    auto handle = rt.spawn([]() -> Task<void> { co_return; }());
    rt.run_until_idle();
    EXPECT_TRUE(handle.is_finished());
    handle.abort();
    EXPECT_TRUE(AbortHandle().is_finished());
}

TEST(TestRuntimeSpawn, EscapingExceptionIsLoggedAndOtherTasksGoOn) {
    TestRuntime rt;
    bool other_ran = false;
    LogRecords records;
    rt.spawn_detached([]() -> Task<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    auto other = [&]() -> Task<void> {
        co_await rt.sleep(1s);
        other_ran = true;
    };
    rt.spawn_detached(other());
    rt.advance(1s);
    const std::string log = records.text();
    EXPECT_TRUE(other_ran);
    EXPECT_EQ(log, "corvana_runtime: detached task failed: boom\n");
}

TEST(TestRuntimeBlocking, SpawnBlockingCompletesWhenTheJobThrows) {
    TestRuntime rt;
    std::thread::id job_thread;
    std::thread::id resumed_on;
    LogRecords records;
    auto body = [&]() -> Task<void> {
        co_await rt.spawn_blocking([&] {
            job_thread = std::this_thread::get_id();
            throw std::runtime_error("job failed");
        });
        resumed_on = std::this_thread::get_id();
    };
    rt.block_on(body());
    EXPECT_EQ(records.text(), "corvana_runtime: blocking job failed: job failed\n");
    EXPECT_NE(job_thread, std::this_thread::get_id());
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(TestRuntimeBlocking, RunBlockingReturnsTheValue) {
    TestRuntime rt;
    const int value =
        rt.block_on(run_blocking<int>(rt, [] { return 6 * 7; }));
    EXPECT_EQ(value, 42);
}

TEST(TestRuntimeBlocking, RunUntilIdleWaitsForJobsInFlight) {
    TestRuntime rt;
    int stage = 0;
    auto body = [&]() -> Task<void> {
        co_await rt.spawn_blocking([] { std::this_thread::sleep_for(20ms); });
        stage = 1;
        co_await rt.spawn_blocking([] {});
        stage = 2;
    };
    rt.spawn_detached(body());
    rt.run_until_idle();
    EXPECT_EQ(stage, 2);
}

TEST(TestRuntimeBlockOn, AdvancesToTheNextSleepAndGivesTheResult) {
    TestRuntime rt;
    auto body = [&]() -> Task<int> {
        co_await rt.sleep(5s);
        co_return 7;
    };
    const int value = rt.block_on(body());
    EXPECT_EQ(value, 7);
    EXPECT_EQ(rt.elapsed(), 5s);
}

TEST(TestRuntimeBlockOn, RethrowsAndReportsATaskThatCanNeverFinish) {
    TestRuntime rt;
    EXPECT_THROW(rt.block_on([]() -> Task<void> {
        throw std::runtime_error("inner");
        co_return;
    }()),
                 std::runtime_error);
    Notify never;
    EXPECT_THROW(rt.block_on(never.notified()), std::logic_error);
}

TEST(TestRuntimeTime, ProviderFollowsVirtualTime) {
    TestRuntime rt;
    auto clock = rt.time_provider();
    EXPECT_EQ(clock->unix_millis_now(), TestRuntime::default_unix_millis);
    const Instant start = clock->now();

    rt.advance(1500ms);
    EXPECT_EQ(clock->unix_millis_now(), TestRuntime::default_unix_millis + 1500);
    EXPECT_EQ(clock->now() - start, 1500ms);

    rt.set_unix_millis(42'000);
    EXPECT_EQ(clock->unix_millis_now(), 42'000);
    rt.advance(1s);
    EXPECT_EQ(clock->unix_millis_now(), 43'000);

    time::install(clock);
    EXPECT_EQ(time::unix_millis_now(), 43'000);
    time::install(nullptr);
    EXPECT_GT(time::unix_millis_now(), 1'600'000'000'000);
}

TEST(TestRuntimeShutdown, DestroysTasksStillSuspended) {
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    {
        TestRuntime rt;
        Mutex mutex;
        Notify notify;
        auto holder = [](std::shared_ptr<int> keep, Task<void> wait) -> Task<void> {
            co_await std::move(wait);
            (void)keep;
        };
        auto lock_and_sleep = [](Mutex& m, Runtime& rt) -> Task<void> {
            auto guard = co_await m.lock();
            co_await rt.sleep(1h);
        };
        rt.spawn_detached(lock_and_sleep(mutex, rt));
        rt.spawn_detached(holder(sentinel, rt.sleep(1h)));
        rt.spawn_detached(holder(sentinel, notify.notified()));
        rt.spawn(holder(sentinel, [](Mutex& m) -> Task<void> { co_await m.lock(); }(mutex)));
        rt.spawn_detached(holder(sentinel, rt.spawn_blocking([] {})));
        rt.run_until_idle();
        sentinel.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace corvana_runtime
