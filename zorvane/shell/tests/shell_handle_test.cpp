#include "zorvane_shell/shell_handle.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_shell {
namespace {

using namespace std::chrono_literals;
using zorvane_ui::Context;
using zorvane_ui::RepaintRequest;
using zorvane_ui::ViewportId;

// A waiter that must stay asleep until this test wakes it. A wait that returned on its own (a
// wake left behind, a limit that overflowed into the past) shows up as an early return.
void expect_waits_for_the_next_wake(const ShellHandle& handle) {
    std::atomic<bool> returned = false;
    std::thread waiter([&] {
        handle.wait_for_wake(ShellHandle::no_limit);
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "the wait returned without a wake";
    handle.wake();
    waiter.join();
    EXPECT_TRUE(returned.load());
}

TEST(ShellHandleWait, AWakeFromAnotherThreadEndsAWaitWithoutLimit) {
    const ShellHandle handle;
    std::atomic<bool> waiting = false;
    std::thread waker([&] {
        while (!waiting) std::this_thread::yield();
        handle.wake();
    });
    waiting = true;
    handle.wait_for_wake(ShellHandle::no_limit);  // returns only after the wake
    waker.join();
}

TEST(ShellHandleWait, WakesBeforeAWaitCountAsOneAndAreConsumed) {
    const ShellHandle handle;
    handle.wake();
    handle.wake();
    handle.wait_for_wake(ShellHandle::no_limit);  // returns at once
    expect_waits_for_the_next_wake(handle);
}

TEST(ShellHandleWait, AZeroLimitReturnsAtOnceAndClearsAPendingWake) {
    const ShellHandle handle;
    handle.wait_for_wake(0ns);
    handle.wake();
    handle.wait_for_wake(0ns);
    expect_waits_for_the_next_wake(handle);
}

TEST(ShellHandleWait, AFiniteLimitEndsTheWaitWithoutAWake) {
    const ShellHandle handle;
    handle.wait_for_wake(5ms);
    handle.wait_for_wake(-5ms);  // a negative limit is no limit at all, not a long one
}

TEST(ShellHandleWait, TheLargestLimitNeverEndsTheWaitOnItsOwn) {
    const ShellHandle handle;
    expect_waits_for_the_next_wake(handle);
}

TEST(ShellHandleWait, ADelayedWakeWithoutAWindowNeitherWakesNorLeavesAWake) {
    const ShellHandle handle;
    handle.wake_after(0ns);
    handle.wake_after(1s);
    expect_waits_for_the_next_wake(handle);
}

TEST(ShellHandleContext, ASecondAttachReleasesTheFirstAndDetachReleasesTheHeldOne) {
    const ShellHandle handle;
    handle.detach_context();  // nothing held: nothing happens

    auto first = std::make_optional<Context>();
    const auto first_weak = first->downgrade();
    handle.attach_context(*first);
    first.reset();
    EXPECT_FALSE(first_weak.expired()) << "the holder keeps the context alive";

    auto second = std::make_optional<Context>();
    const auto second_weak = second->downgrade();
    handle.attach_context(*second);
    second.reset();
    EXPECT_TRUE(first_weak.expired());
    EXPECT_FALSE(second_weak.expired());

    const ShellHandle copy = handle;  // copies share the holder
    copy.detach_context();
    EXPECT_TRUE(second_weak.expired());
}

struct Requests {
    std::mutex mutex;
    std::vector<RepaintRequest> seen;
};

TEST(ShellHandleContext, AWakeBetweenFramesRepaintsTheMainWindowAndStillEndsAWait) {
    const ShellHandle handle;
    Context context;
    Requests requests;
    context.set_request_repaint_callback([&](const RepaintRequest& request) {
        std::lock_guard lock(requests.mutex);
        requests.seen.push_back(request);
    });
    handle.attach_context(context);

    std::thread([copy = handle] { copy.wake(); }).join();
    handle.wait_for_wake(ShellHandle::no_limit);  // the wake was recorded too
    handle.wake_after(250ms);

    std::lock_guard lock(requests.mutex);
    EXPECT_EQ(requests.seen, (std::vector<RepaintRequest>{{ViewportId::root(), 0ns},
                                                          {ViewportId::root(), 250ms}}));
}

TEST(ShellHandleContext, ADelayedWakeDuringADetachedWindowsFrameRepaintsThatWindow) {
    const ShellHandle handle;
    Context context;
    handle.attach_context(context);
    const ViewportId chat{3};

    zorvane_ui::RawInput root_input;
    context.begin_frame(root_input);
    zorvane_ui::RawInput chat_input;
    chat_input.viewport_id = chat;
    context.begin_frame(chat_input);
    handle.wake_after(2s);
    const auto chat_output = context.end_frame();
    const auto root_output = context.end_frame();

    EXPECT_EQ(chat_output.viewport_output.at(chat).repaint_delay, 2s);
    EXPECT_EQ(root_output.viewport_output.at(ViewportId::root()).repaint_delay,
              zorvane_ui::Duration::max());
}

}  // namespace
}  // namespace zorvane_shell
