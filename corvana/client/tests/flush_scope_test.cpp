#include "corvana/flush_scope.hpp"

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using corvana::FlushScope;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;

constexpr std::string_view target = "corvana::flush_scope";

class FlushScopeTest : public ::testing::Test {
  protected:
    TestRuntime rt;
    std::shared_ptr<FlushScope> scope = FlushScope::create(rt.time_provider());
    mivo_test_service::LogCapture logs;
    int finished = 0;

    Task<void> work(corvana_runtime::Duration takes) {
        co_await rt.sleep(takes);
        ++finished;
    }
    // Runs `finish` beside the test; true once it has returned.
    std::shared_ptr<bool> start_finish(corvana_runtime::Duration timeout) {
        auto done = std::make_shared<bool>(false);
        rt.spawn_detached(wait_finish(timeout, done));
        rt.run_until_idle();
        return done;
    }
    Task<void> wait_finish(corvana_runtime::Duration timeout, std::shared_ptr<bool> done) {
        co_await scope->finish(timeout, rt);
        *done = true;
    }
    std::size_t timeouts() const {
        std::size_t n = 0;
        for (const auto& r : logs.records())
            if (r.target == target) ++n;
        return n;
    }
};

TEST_F(FlushScopeTest, NothingInFlightReturnsAtOnceOpenOrClosed) {
    EXPECT_TRUE(*start_finish(5s));
    scope->close();
    EXPECT_TRUE(*start_finish(5s));
    EXPECT_EQ(timeouts(), 0u);
}

TEST_F(FlushScopeTest, ZeroTimeoutWithTaskInFlightWarnsAtOnce) {
    scope->spawn_tracked(rt, work(1s));
    rt.run_until_idle();
    EXPECT_TRUE(*start_finish(0s));
    EXPECT_EQ(logs.count(Level::Warn, "FlushScope timed out with 1 pending task(s)"), 1u);
}

TEST_F(FlushScopeTest, ClosedScopeDropsNewTasksUnrun) {
    scope->close();
    scope->spawn_tracked(rt, work(0s));
    EXPECT_FALSE(scope->try_enter().has_value());
    rt.advance(1s);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(scope->in_flight(), 0u);
}

TEST_F(FlushScopeTest, ReturnsWhenTheLastTaskEnds) {
    scope->spawn_tracked(rt, work(1s));
    scope->spawn_tracked(rt, work(2s));
    rt.run_until_idle();
    scope->close();
    auto done = start_finish(5s);
    rt.advance(1s);
    EXPECT_FALSE(*done);  // one left
    EXPECT_EQ(scope->in_flight(), 1u);
    rt.advance(1s);
    EXPECT_TRUE(*done);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(timeouts(), 0u);
}

TEST_F(FlushScopeTest, TimesOutAndLeavesTasksRunning) {
    scope->spawn_tracked(rt, work(10s));
    scope->spawn_tracked(rt, work(10s));
    rt.run_until_idle();
    scope->close();
    auto done = start_finish(2s);
    rt.advance(2s);
    EXPECT_TRUE(*done);
    EXPECT_EQ(logs.count(Level::Warn, "FlushScope timed out with 2 pending task(s)"), 1u);
    rt.advance(8s);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(scope->in_flight(), 0u);
}

TEST_F(FlushScopeTest, ReopenCarriesTheCountOver) {
    scope->spawn_tracked(rt, work(5s));
    rt.run_until_idle();
    scope->close();
    scope->reopen();
    scope->spawn_tracked(rt, work(1s));
    rt.run_until_idle();
    EXPECT_EQ(scope->in_flight(), 2u);
    EXPECT_FALSE(scope->is_closed());
    rt.advance(1s);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(scope->in_flight(), 1u);
}

TEST_F(FlushScopeTest, GuardHeldOutsideATaskCounts) {
    auto guard = scope->try_enter();
    ASSERT_TRUE(guard);
    EXPECT_EQ(scope->in_flight(), 1u);
    auto done = start_finish(5s);
    EXPECT_FALSE(*done);
    guard.reset();
    rt.run_until_idle();
    EXPECT_TRUE(*done);
}

}  // namespace

namespace {

TEST(FlushScopeShutdown, TaskDroppedUnfinishedLeavesTheScope) {
    auto runtime = std::make_unique<TestRuntime>();
    auto scope = FlushScope::create(runtime->time_provider());
    auto never = [](TestRuntime& rt) -> Task<void> { co_await rt.sleep(std::chrono::hours(1)); };
    scope->spawn_tracked(*runtime, never(*runtime));
    runtime->run_until_idle();
    EXPECT_EQ(scope->in_flight(), 1u);
    runtime.reset();
    EXPECT_EQ(scope->in_flight(), 0u);
}

}  // namespace
