#include "zorvane_shell/shell_window.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "corvana_runtime/log.hpp"
#include "fake_app.hpp"

namespace zorvane_shell {
namespace {

using testing::FakeApp;
using Calls = std::vector<std::string>;

struct LostWindow final : NativeWindow {
    std::optional<std::uintptr_t> win32;
    PixelRect outer{5000, 0, 800, 600};  // on a monitor that is gone
    bool can_place() const override { return true; }
    bool minimized() const override { return false; }
    std::optional<PixelRect> outer_rect() const override { return outer; }
    std::optional<PixelRect> primary_monitor() const override {
        return PixelRect{0, 0, 1920, 1080};
    }
    std::optional<std::vector<PixelRect>> monitors() const override {
        return std::vector{PixelRect{0, 0, 1920, 1080}};
    }
    std::optional<std::uintptr_t> win32_handle() const override { return win32; }
};

struct Window {
    AppSlot slot;
    std::shared_ptr<Calls> calls;
    FakeApp* app;
    std::optional<ShellWindow> window;

    explicit Window(std::unique_ptr<FakeApp> fake = std::make_unique<FakeApp>())
        : calls(fake->calls), app(fake.get()) {
        window.emplace(WindowLease(std::move(fake), slot));
    }

    zorvane_ui::FrameOutput frame(zorvane_ui::Context& context, NativeWindow* native) {
        context.begin_frame({});
        window->frame_logic(context, Frame{.native_window = native});
        window->frame_ui(context);
        return context.end_frame();
    }
};

TEST(ShellWindow, ChecksTheMonitorOnceThenRunsTheApplicationsFrameInOrder) {
    Window w;
    zorvane_ui::Context context;
    LostWindow lost;

    const auto first = w.frame(context, &lost);
    const auto second = w.frame(context, &lost);

    EXPECT_TRUE(w.window->placement_checked());
    EXPECT_EQ(first.viewport_output.at(zorvane_ui::ViewportId::root()).commands.size(), 1u);
    EXPECT_TRUE(second.viewport_output.at(zorvane_ui::ViewportId::root()).commands.empty());
    const Calls frame = {"update", "viewport_input", "draw_viewports",
                         "complete_pending_notifiers"};
    Calls both = frame;
    both.insert(both.end(), frame.begin(), frame.end());
    EXPECT_EQ(*w.calls, both);
}

TEST(ShellWindow, TheExitHookSavesAndReleasingTheWindowGivesTheStateBack) {
    Window w;
    w.window->exit_hook();
    EXPECT_EQ(*w.calls, (Calls{"save_changed_settings"}));
    {
        auto slot = w.slot.borrow();
        EXPECT_FALSE(slot);
    }
    w.window.reset();
    auto slot = w.slot.borrow();
    EXPECT_EQ(slot.state().get(), w.app);
}

TEST(ShellWindow, ALeaseGivenBackReplacesAStateFoundInTheSlot) {
    Window w;
    auto stale = std::make_unique<FakeApp>();
    auto stale_calls = stale->calls;
    w.slot.borrow().state() = std::move(stale);
    w.window.reset();
    EXPECT_EQ(*stale_calls, (Calls{"released"}));
    EXPECT_EQ(w.slot.borrow().state().get(), w.app);
}

TEST(ShellWindow, DoesNoBadgeWorkWithoutACountOrATaskbarWindow) {
    Window w;
    zorvane_ui::Context context;
    LostWindow plain;  // not a Win32 window
    w.app->badge = 3;
    w.frame(context, &plain);
    w.frame(context, nullptr);
    LostWindow win32;
    win32.win32 = 0x1234;
    w.app->badge.reset();
    w.frame(context, &win32);

    for (const auto& call : *w.calls) EXPECT_NE(call.rfind("update_taskbar", 0), 0u) << call;
    EXPECT_FALSE(w.window->badge_state().subclass_attempted);
}

TEST(ShellWindow, ABadgeRetryThatIsAlreadyDueAsksForAFrameAtOnce) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    sink->set_pattern("%n: %v");
    corvana_runtime::log::add_sink(sink);
    const auto before = corvana_runtime::log::level();
    corvana_runtime::log::set_level(corvana_runtime::log::Level::Debug);

    Window w;
    zorvane_ui::Context context;
    LostWindow win32;
    win32.win32 = 0x1234;
    win32.outer = PixelRect{10, 10, 800, 600};
    w.app->badge = 5;
    w.app->badge_again = Instant{};  // long past
    const auto first = w.frame(context, &win32);
    w.app->badge_again.reset();
    const auto second = w.frame(context, &win32);

    corvana_runtime::log::set_level(before);
    corvana_runtime::log::remove_sink(sink);
    const auto root = zorvane_ui::ViewportId::root();
    EXPECT_EQ(first.viewport_output.at(root).repaint_delay, zorvane_ui::Duration::zero());
    EXPECT_EQ(second.viewport_output.at(root).repaint_delay, zorvane_ui::Duration::max());
    EXPECT_EQ(w.window->badge_state().shown, 5u);
    EXPECT_TRUE(w.window->badge_state().subclass_attempted);
    // The watch is tried once per window; this platform has none to install.
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{"halvo::notify::badge_windows: could not watch for a "
                                       "recreated taskbar button\n"});
}

TEST(ShellWindowDeathTest, ALeaseWithoutStateIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WindowLease lease(std::make_unique<FakeApp>(), AppSlot());
            lease.release();
            lease.app();
        },
        "held until dropped");
}

TEST(ShellWindowDeathTest, BorrowingTheSlotTwiceIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AppSlot slot;
            auto first = slot.borrow();
            auto second = slot.borrow();
        },
        "already borrowed");
}

}  // namespace
}  // namespace zorvane_shell
