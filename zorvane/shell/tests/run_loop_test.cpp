#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "corvana_runtime/log.hpp"

#include "fake_app.hpp"
#include "zorvane_shell/shell.hpp"

namespace zorvane_shell {
namespace {

using testing::FakeApp;
using Calls = std::vector<std::string>;

// Runs each window for a fixed number of frames, as a user who closes it then would.
struct FakeRunner final : WindowRunner {
    int frames_per_window = 1;
    bool create_windows = true;
    bool keep_windows = false;  // holds on to the window objects, and so to the state
    std::vector<std::unique_ptr<WindowApp>> kept;
    std::optional<StartFailure> failure;
    std::vector<WindowOptions> opened;
    std::vector<zorvane_ui::WeakContext> contexts;

    std::expected<void, StartFailure> run_window(const WindowOptions& options,
                                                 const WindowCreator& create) override {
        opened.push_back(options);
        if (failure) return std::unexpected(*failure);
        if (!create_windows) return {};
        zorvane_ui::Context context;
        contexts.push_back(context.downgrade());
        std::unique_ptr<WindowApp> app = create(context);
        for (int frame = 0; frame < frames_per_window; ++frame) {
            context.begin_frame({});
            app->logic(context, Frame{});
            app->ui(context);
            context.end_frame();
        }
        app->save();
        app->on_exit();
        if (keep_windows) kept.push_back(std::move(app));
        return {};
    }
};

struct ShellRunFixture {
    std::unique_ptr<FakeApp> fake = std::make_unique<FakeApp>();
    std::shared_ptr<Calls> calls = fake->calls;
    FakeRunner runner;
    ShellHandle handle;
    std::vector<std::string> arguments{"mivo"};

    std::expected<void, StartFailure> operator()(bool start_hidden = false) {
        return shell::run_with(std::move(fake), handle, start_hidden, runner, arguments);
    }
    long count(const std::string& call) const {
        return std::count(calls->begin(), calls->end(), call);
    }
};

const Calls window_frame = {"setup_ui",
                            "update",
                            "viewport_input",
                            "draw_viewports",
                            "complete_pending_notifiers",
                            "save_changed_settings"};

Calls concat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(ShellRun, AClosedWindowWithNothingSetEndsTheProgram) {
    ShellRunFixture run;
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(*run.calls, concat({window_frame, {"shutdown", "released"}}));
    ASSERT_EQ(run.runner.opened.size(), 1u);
    EXPECT_TRUE(run.runner.contexts[0].expired()) << "the handle let go of the window's context";
}

TEST(ShellRun, QuitWinsOverRestartAfterAWindow) {
    ShellRunFixture run;
    run.fake->on_update = [](FakeApp& app, zorvane_ui::Context&) {
        app.quit = true;
        app.restart = true;
        app.hidden = true;
    };
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(run.runner.opened.size(), 1u);
    EXPECT_EQ(run.count("shutdown"), 1);
    EXPECT_EQ(run.count("enter_background"), 0);
}

TEST(ShellRun, ARestartReopensTheWindowWithoutTheBackgroundHook) {
    ShellRunFixture run;
    run.fake->on_update = [](FakeApp& app, zorvane_ui::Context&) {
        if (app.updates == 1) {
            app.restart = true;
        } else {
            app.restart = false;
            app.quit = true;
        }
    };
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(*run.calls, concat({window_frame, window_frame, {"shutdown", "released"}}));
    EXPECT_EQ(run.runner.opened.size(), 2u);
}

TEST(ShellRun, AHiddenStartWithoutTrayOpensTheWindow) {
    ShellRunFixture run;
    run.fake->tray = false;
    ASSERT_TRUE(run(true).has_value());
    EXPECT_EQ(*run.calls, concat({window_frame, {"shutdown", "released"}}));
}

TEST(ShellRun, AHiddenStartRunsWithoutWindowUntilOneIsRequestedThenReopensWithTheSameState) {
    ShellRunFixture run;
    const FakeApp* state = run.fake.get();
    const FakeApp* seen_in_window = nullptr;
    run.fake->on_update = [&](FakeApp& app, zorvane_ui::Context&) {
        if (app.updates == 2) app.window_wanted = true;  // second pass of the hidden loop
        if (app.updates == 3) {
            seen_in_window = &app;
            app.quit = true;
        }
    };
    ASSERT_TRUE(run(true).has_value());
    EXPECT_EQ(*run.calls,
              concat({{"window_close_requested", "enter_background", "update", "update"},
                      window_frame,
                      {"shutdown", "released"}}));
    EXPECT_EQ(seen_in_window, state);
}

TEST(ShellRun, AWindowClosedIntoTheTrayKeepsTheProgramRunningUntilQuit) {
    ShellRunFixture run;
    run.fake->on_update = [](FakeApp& app, zorvane_ui::Context&) {
        if (app.updates == 1) app.hidden = true;  // the window is closed into the tray
        if (app.updates == 3) app.window_wanted = app.quit = true;  // both in one pass
    };
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(
        *run.calls,
        concat({window_frame, {"enter_background", "update", "update", "shutdown", "released"}}));
    EXPECT_EQ(run.runner.opened.size(), 1u);
}

TEST(ShellRun, TheHiddenLoopSleepsUntilAnotherThreadWakesIt) {
    ShellRunFixture run;
    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0;
    run.fake->tray = true;
    run.fake->wakeup.reset();  // no timer: only a wake ends the wait
    run.fake->on_update = [&](FakeApp& app, zorvane_ui::Context&) {
        std::lock_guard lock(mutex);
        passes = app.updates;
        if (app.updates == 2) app.quit = true;
        changed.notify_all();
    };
    std::thread waker([&, handle = run.handle] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return passes >= 1; });
        handle.wake();
    });
    ASSERT_TRUE(run(true).has_value());
    waker.join();
    EXPECT_EQ(passes, 2);
}

