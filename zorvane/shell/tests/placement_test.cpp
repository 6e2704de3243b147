#include "zorvane_shell/placement.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace zorvane_shell {
namespace {

using zorvane_ui::Rect;
using zorvane_ui::Vec2;

Rect rect(float x, float y, float width, float height) {
    return Rect::from_min_size({x, y}, {width, height});
}

// A restored window with its client area at (110, 140) and its frame at (100, 100).
PlacementReading restored(float x = 100, float y = 100, float width = 800, float height = 600) {
    return PlacementReading{.zoom_factor = 1.0f,
                            .inner_rect = rect(x + 10, y + 40, width, height),
                            .outer_rect = rect(x, y, width + 20, height + 50),
                            .screen_rect = rect(0, 0, width, height),
                            .minimized = false,
                            .maximized = false,
                            .fullscreen = false};
}

const WindowPlacement stored{Vec2{800, 600}, Vec2{100, 100}, false};

TEST(TrackPlacement, RecordsWhatTheWindowReports) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        WindowPlacement before;
        PlacementReading reading;
        bool changed;
        WindowPlacement after;
    };
    PlacementReading zoomed = restored();
    zoomed.zoom_factor = 1.5f;
    PlacementReading no_outer = restored(300, 200);
    no_outer.outer_rect.reset();
    PlacementReading inner_only_screen = restored();
    inner_only_screen.inner_rect.reset();
    inner_only_screen.screen_rect = rect(0, 0, 640, 480);
    PlacementReading maximized = restored(0, 0, 1920, 1050);
    maximized.maximized = true;
    PlacementReading minimized = restored(-32000, -32000, 160, 28);
    minimized.minimized = true;
    PlacementReading fullscreen = restored(0, 0, 1920, 1080);
    fullscreen.fullscreen = true;
    PlacementReading unknown_state = restored(500, 100);
    unknown_state.maximized.reset();

    const Case cases[] = {
        {"a move of 0.4 units is not worth recording", stored, restored(100.4f, 99.6f), false,
         stored},
        {"a move of 0.6 units is",
         stored,
         restored(100.6f, 100),
         true,
         {Vec2{800, 600}, Vec2{100.6f, 100}, false}},
        {"a resize records the client-area size",
         stored,
         restored(100, 100, 1000, 700),
         true,
         {Vec2{1000, 700}, Vec2{100, 100}, false}},
        {"the first frame fills an empty record", {}, restored(), true, stored},
        {"a zoom of 1.5 turns 800 x 600 points into 1200 x 900 units",
         {},
         zoomed,
         true,
         {Vec2{1200, 900}, Vec2{150, 150}, false}},
        {"without an outer rectangle the position comes from the inner one",
         stored,
         no_outer,
         true,
         {Vec2{800, 600}, Vec2{310, 240}, false}},
        {"without an inner rectangle the size comes from the screen rectangle",
         stored,
         inner_only_screen,
         true,
         {Vec2{640, 480}, Vec2{100, 100}, false}},
        {"maximizing keeps the size and position to restore to",
         stored,
         maximized,
         true,
         {Vec2{800, 600}, Vec2{100, 100}, true}},
        {"restoring clears the flag and records the restored placement",
         {Vec2{800, 600}, Vec2{100, 100}, true},
         restored(200, 100),
         true,
         {Vec2{800, 600}, Vec2{200, 100}, false}},
        {"a minimized window changes nothing", stored, minimized, false, stored},
        {"a fullscreen window changes nothing", stored, fullscreen, false, stored},
        {"an unknown maximized state leaves the flag alone",
         {Vec2{800, 600}, Vec2{100, 100}, true},
         unknown_state,
         true,
         {Vec2{800, 600}, Vec2{500, 100}, true}},
        {"a zero size is not stored", stored, restored(100, 100, 0, 600), false, stored},
        {"a size above 16384 is not stored", stored, restored(100, 100, 16385, 600), false, stored},
        {"a size of 16384 is",
         stored,
         restored(100, 100, 16384, 600),
         true,
         {Vec2{16384, 600}, Vec2{100, 100}, false}},
        {"a NaN size is not stored", stored, restored(100, 100, nan, 600), false, stored},
        {"a position beyond 32768 is not stored", stored, restored(-32769, 100), false, stored},
        {"an infinite position is not stored", stored, restored(inf, 100), false, stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPlacement placement = c.before;
        EXPECT_EQ(shell::track_placement(placement, c.reading), c.changed);
        EXPECT_EQ(placement, c.after);
    }
}

TEST(TrackPlacement, ReadsTheCurrentViewportOfTheContext) {
    zorvane_ui::Context context;
    context.set_zoom_factor(2.0f);
    zorvane_ui::RawInput input;
    auto& info = input.viewports[zorvane_ui::ViewportId::root()];
    info.inner_rect = rect(50, 60, 400, 300);
    info.outer_rect = rect(40, 20, 420, 350);
    info.maximized = false;
    context.begin_frame(input);

    WindowPlacement placement;
    EXPECT_TRUE(shell::track_placement(placement, context));
    context.end_frame();
    EXPECT_EQ(placement, (WindowPlacement{Vec2{800, 600}, Vec2{80, 40}, false}));
}

}  // namespace
}  // namespace zorvane_shell
