#include "zorvane_ui/tooltip.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/area.hpp"
#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

using namespace std::chrono_literals;

// Frames at explicit times with two buttons, each with a tooltip.
struct Frames {
    Context ctx;
    Rect first = r(100, 100, 200, 130);
    Rect second = r(300, 100, 400, 130);
    bool first_tip = false;
    bool second_tip = false;

    FrameOutput frame(double time, std::vector<Event> events = {}) {
        RawInput input;
        input.time = time;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        const Response a =
            ctx.interact(LayerId::background(), Id::make("a"), first, Sense::clickable());
        first_tip = on_hover_text(ctx, a, "The first button");
        const Response b =
            ctx.interact(LayerId::background(), Id::make("b"), second, Sense::clickable());
        second_tip = on_hover_text(ctx, b, "The second button");
        return ctx.end_frame();
    }
    Duration repaint_delay(const FrameOutput& out) {
        return out.viewport_output.at(ViewportId::root()).repaint_delay;
    }
    std::optional<Rect> tip_rect() {
        const auto state = Area::state(ctx, Id::from_value(tooltip_layer().id));
        return state ? std::optional<Rect>(state->rect()) : std::nullopt;
    }
};

TEST(Tooltip, AppearsOnceThePointerHasRestedForTheDelayWithARepaintForTheRest) {
    Frames frames;
    const Vec2 on_first{150, 115};
    frames.frame(1.0, {move(on_first)});  // nothing is known to lie under the pointer yet
    FrameOutput out = frames.frame(1.0, {move(on_first)});
    EXPECT_FALSE(frames.first_tip);
    EXPECT_EQ(frames.repaint_delay(out), 500ms);
    out = frames.frame(1.25);
    EXPECT_FALSE(frames.first_tip);
    EXPECT_EQ(frames.repaint_delay(out), 250ms);
    out = frames.frame(1.5);
    EXPECT_TRUE(frames.first_tip);
    EXPECT_FALSE(frames.second_tip);
    EXPECT_EQ(frames.repaint_delay(out), Duration::max()) << "nothing left to wait for";
    EXPECT_EQ(frames.tip_rect()->min, (on_first + Vec2{12, 16})) << "below-right of the pointer";

    // Another widget waits for its own tooltip, by the delay set now.
    set_tooltip_options(frames.ctx, {.delay = 0.25});
    frames.frame(1.75, {move({350, 115})});
    out = frames.frame(1.875);
    EXPECT_FALSE(frames.first_tip);
    EXPECT_FALSE(frames.second_tip);
    EXPECT_EQ(frames.repaint_delay(out), 125ms);
    frames.frame(2.0);
    EXPECT_TRUE(frames.second_tip);
}

TEST(Tooltip, HidesWhenThePointerLeavesOrAButtonGoesDownAndWaitsAgain) {
    Frames frames;
    const Vec2 on_first{150, 115};
    frames.frame(1.0, {move(on_first)});
    frames.frame(1.0);
    frames.frame(2.0);
    ASSERT_TRUE(frames.first_tip);

    frames.frame(2.1, {move({150, 300})});
    EXPECT_FALSE(frames.first_tip);
    frames.frame(2.2, {move(on_first)});
    frames.frame(2.5);
    EXPECT_FALSE(frames.first_tip) << "the wait starts over";
    frames.frame(2.75);
    EXPECT_TRUE(frames.first_tip);

    frames.frame(3.0, {button(on_first, true)});
    EXPECT_FALSE(frames.first_tip);
    frames.frame(3.1, {button(on_first, false)});
    frames.frame(5.0);
    EXPECT_FALSE(frames.first_tip) << "hidden until the pointer leaves";
    frames.frame(5.1, {move({150, 300})});
    frames.frame(5.2, {move(on_first)});
    frames.frame(6.0);
    EXPECT_TRUE(frames.first_tip);
}

TEST(Tooltip, StaysOnTheScreenAndOffThePointerNearTheEdges) {
    const Rect screen = r(0, 0, 800, 600);
    for (const Vec2 pointer : {Vec2{795, 300}, Vec2{300, 595}, Vec2{795, 595}, Vec2{5, 5}}) {
        SCOPED_TRACE(std::to_string(pointer.x) + ", " + std::to_string(pointer.y));
        Frames frames;
        frames.first = r(pointer.x - 5, pointer.y - 5, pointer.x + 5, pointer.y + 5);
        frames.frame(1.0, {move(pointer)});
        frames.frame(1.0);
        frames.frame(2.0);
        frames.frame(2.1);  // placed with its size known
        ASSERT_TRUE(frames.first_tip);
        const Rect tip = *frames.tip_rect();
        EXPECT_TRUE(screen.contains_rect(tip));
        EXPECT_FALSE(tip.contains(pointer));
    }
}

}  // namespace
}  // namespace zorvane_ui
