// Real native windows on Qt's headless platform: frames come from wakes of other threads and
// from the window system, and the window closes as the user or the application asks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "fake_app.hpp"
#include "zorvane_shell/shell.hpp"

namespace zorvane_shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;

// Every window of this binary opens on the headless platform, whatever the environment says.
const bool headless = [] {
    return setenv("QT_QPA_PLATFORM", ZORVANE_SHELL_TEST_PLATFORM, 1) == 0;
}();

// Ends the process when a window test hangs, so a missing frame fails instead of blocking CI.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "the window test hung\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

bool has_close_event(const zorvane_ui::Context& context) {
    const auto events = context.viewport_info().events;
    return std::find(events.begin(), events.end(), zorvane_ui::ViewportEvent::Close) !=
           events.end();
}

TEST(DesktopWindow, RunsFramesOnWakesFromAnotherThreadAndClosesOnCommand) {
    ASSERT_TRUE(headless);
    const Watchdog watchdog(120s);
    ShellHandle handle;
    auto app = std::make_unique<FakeApp>();

    std::mutex mutex;
    std::condition_variable progressed;
    int posted = 0;  // what the worker produced
    int shown = 0;   // what a frame has taken in
    std::optional<zorvane_ui::RgbaImage> screenshot;
    bool asked_for_screenshot = false;

    app->on_update = [&](FakeApp&, zorvane_ui::Context& context) {
        if (!asked_for_screenshot) {
            asked_for_screenshot = true;
            context.send_viewport_cmd(zorvane_ui::viewport_command::Screenshot{});
        }
        for (const auto& event : context.events())
            if (const auto* shot = std::get_if<zorvane_ui::event::Screenshot>(&event))
                screenshot = shot->image;
        std::lock_guard lock(mutex);
        shown = posted;
        progressed.notify_all();
        if (shown == 3 && screenshot)
            context.send_viewport_cmd(zorvane_ui::viewport_command::Close{});
    };

    std::thread worker([&, handle] {
        for (int item = 1; item <= 3; ++item) {
            std::unique_lock lock(mutex);
            progressed.wait(lock, [&] { return shown == item - 1; });
            posted = item;
            lock.unlock();
            handle.wake();  // the only thing that brings the next frame
        }
    });

    const auto runner = make_desktop_window_runner();
    const std::vector<std::string> arguments{"mivo", "--demo-size", "640x480"};
    const auto result = shell::run_with(std::move(app), handle, false, *runner, arguments);
    worker.join();

    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(shown, 3);
    ASSERT_TRUE(screenshot.has_value());
    EXPECT_GT(screenshot->width, 0u);
    ASSERT_GE(screenshot->pixels.size(), 4u);
    const auto clear = zorvane_ui::default_clear_color;
    EXPECT_EQ(screenshot->pixels[0], clear.r);
    EXPECT_EQ(screenshot->pixels[3], clear.a);
    EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
}

TEST(DesktopWindow, AUserCloseIsShownToTheFrameWhichMayKeepTheWindowOpen) {
    ASSERT_TRUE(headless);
    const Watchdog watchdog(120s);
    auto app = std::make_unique<FakeApp>();
    auto calls = app->calls;
    int close_requests = 0;
    const auto ask_to_close = [] {
        // As the window manager's close button would.
        QTimer::singleShot(0, [] {
            for (QWindow* window : QGuiApplication::topLevelWindows()) window->close();
        });
    };
    app->on_update = [&](FakeApp& fake, zorvane_ui::Context& context) {
        if (fake.updates == 1) ask_to_close();
        if (!has_close_event(context)) return;
        ++close_requests;
        if (close_requests == 1) {
            context.send_viewport_cmd(zorvane_ui::viewport_command::CancelClose{});
            ask_to_close();
        }
    };

    const auto runner = make_desktop_window_runner();
    const std::vector<std::string> arguments{"mivo"};
    const auto result = shell::run_with(std::move(app), ShellHandle(), false, *runner, arguments);

    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(close_requests, 2);
    EXPECT_EQ(calls->back(), "released");
}

TEST(DesktopWindow, AReopenedWindowGetsAFreshContextAndTheSameState) {
    ASSERT_TRUE(headless);
    const Watchdog watchdog(120s);
    auto app = std::make_unique<FakeApp>();
    auto calls = app->calls;
    std::vector<zorvane_ui::Context> contexts;
    app->on_update = [&](FakeApp& fake, zorvane_ui::Context& context) {
        contexts.push_back(context);
        fake.restart = fake.updates == 1;
        fake.quit = fake.updates > 1;
        context.send_viewport_cmd(zorvane_ui::viewport_command::Close{});
    };

    const auto runner = make_desktop_window_runner();
    const std::vector<std::string> arguments{"mivo"};
    ASSERT_TRUE(shell::run_with(std::move(app), ShellHandle(), false, *runner, arguments));

    ASSERT_GE(contexts.size(), 2u);
    EXPECT_FALSE(contexts.front() == contexts.back());
    EXPECT_EQ(std::count(calls->begin(), calls->end(), "setup_ui"), 2);
    EXPECT_EQ(std::count(calls->begin(), calls->end(), "shutdown"), 1);
}

}  // namespace
}  // namespace zorvane_shell
