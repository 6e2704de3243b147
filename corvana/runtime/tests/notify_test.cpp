#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/signal.hpp"
#include "corvana_runtime/test_runtime.hpp"

namespace corvana_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(Notify, NotifyOneWakesWaitersOneAtATimeInArrivalOrder) {
    TestRuntime rt;
    Notify notify;
    std::vector<std::string> woken;
    auto wait = [&](std::string name) -> Task<void> {
        co_await notify.notified();
        woken.push_back(name);
    };
    for (const char* name : {"a", "b", "c"}) rt.spawn_detached(wait(name));
    rt.run_until_idle();
    notify.notify_one();
    rt.run_until_idle();
    EXPECT_EQ(woken, (std::vector<std::string>{"a"}));
    notify.notify_one();
    notify.notify_one();
    rt.run_until_idle();
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Notify, NotifyOneWithNobodyWaitingStoresOnePermit) {
    TestRuntime rt;
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // still one permit
    int woken = 0;
    auto wait = [&]() -> Task<void> {
        co_await notify.notified();
        ++woken;
    };
    rt.spawn_detached(wait());
    rt.spawn_detached(wait());
    rt.run_until_idle();
    EXPECT_EQ(woken, 1);
}

TEST(Notify, NotifyWaitersWakesEveryoneRegisteredAndStoresNothing) {
    TestRuntime rt;
    Notify notify;
    int woken = 0;
    auto wait = [&]() -> Task<void> {
        co_await notify.notified();
        ++woken;
    };
    rt.spawn_detached(wait());
    rt.spawn_detached(wait());
    rt.run_until_idle();
    notify.notify_waiters();
    rt.spawn_detached(wait());  // came too late
    rt.run_until_idle();
    EXPECT_EQ(woken, 2);
}

// Register, re-check the condition, then wait: a notification in between is not lost.
TEST(Notify, WaiterRegisteredBeforeTheCheckKeepsTheWakeUp) {
    struct Case {
        const char* name;
        bool all;  // notify_waiters, else notify_one
    };
    const Case cases[] = {{"notify_one", false}, {"notify_waiters", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        Notify notify;
        bool ready = false;
        bool done = false;
        auto consumer = [&]() -> Task<void> {
            Notify::Waiter waiter(notify);
            EXPECT_FALSE(ready);
            // The producer runs between the check and the wait.
            ready = true;
            if (c.all) {
                notify.notify_waiters();
            } else {
                notify.notify_one();
            }
            EXPECT_TRUE(waiter.is_notified());
            co_await waiter.wait();
            done = true;
        };
        rt.spawn_detached(consumer());
        rt.run_until_idle();
        EXPECT_TRUE(done);
    }
}

TEST(Notify, CancelledWaitKeepsTheRegistration) {
    TestRuntime rt;
    Notify notify;
    Notify::Waiter waiter(notify);
    std::vector<std::size_t> outcomes;
    auto select = [&]() -> Task<void> {
        auto outcome = co_await (rt.sleep(1s) || waiter.wait());
        outcomes.push_back(outcome.index());
    };
    rt.spawn_detached(select());
    rt.advance(1s);
    // Notified while nobody is awaiting: the waiter still holds the registration.
    notify.notify_one();
    EXPECT_TRUE(waiter.is_notified());
    rt.spawn_detached(select());
    rt.run_until_idle();
    EXPECT_EQ(outcomes, (std::vector<std::size_t>{0, 1}));
}

TEST(Notify, AWaiterReleasedWithoutConsumingPassesNotifyOneOn) {
    TestRuntime rt;
    Notify notify;
    std::optional<Notify::Waiter> first(notify);
    Notify::Waiter second(notify);
    notify.notify_one();
    EXPECT_TRUE(first->is_notified());
    EXPECT_FALSE(second.is_notified());
    first.reset();
    EXPECT_TRUE(second.is_notified());

    // With nobody left, it becomes the stored permit again.
    Notify::Waiter third(notify);
    third.release();
    notify.notify_one();
    Notify::Waiter fourth(notify);
    EXPECT_TRUE(fourth.is_notified());
}

TEST(WaitForSignal, CompletesOnFlagOrListenerAndOtherwiseNever) {
    struct Case {
        const char* name;
        bool flag;
        bool listener;
        bool fire;
        bool completes;
    };
    const Case cases[] = {
        {"flag set, no listener", true, false, false, true},
        {"flag set wins over a silent listener", true, true, false, true},
        {"listener fires", false, true, true, true},
        {"listener silent", false, true, false, false},
        {"neither", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        Notify notify;
        std::atomic<bool> flag = c.flag;
        std::optional<Notify::Waiter> listener;
        if (c.listener) listener.emplace(notify);
        std::optional<std::size_t> winner;
        auto select = [&]() -> Task<void> {
            Notify::Waiter* signal = listener ? &*listener : nullptr;
            auto outcome = co_await (runtime::wait_for_signal(signal, flag) || rt.sleep(1h));
            winner = outcome.index();
        };
        rt.spawn_detached(select());
        rt.run_until_idle();
        if (c.fire) notify.notify_waiters();
        rt.run_until_idle();
        EXPECT_EQ(winner.has_value(), c.completes);
        // Without a signal the branch stays pending but cancellable.
        rt.advance(1h);
        ASSERT_TRUE(winner.has_value());
        EXPECT_EQ(*winner, c.completes ? 0u : 1u);
    }
}

TEST(WaitForSignal, FlagSetReleasesTheListenerFirst) {
    TestRuntime rt;
    Notify notify;
    Notify::Waiter listener(notify);
    Notify::Waiter other(notify);
    notify.notify_one();  // held by the listener
    std::atomic<bool> flag = true;
    rt.block_on(runtime::wait_for_signal(&listener, flag));
    EXPECT_FALSE(listener.is_notified());
    EXPECT_TRUE(other.is_notified());  // the released listener's wake-up moved on
}

}  // namespace
}  // namespace corvana_runtime