TEST(ShellRun, AWindowFailureIsReturnedAndTheStateReleasedWithoutShutdown) {
    ShellRunFixture run;
    run.runner.failure = StartFailure{StartFailure::GlContext{"no context"}};
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "no context");
    EXPECT_EQ(*run.calls, (Calls{"released"}));
}

TEST(ShellRun, AWindowThatNeverTookTheStateLeavesItInTheShell) {
    ShellRunFixture run;
    run.runner.create_windows = false;
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(*run.calls, (Calls{"shutdown", "released"}));
}

TEST(ShellRun, AWindowThatKeptTheStateEndsTheRunWithoutShutdown) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    sink->set_pattern("%l %n: %v");
    corvana_runtime::log::add_sink(sink);
    ShellRunFixture run;
    run.runner.keep_windows = true;
    const auto result = run();
    corvana_runtime::log::remove_sink(sink);

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(run.count("shutdown"), 0);
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{
                  "error zorvane_shell: the window closed without returning the app state\n"});
}

TEST(ShellRun, TheWindowOpensWithTheSavedPlacement) {
    ShellRunFixture run;
    run.fake->place = SavedWindowPlace{1000, 700, 20, 30, true};
    ASSERT_TRUE(run().has_value());
    const WindowOptions& options = run.runner.opened.at(0);
    EXPECT_EQ(options.title, "Mivo");
    EXPECT_EQ(options.app_name, "Halvo");
    EXPECT_EQ(options.inner_size, (zorvane_ui::Vec2{1000, 700}));
    EXPECT_EQ(options.min_inner_size, (zorvane_ui::Vec2{400, 300}));
    EXPECT_EQ(options.position, (zorvane_ui::Vec2{20, 30}));
    EXPECT_TRUE(options.maximized);
    EXPECT_EQ(options.icon.width, 128u);
    EXPECT_EQ(options.icon.pixels.size(), 128u * 128u * 4u);
}

TEST(WindowOptions, UseTheSavedPlacementOnlyWithinLimitsAndTheDemoSizeOnlyInItsTwoArgumentForm) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    using zorvane_ui::Vec2;
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        SavedWindowPlace saved;
        Args arguments;
        Vec2 size;
        std::optional<Vec2> position;
    };
    const Case cases[] = {
        {"nothing saved", {}, {"mivo"}, {1180, 780}, {}},
        {"a valid saved placement",
         {900, 600, -100, 50, false},
         {"mivo"},
         {900, 600},
         Vec2{-100, 50}},
        {"a width of 0", {0, 600, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"a negative height", {900, -1, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"an infinite width", {inf, 600, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"a NaN height", {900, nan, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"a width above 16384", {16385, 600, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"only a width", {900, {}, {}, {}, false}, {"mivo"}, {1180, 780}, {}},
        {"a coordinate beyond 32768 drops only the position",
         {900, 600, 32769, 0, false},
         {"mivo"},
         {900, 600},
         {}},
        {"only x", {900, 600, 5, {}, false}, {"mivo"}, {900, 600}, {}},
        {"the demo size", {}, {"mivo", "--demo-size", "800x600"}, {800, 600}, {}},
        {"a saved size wins over the demo size",
         {900, 600, {}, {}, false},
         {"mivo", "--demo-size", "800x600"},
         {900, 600},
         {}},
        {"the one-argument form is not recognised",
         {},
         {"mivo", "--demo-size=800x600"},
         {1180, 780},
         {}},
        {"a value without x", {}, {"mivo", "--demo-size", "800"}, {1180, 780}, {}},
        {"a value that is no number", {}, {"mivo", "--demo-size", "wide x 600"}, {1180, 780}, {}},
        {"the flag as the last argument", {}, {"mivo", "--demo-size"}, {1180, 780}, {}},
        {"fractions parse", {}, {"mivo", "--demo-size", "640.5x480"}, {640.5f, 480}, {}},
        {"the first flag counts",
         {},
         {"--demo-size", "800x600", "--demo-size", "10x10"},
         {800, 600},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowOptions options = shell::window_options(c.saved, c.arguments);
        EXPECT_EQ(options.inner_size, c.size);
        EXPECT_EQ(options.position, c.position);
    }
}

TEST(AppIcon, IsA128PixelSquare) {
    const zorvane_ui::RgbaImage icon = shell::app_icon();
    EXPECT_EQ(icon.width, 128u);
    EXPECT_EQ(icon.height, 128u);
    EXPECT_EQ(icon.pixels.size(), 128u * 128u * 4u);
}

TEST(ShellRunDeathTest, ASecondWindowCreationFromOneStepIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TwiceRunner final : WindowRunner {
        std::expected<void, StartFailure> run_window(const WindowOptions&,
                                                     const WindowCreator& create) override {
            zorvane_ui::Context context;
            auto first = create(context);
            auto second = create(context);
            return {};
        }
    };
    EXPECT_DEATH(
        {
            TwiceRunner runner;
            std::vector<std::string> arguments;
            (void)shell::run_with(std::make_unique<FakeApp>(), ShellHandle(), false, runner,
                                  arguments);
        },
        "the shell hands out one lease per window");
}

}  // namespace
}  // namespace zorvane_shell
