#include "zorvane_shell/monitor.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "corvana_runtime/log.hpp"

namespace zorvane_shell {
namespace {

using zorvane_ui::Vec2;

constexpr PixelRect primary{0, 0, 1920, 1080};
constexpr PixelRect secondary{1920, 0, 1280, 1024};

TEST(MonitorCorrection, MovesOnlyAWindowThatNoConnectedMonitorShows) {
    struct Case {
        const char* name;
        PixelRect window;
        std::vector<PixelRect> monitors;
        float pixels_per_point;
        std::optional<Vec2> corner;
    };
    const Case cases[] = {
        {"on the primary monitor", {100, 100, 800, 600}, {primary, secondary}, 1.0f, {}},
        {"on the secondary monitor", {2000, 100, 800, 600}, {primary, secondary}, 1.0f, {}},
        {"a single pixel row on a connected monitor is enough",
         {2000, 1023, 800, 600},
         {primary, secondary},
         1.0f,
         {}},
        {"on a monitor that was disconnected: centred on the primary",
         {2000, 100, 800, 600},
         {primary},
         1.0f,
         Vec2{560, 240}},
        {"only touching the primary's edge does not count",
         {1920, 100, 800, 600},
         {primary},
         1.0f,
         Vec2{560, 240}},
        {"wider than the primary: at its left edge, centred vertically",
         {-5000, 100, 3000, 600},
         {primary},
         1.0f,
         Vec2{0, 240}},
        {"the corner is given in points", {2000, 100, 800, 600}, {primary}, 2.0f, Vec2{280, 120}},
        {"halves round away from zero", {2000, 100, 801, 601}, {primary}, 1.0f, Vec2{560, 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window::monitor_correction(c.window, primary, c.monitors, c.pixels_per_point),
                  c.corner);
    }
}

TEST(MonitorCorrection, AnOffsetPrimaryMonitorCentresWithinItself) {
    const PixelRect offset_primary{-1280, 200, 1280, 1024};
    EXPECT_EQ(window::monitor_correction({5000, 5000, 1280, 2000}, offset_primary,
                                         std::vector{offset_primary}, 1.0f),
              (Vec2{-1280, 200}));
}

// A window system with one window, as a test wants it.
struct FakeWindow final : NativeWindow {
    bool placeable = true;
    bool is_minimized = false;
    std::optional<PixelRect> outer = PixelRect{2000, 100, 800, 600};
    std::optional<PixelRect> primary_rect = primary;
    std::optional<std::vector<PixelRect>> all = std::vector<PixelRect>(1, primary);

    bool can_place() const override { return placeable; }
    bool minimized() const override { return is_minimized; }
    std::optional<PixelRect> outer_rect() const override { return outer; }
    std::optional<PixelRect> primary_monitor() const override { return primary_rect; }
    std::optional<std::vector<PixelRect>> monitors() const override { return all; }
};

std::vector<zorvane_ui::ViewportCommand> commands_after_check(FakeWindow* window) {
    zorvane_ui::Context context;
    context.begin_frame({});
    window::ensure_on_monitor(context, Frame{.native_window = window});
    auto output = context.end_frame();
    return output.viewport_output[zorvane_ui::ViewportId::root()].commands;
}

TEST(EnsureOnMonitor, MovesALostWindowAndSaysSo) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    sink->set_pattern("%l %n: %v");
    corvana_runtime::log::add_sink(sink);
    FakeWindow lost;
    const auto commands = commands_after_check(&lost);
    corvana_runtime::log::remove_sink(sink);

    EXPECT_EQ(commands, (std::vector<zorvane_ui::ViewportCommand>{
                            zorvane_ui::viewport_command::OuterPosition{{560, 240}}}));
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{
                  "warning zorvane_shell::window: the restored window was on no connected "
                  "monitor; moving it to the primary one\n"});
}

TEST(EnsureOnMonitor, LeavesTheWindowAloneWhenItCannotOrNeedNotDecide) {
    struct Case {
        const char* name;
        FakeWindow window;
    };
    FakeWindow minimized;
    minimized.is_minimized = true;
    FakeWindow unplaceable;
    unplaceable.placeable = false;
    FakeWindow no_rect;
    no_rect.outer.reset();
    FakeWindow no_monitors;
    no_monitors.all.reset();
    FakeWindow visible;
    visible.outer = PixelRect{10, 10, 800, 600};
    Case cases[] = {
        {"a minimized window is not checked", minimized},
        {"a platform that places windows itself", unplaceable},
        {"the window rectangle is unknown", no_rect},
        {"the monitors are unknown", no_monitors},
        {"the window is on a monitor", visible},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(commands_after_check(&c.window).empty());
    }
    EXPECT_TRUE(commands_after_check(nullptr).empty());  // a frame of no window
}

}  // namespace
}  // namespace zorvane_shell
